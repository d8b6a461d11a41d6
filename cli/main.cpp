// kv720-cli: reads and changes the settings of a KV720 repeater from a script. See --help.
#include "cli/uCli.h"
#include "cli/uOptions.h"
#include "cli/uPorts.h"
#include "cli/uProcess.h"
#include "link/uSerialDevice.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The status of a command that only prints: 3 when what it printed did not get out.
int Printed() {
    if (!StandardOutputWasClosed() && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return ExitDone;
    const QByteArray Why = StandardOutputWasClosed()
                               ? QByteArrayLiteral("standard output is closed")
                               : QByteArray(std::strerror(errno));
    std::fprintf(stderr, "kv720-cli: cannot write the output: %s\n", Why.constData());
    return ExitNoAnswer;
}

} // namespace

int main(int Argc, char** Argv) {
    // Before anything opens a file.
    OpenClosedStandardFiles();
    RaiseOpenFileLimit();
    QCoreApplication App(Argc, Argv);
    QCoreApplication::setApplicationName(QStringLiteral("kv720-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV720_VERSION));

#ifdef SIGPIPE
    // A closed pipe is a write error to report, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QString Error;
    const auto Options = ParseCommandLine(QCoreApplication::arguments().mid(1), Error);
    if (!Options) {
        std::fprintf(stderr, "kv720-cli: %s\nTry 'kv720-cli --help'.\n",
                     Error.toLocal8Bit().constData());
        return ExitUsage;
    }
    // Stable names from another folder than /dev/serial/by-id (the tests use one of their own).
    if (const QString ById = qEnvironmentVariable("KV720_SERIAL_BY_ID"); !ById.isEmpty())
        SerialDevice::SetStableNameFolder(ById);
    switch (Options->Command) {
    case TCliOptions::Help:
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return Printed();
    case TCliOptions::Version:
        std::puts("kv720-cli " KV720_VERSION);
        return Printed();
    case TCliOptions::Ports: {
        const QString List = PortList();
        if (List.isEmpty())
            std::fputs("kv720-cli: no serial ports found (pseudo-terminals are not listed: give "
                       "their path to --port)\n",
                       stderr);
        std::fputs(List.toLocal8Bit().constData(), stdout);
        return List.isEmpty() ? ExitDone : Printed();
    }
    default:
        break;
    }

    TCli Cli(*Options);
    // From inside the loop, so that the run can end it at any step.
    QTimer::singleShot(0, &Cli, &TCli::Start);
    return App.exec();
}
