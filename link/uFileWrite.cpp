#include "link/uFileWrite.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

bool WriteWholeFile(const QString& Path, QByteArray Text, QString& Reason) {
#ifdef Q_OS_WIN
    Text.replace("\n", "\r\n");
#endif
    // Unbuffered: a buffered QSaveFile writes in commit(), and renames even when that write
    // fails (a full disk left an empty file in place of the old one).
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Reason = File.errorString();
        return false;
    }
    // Going out of scope uncommitted removes the temporary file.
    if (File.write(Text) != Text.size()) {
        Reason = File.errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    // Some file systems report a failed write only here; one that cannot sync has none to tell.
    if (::fsync(File.handle()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        Reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#endif
    if (!File.commit()) {
        Reason = File.errorString();
        return false;
    }
    return true;
}
