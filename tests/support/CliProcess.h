// Runs kv720-cli (KV720_CLI_PATH) as a user's script would, for the tests that drive it.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

struct TRun {
    bool Finished = false;
    int Status = -1; // -1: it did not exit normally
    QByteArray Out;
    QByteArray Err;
    qint64 Ms = 0;
};

// Input goes to its standard input; OutputFile, when given, takes its standard output.
inline TRun RunCli(const QStringList& Arguments, const QByteArray& Input = {},
                   const QString& OutputFile = {}, int TimeoutMs = 20000) {
    QProcess Cli;
    if (!OutputFile.isEmpty())
        Cli.setStandardOutputFile(OutputFile);
    QElapsedTimer Clock;
    Clock.start();
    Cli.start(QStringLiteral(KV720_CLI_PATH), Arguments);
    TRun Run;
    if (!Cli.waitForStarted(TimeoutMs))
        return Run;
    Cli.write(Input);
    Cli.closeWriteChannel();
    Run.Finished = Cli.waitForFinished(TimeoutMs);
    if (!Run.Finished) {
        Cli.kill();
        Cli.waitForFinished(TimeoutMs);
    }
    Run.Ms = Clock.elapsed();
    Run.Status = Cli.exitStatus() == QProcess::NormalExit ? Cli.exitCode() : -1;
    Run.Out = Cli.readAllStandardOutput();
    Run.Err = Cli.readAllStandardError();
    return Run;
}
