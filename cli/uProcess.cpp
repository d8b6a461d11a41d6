#include "cli/uProcess.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

bool OutputClosed = false;

} // namespace

void OpenClosedStandardFiles() {
#ifdef Q_OS_UNIX
    for (const int Fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(Fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number, which is Fd: those below it are open by now.
        const int Null = ::open("/dev/null", Fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (Null >= 0 && Null != Fd) {
            ::dup2(Null, Fd);
            ::close(Null);
        }
        if (Fd == STDOUT_FILENO)
            OutputClosed = true;
    }
#endif
}

bool StandardOutputWasClosed() {
    return OutputClosed;
}

void RaiseOpenFileLimit() {
#ifdef Q_OS_UNIX
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == Limit.rlim_max)
        return;
    Limit.rlim_cur = Limit.rlim_max;
    // Where the hard limit is more than the system allows one process, the soft one stays.
    ::setrlimit(RLIMIT_NOFILE, &Limit);
#endif
}

qint64 OpenFileLimit() {
#ifdef Q_OS_UNIX
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
        return qint64(Limit.rlim_cur);
#endif
    return -1;
}
