// Ctrl+C (and a polite kill) as an ordinary event of the event loop.
#pragma once

#include <functional>

class QObject;

// Stop runs on the event loop's thread, once, after the first interrupt, termination or hang-up
// (SIGINT, SIGTERM, SIGHUP; Ctrl+C or the console closing elsewhere), with the signal's number;
// Context owns what is needed for it.
void OnStopSignal(QObject* Context, std::function<void(int Signal)> Stop);
