// The command line of kv720-cli.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct TCliOptions {
    enum TCommand { Ports, Show, Set, Save, Apply, Check, Monitor, Help, Version };
    TCommand Command = Help;
    // --port, as often as given, in order.
    QStringList PortNames;
    // --ports: a file of port names, one a line.
    QString PortsFile;
    // The answer window, in milliseconds.
    int Wait = 100;
    bool Json = false;
    // monitor: each line after the time it came.
    bool Timestamps = false;
    // What follows the command: FIELD=VALUE words, or the profile's file.
    QStringList Arguments;
};

// Arguments without the program's name; on failure Error says why.
std::optional<TCliOptions> ParseCommandLine(const QStringList& Arguments, QString& Error);

QString UsageText();
