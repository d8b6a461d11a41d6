// Runs the real ser2net on loopback in front of a serial device (kv720-sim's pseudo-terminal),
// raw or as Telnet with the RFC 2217 COM port option. Its config file and port are its own, so
// a system-wide ser2net (its service, /etc/ser2net) never comes into the tests.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#ifndef KV720_SER2NET_PATH
#define KV720_SER2NET_PATH "/usr/sbin/ser2net"
#endif

class TSer2Net {
public:
    TSer2Net() = default;
    TSer2Net(const TSer2Net&) = delete;
    TSer2Net& operator=(const TSer2Net&) = delete;
    ~TSer2Net() { Stop(); }

    static QString Program() { return QStringLiteral(KV720_SER2NET_PATH); }
    // ./test.sh installs it; a build by hand may lack it.
    static bool Installed() { return QFileInfo(Program()).isExecutable(); }

    // Serves Device on a free loopback port; ser2net sets the device to LineSettings
    // ("9600n81") when a client connects, and with Rfc2217 the client may change them.
    bool Start(const QString& Device, bool Rfc2217, const QString& LineSettings = "9600n81") {
        Stop();
        FDevice = Device;
        FRfc2217 = Rfc2217;
        FLineSettings = LineSettings;
        // The port may be taken between our look at it and ser2net's bind: try another.
        for (int Attempt = 0; Attempt < 5; ++Attempt) {
            FPort = FreePort();
            if (FPort != 0 && Run())
                return true;
        }
        FPort = 0;
        return false;
    }

    // Ends ser2net and with it every connection; the port is kept for Restart.
    void Stop() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000))
                FProcess.kill();
            FProcess.waitForFinished(3000);
        }
        Log();
    }

    // Runs again on the same port, as a device server coming back after a restart.
    bool Restart() {
        Stop();
        return FPort != 0 && Run();
    }

    quint16 Port() const { return FPort; }
    QString Url() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(FRfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
            .arg(FPort);
    }

    // What ser2net printed so far, for a failure's message.
    QByteArray Log() {
        if (FProcess.isOpen())
            FLog += FProcess.readAll();
        return FLog;
    }

    // A loopback port nobody listens on (just now).
    static quint16 FreePort() {
        QTcpServer Probe;
        return Probe.listen(QHostAddress::LocalHost, 0) ? Probe.serverPort() : 0;
    }

private:

    // Whether the listening socket on the port is ser2net's own (Linux's /proc); true where
    // that cannot be told.
    bool ListensItself() const {
        QFile Table(QStringLiteral("/proc/net/tcp"));
        if (!Table.open(QIODevice::ReadOnly))
            return true;
        // "local address" in the kernel's hex: the address in memory order, the port as a number.
        const QByteArray Local = QByteArray::number(qToBigEndian(quint32(0x7F000001)), 16)
                                     .toUpper()
                                     .rightJustified(8, '0') +
                                 ':' +
                                 QByteArray::number(FPort, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray& Line : Table.readAll().split('\n')) {
            // sl, local address, remote address, state (0A: listening), ..., inode
            const QList<QByteArray> Fields = Line.simplified().split(' ');
            if (Fields.size() <= 9 || Fields[1] != Local || Fields[3] != "0A")
                continue;
            const QString Socket = "socket:[" + QString::fromLatin1(Fields[9]) + "]";
            const QDir Fds(QStringLiteral("/proc/%1/fd").arg(FProcess.processId()));
            for (const QFileInfo& Fd : Fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
                if (Fd.symLinkTarget().endsWith(Socket))
                    return true;
            return false;
        }
        return false;
    }

    bool Run() {
        if (!FDir.isValid())
            return false;
        const QString Config = FDir.filePath(QStringLiteral("ser2net.yaml"));
        QFile File(Config);
        if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // "local": a pseudo-terminal has no modem lines to watch.
        File.write(QStringLiteral("connection: &kv720\n"
                                  "    accepter: %1tcp,127.0.0.1,%2\n"
                                  "    connector: serialdev,%3,%4,local\n")
                       .arg(FRfc2217 ? QStringLiteral("telnet(rfc2217),") : QString())
                       .arg(FPort)
                       .arg(FDevice, FLineSettings)
                       .toUtf8());
        File.close();

        const qsizetype LogFrom = Log().size();
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        // In the foreground, with its messages to us, and no UUCP lock files in /var/lock:
        // the device is ours alone.
        FProcess.start(Program(), {"-n", "-d", "-u", "-c", Config});
        if (!FProcess.waitForStarted(10000))
            return false;
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < 10000) {
            if (FProcess.state() != QProcess::Running)
                return false;
            // It stays up without its port when another program holds it.
            if (Log().indexOf("Unable to startup network port", LogFrom) >= 0)
                return Abandon();
            QTcpSocket Socket;
            Socket.connectToHost(QHostAddress::LocalHost, FPort);
            // Not a port's connection to itself, which loopback allows while nobody listens.
            if (Socket.waitForConnected(1000) && Socket.localPort() != FPort) {
                Socket.disconnectFromHost();
                // Another program may have taken the port before ser2net could.
                return ListensItself() || Abandon();
            }
            FProcess.waitForReadyRead(50);
        }
        return Abandon();
    }

    // A start that failed; ser2net without its port does not heed SIGTERM.
    bool Abandon() {
        FProcess.kill();
        FProcess.waitForFinished(3000);
        Log();
        return false;
    }

    QTemporaryDir FDir;
    QProcess FProcess;
    QByteArray FLog;
    QString FDevice;
    QString FLineSettings;
    bool FRfc2217 = false;
    quint16 FPort = 0;
};
