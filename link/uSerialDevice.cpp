/*
 * Answers the link's questions about serial devices from the operating system: where a port's
 * device file lives, whether it exists and is a character device, its /dev/serial/by-id link,
 * whether the user may read and write it, which devices other programs hold, and whether an open
 * handle has hung up. On Windows only Exists asks the system; the other answers are fixed, so a
 * port counts as accessible and a character device, stable names and groups are empty, and Gone is
 * always true. Elsewhere each call asks the file system, /proc or poll on its own. The one shared
 * state is the folder searched for stable names, which tests may replace before asking.
 */
#include "link/uSerialDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace SerialDevice {

#ifdef Q_OS_WIN

QString Location(const QString& PortName) {
    return PortName;
}

// Names are compared without regard to case, so "com3" finds COM3.
bool Exists(const QString& PortName) {
    const auto Ports = QSerialPortInfo::availablePorts();
    return std::any_of(Ports.begin(), Ports.end(), [&](const QSerialPortInfo& Info) {
        return Info.portName().compare(PortName, Qt::CaseInsensitive) == 0;
    });
}

bool IsCharacterDevice(const QString&) {
    return true;
}
QString StableName(const QString&) {
    return {};
}
QHash<QString, QString> StableNames() {
    return {};
}
void SetStableNameFolder(const QString&) {}
bool NamedAfresh(const QString&) {
    return false;
}
bool IsStableName(const QString&) {
    return false;
}
QString PtyLinkMark(const QString&) {
    return {};
}
bool Accessible(const QString&) {
    return true;
}
QString OwnerGroup(const QString&) {
    return {};
}
QSet<QString> HeldByOthers() {
    return {};
}
// Upper case, so that two spellings of one port compare equal.
QString Canonical(const QString& PortName) {
    return PortName.toUpper();
}
bool Gone(qintptr) {
    return true;
}

#else

// "ttyUSB0" becomes "/dev/ttyUSB0"; any name with a slash, even a relative one such as "serial/x",
// is used as given.
QString Location(const QString& PortName) {
    return PortName.contains(QLatin1Char('/')) ? PortName : QStringLiteral("/dev/") + PortName;
}

bool Exists(const QString& PortName) {
    return QFileInfo::exists(Location(PortName));
}

// stat follows symbolic links, so a by-id link is judged by its target; a missing file gives
// false.
bool IsCharacterDevice(const QString& PortName) {
    struct stat Info;
    return ::stat(QFile::encodeName(Location(PortName)).constData(), &Info) == 0 &&
           S_ISCHR(Info.st_mode);
}

// A function-local static, made on first use and shared by every call.
QString& StableNameFolderPath() {
    static QString Path = QStringLiteral("/dev/serial/by-id");
    return Path;
}

void SetStableNameFolder(const QString& Folder) {
    StableNameFolderPath() = Folder;
}

QHash<QString, QString> StableNames() {
    QHash<QString, QString> Names;
    const QDir ById(StableNameFolderPath());
    // QDir::System keeps entries that are neither plain files nor folders; a link whose target is
    // missing has an empty canonical path and is skipped, and when two links lead to one device
    // the last one listed wins.
    for (const QFileInfo& Link :
         ById.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString Device = Link.canonicalFilePath();
        if (!Device.isEmpty())
            Names.insert(Device, Link.filePath());
    }
    return Names;
}

QString StableName(const QString& PortName) {
    const QFileInfo Info(Location(PortName));
    // A port named through a link already, or one that does not exist, gets no stable name;
    // otherwise "ttyUSB0" resolves to /dev/ttyUSB0 and is looked up among the links' targets.
    if (Info.isSymLink() || !Info.exists())
        return {};
    return StableNames().value(Info.canonicalFilePath());
}

bool NamedAfresh(const QString& PortName) {
    // A prefix test only: "pts/3" becomes "/dev/pts/3" and is named afresh.
    return Location(PortName).startsWith(QLatin1String("/dev/pts/"));
}

bool IsStableName(const QString& PortName) {
    // Both paths are cleaned and the folder gets a trailing slash, so the folder itself and a
    // sibling such as "by-id-old" do not match.
    const QString Folder = QDir::cleanPath(StableNameFolderPath()) + QLatin1Char('/');
    return QDir::cleanPath(Location(PortName)).startsWith(Folder);
}

