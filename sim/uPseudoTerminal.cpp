#include "sim/uPseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string Failed(const char* What) {
    return std::string(What) + ": " + std::strerror(errno);
}

} // namespace

bool TPseudoTerminal::Open(std::string& Error) {
    Close();
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (MasterFd < 0) {
        Error = Failed("posix_openpt");
        return false;
    }
    const char* Name = nullptr;
    if (grantpt(MasterFd) != 0 || unlockpt(MasterFd) != 0 || !(Name = ptsname(MasterFd))) {
        Error = Failed("pseudo-terminal set-up");
        Close();
        return false;
    }
    Path = Name;
    // Never block on a write: a tool that does not read must not stall the simulator.
    fcntl(MasterFd, F_SETFL, fcntl(MasterFd, F_GETFL) | O_NONBLOCK);
    fcntl(MasterFd, F_SETFD, FD_CLOEXEC);

    // Our own slave descriptor keeps the pair alive while the tool closes and reopens the
    // port; without it the master reads EIO in between.
    SlaveFd = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (SlaveFd < 0) {
        Error = Failed(Name);
        Close();
        return false;
    }
    // Raw, and above all no echo: the tool must see exactly what we write, and we must not
    // read our own answers back.
    termios Mode{};
    if (tcgetattr(SlaveFd, &Mode) != 0) {
        Error = Failed("tcgetattr");
        Close();
        return false;
    }
    cfmakeraw(&Mode);
    Mode.c_cflag |= CLOCAL | CREAD;
    Mode.c_cc[VMIN] = 1;
    Mode.c_cc[VTIME] = 0;
    cfsetispeed(&Mode, B9600);
    cfsetospeed(&Mode, B9600);
    if (tcsetattr(SlaveFd, TCSANOW, &Mode) != 0) {
        Error = Failed("tcsetattr");
        Close();
        return false;
    }
    return true;
}

void TPseudoTerminal::Close() {
    if (MasterFd >= 0)
        close(MasterFd);
    if (SlaveFd >= 0)
        close(SlaveFd);
    MasterFd = SlaveFd = -1;
    Path.clear();
}

bool PointLink(const std::string& Link, const std::string& Target, std::string& Error) {
    struct stat Info {};
    if (lstat(Link.c_str(), &Info) == 0 && !S_ISLNK(Info.st_mode)) {
        Error = Link + " exists and is not a symlink; not replacing it";
        return false;
    }
    // Made aside and renamed over the old one, so the path never goes missing.
    const std::string Aside = Link + ".new" + std::to_string(getpid());
    unlink(Aside.c_str());
    if (symlink(Target.c_str(), Aside.c_str()) != 0) {
        Error = Failed(Aside.c_str());
        return false;
    }
    if (rename(Aside.c_str(), Link.c_str()) != 0) {
        Error = Failed(Link.c_str());
        unlink(Aside.c_str());
        return false;
    }
    return true;
}

void RemoveLink(const std::string& Link, const std::string& Target) {
    char Buffer[PATH_MAX];
    const auto Length = readlink(Link.c_str(), Buffer, sizeof Buffer - 1);
    if (Length >= 0 && std::string(Buffer, static_cast<std::size_t>(Length)) == Target)
        unlink(Link.c_str());
}
