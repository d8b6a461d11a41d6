// What kv720-cli makes sure of in its own process before anything else opens a file.
#pragma once

#include <QtGlobal>

// Puts /dev/null on each of standard input, output and error that the caller left closed: the
// first files the program opens would take their numbers, and get what it prints.
void OpenClosedStandardFiles();
// Standard output was closed at start: what the program prints goes nowhere.
bool StandardOutputWasClosed();

// Raises the soft limit on open files to the hard one: every port takes a file or two.
void RaiseOpenFileLimit();
// The limit in force; -1 when there is none.
qint64 OpenFileLimit();