QString PtyLinkMark(const QString& PortName) {
    const QString Path = Location(PortName);
    const QFileInfo Info(Path);
    if (!Info.isSymLink() || !NamedAfresh(Info.canonicalFilePath()))
        return {};
    struct stat Link;
    // lstat reads the link itself rather than its target, so the inode and change time are the
    // link's; the mark then reads like "/dev/pts/3 812 55.7".
    if (::lstat(QFile::encodeName(Path).constData(), &Link) != 0)
        return {};
    return QStringLiteral("%1 %2 %3.%4")
        .arg(Info.symLinkTarget())
        .arg(quint64(Link.st_ino))
        .arg(qint64(Link.st_ctim.tv_sec))
        .arg(qint64(Link.st_ctim.tv_nsec));
}

bool Accessible(const QString& PortName) {
    // Both read and write rights are needed for a true answer.
    return ::access(QFile::encodeName(Location(PortName)).constData(), R_OK | W_OK) == 0;
}

QString OwnerGroup(const QString& PortName) {
    return QFileInfo(Location(PortName)).group();
}

QString Canonical(const QString& PortName) {
    const QString Path = QFileInfo(Location(PortName)).canonicalFilePath();
    // When the file does not exist the canonical path is empty, and the plain location stands in
    // so that missing ports still compare.
    return Path.isEmpty() ? Location(PortName) : Path;
}

bool Gone(qintptr Handle) {
    pollfd Probe{static_cast<int>(Handle), POLLIN, 0};
    int Ready;
    // A zero timeout makes poll answer without waiting; a call cut short by a signal is retried.
    do
        Ready = ::poll(&Probe, 1, 0);
    while (Ready < 0 && errno == EINTR);
    // An idle but healthy device gives no events and so false; a failed poll or a hang-up, error
    // or invalid-handle event gives true.
    return Ready < 0 || (Probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

namespace {

bool ProcessAlive(qint64 Pid) {
    // Signal 0 sends nothing and only tests for the process; EPERM means it exists under another
    // user. Zero and negative pids are refused, since kill would address process groups with them.
    return Pid > 0 && (::kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM);
}

// UUCP-style lock files ("LCK..ttyUSB0" holding the owner's pid), as serial tools write them.
void AddLocked(QSet<QString>& Held) {
    const qint64 Self = QCoreApplication::applicationPid();
    for (const char* Folder : {"/var/lock", "/run/lock"}) {
        const QDir Dir(QString::fromLatin1(Folder));
        for (const QFileInfo& Lock : Dir.entryInfoList({QStringLiteral("LCK..*")}, QDir::Files)) {
            QFile File(Lock.filePath());
            if (!File.open(QIODevice::ReadOnly))
                continue;
            bool Ok = false;
            // The first line, at most 64 bytes, must hold the pid as text: "  1234\n" gives 1234,
            // and anything else fails to convert and is skipped. mid(5) drops "LCK..", so
            // "LCK..ttyUSB0" marks Canonical("ttyUSB0").
            const qint64 Pid = File.readLine(64).trimmed().toLongLong(&Ok);
            if (Ok && Pid != Self && ProcessAlive(Pid))
                Held.insert(Canonical(Lock.fileName().mid(5)));
        }
    }
}

// Programs that open a port without a lock file still show in /proc (those of our own user,
// or all of them when we run as root).
void AddOpenInProc(QSet<QString>& Held) {
#ifdef Q_OS_LINUX
    const QString Self = QString::number(QCoreApplication::applicationPid());
    const QDir Proc(QStringLiteral("/proc"));
    for (const QString& Pid : Proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Non-numeric entries such as "self" are skipped, and so is this process.
        if (Pid == Self || !Pid.front().isDigit())
            continue;
        const QDir Fds(QStringLiteral("/proc/%1/fd").arg(Pid));
        // A process whose fd folder cannot be read lists nothing and adds nothing.
        for (const QFileInfo& Fd : Fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString Target = Fd.symLinkTarget();
            // The link target is kept as the kernel gives it, by prefix alone, so /dev/ttyS0,
            // /dev/ttyUSB0 and /dev/rfcomm0 all count.
            if (Target.startsWith(QLatin1String("/dev/tty")) ||
                Target.startsWith(QLatin1String("/dev/rfcomm")))
                Held.insert(Target);
        }
    }
#else
    Q_UNUSED(Held);
#endif
}

} // namespace

QSet<QString> HeldByOthers() {
    QSet<QString> Held;
    // Both sources go into one set, so a device both locked and open appears once.
    AddLocked(Held);
    AddOpenInProc(Held);
    return Held;
}

#endif

} // namespace SerialDevice
