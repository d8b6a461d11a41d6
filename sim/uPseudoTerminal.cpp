#include "sim/uPseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

std::string Failed(const char* What) {
    return std::string(What) + ": " + std::strerror(errno);
}

constexpr std::pair<speed_t, int> Speeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},
#ifdef __linux__
    {B460800, 460800},   {B500000, 500000},   {B576000, 576000},   {B921600, 921600},
    {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
    {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
#endif
};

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
    // Linux's pseudo-terminals drop parity and force eight data bits, whatever is asked: try
    // it, so that a line check does not wait for settings that cannot come.
    termios Framed = Mode;
    Framed.c_cflag = (Framed.c_cflag & ~CSIZE) | CS7 | PARENB;
    termios Kept{};
    FramingKept = tcsetattr(SlaveFd, TCSANOW, &Framed) == 0 && tcgetattr(SlaveFd, &Kept) == 0 &&
                  (Kept.c_cflag & (CSIZE | PARENB)) == (CS7 | PARENB);
    if (tcsetattr(SlaveFd, TCSANOW, &Mode) != 0) {
        Error = Failed("tcsetattr");
        Close();
        return false;
    }
    return true;
}

std::optional<TLineSettings> TPseudoTerminal::LineSettings(std::string& Error) const {
    termios Mode{};
    if (tcgetattr(MasterFd, &Mode) != 0) {
        Error = Failed("tcgetattr");
        return std::nullopt;
    }
    TLineSettings Line;
    Line.Baud = 0;
    for (const auto& [Code, Baud] : Speeds)
        if (cfgetospeed(&Mode) == Code)
            Line.Baud = Baud;
    Line.Parity = !(Mode.c_cflag & PARENB) ? 'n' : Mode.c_cflag & PARODD ? 'o' : 'e';
    switch (Mode.c_cflag & CSIZE) {
    case CS5:
        Line.DataBits = 5;
        break;
    case CS6:
        Line.DataBits = 6;
        break;
    case CS7:
        Line.DataBits = 7;
        break;
    default:
        Line.DataBits = 8;
        break;
    }
    Line.StopBits = Mode.c_cflag & CSTOPB ? 2 : 1;
    return Line;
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
