// Runs kv720-sim, the simulated repeater, on a pseudo-terminal for end-to-end tests.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

class TSimProcess {
public:
    TSimProcess() = default;
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;
    ~TSimProcess() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000))
                FProcess.kill();
            FProcess.waitForFinished(3000);
        }
    }

    // Starts the simulator and waits for the device path it prints first.
    bool Start(const QStringList& Arguments = {}) {
        FProcess.start(QStringLiteral(KV720_SIM_PATH), Arguments);
        if (!FProcess.waitForStarted(10000))
            return false;
        QElapsedTimer Clock;
        Clock.start();
        while (!FProcess.canReadLine() && Clock.elapsed() < 10000)
            FProcess.waitForReadyRead(100);
        DevicePath = QString::fromLocal8Bit(FProcess.readLine().trimmed());
        return DevicePath.startsWith(QLatin1Char('/'));
    }

    // One run-time command line, such as "silent" or "hangup".
    void Command(const QByteArray& Line) {
        FProcess.write(Line + '\n');
        FProcess.waitForBytesWritten(1000);
    }

    // Everything the simulator logged so far (its "rx"/"tx" lines).
    QByteArray Log() {
        FLog += FProcess.readAllStandardError();
        return FLog;
    }

    // The bytes the simulator received, as it escapes them ("\r" for a carriage return).
    QByteArray Received() {
        QByteArray Bytes;
        for (const QByteArray& Line : Log().split('\n'))
            if (Line.startsWith("rx "))
                Bytes += Line.mid(3);
        return Bytes;
    }

    // Waits (running the event loop) until Text shows in the log; bounded generously.
    bool WaitForLog(const QByteArray& Text, int TimeoutMs = 10000) {
        return QTest::qWaitFor([&] { return Log().contains(Text); }, TimeoutMs);
    }

    // Reads stdout up to the next line, e.g. the new device path after a hang-up.
    QByteArray NextOutputLine(int TimeoutMs = 10000) {
        QElapsedTimer Clock;
        Clock.start();
        while (!FProcess.canReadLine() && Clock.elapsed() < TimeoutMs)
            FProcess.waitForReadyRead(50);
        return FProcess.readLine().trimmed();
    }

    // Waits for the simulator to end by itself: its exit code, or -1 when it did not exit
    // normally in time.
    int WaitForExit(int TimeoutMs = 10000) {
        if (!FProcess.waitForFinished(TimeoutMs) || FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        return FProcess.exitCode();
    }

    qint64 ProcessId() const { return FProcess.processId(); }

    QString DevicePath;

private:
    QProcess FProcess;
    QByteArray FLog;
};
