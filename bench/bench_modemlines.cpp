// Preloaded into CuteCom (LD_PRELOAD) so that it can open kv720-sim's pseudo-terminal: a Linux
// pseudo-terminal has no modem lines, CuteCom's serial port asks for them right after opening
// and closes the port when that fails. Only the modem-line requests that a terminal refuses
// are answered, from one set of lines kept here (DSR, CTS and CD up); everything else, reads and
// writes above all, goes through untouched.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

int Lines = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;

using TIoctl = int (*)(int, unsigned long, ...);

TIoctl RealIoctl() {
    static const auto Real = reinterpret_cast<TIoctl>(dlsym(RTLD_NEXT, "ioctl"));
    return Real;
}

} // namespace

extern "C" int ioctl(int Fd, unsigned long Request, ...) noexcept {
    va_list Args;
    va_start(Args, Request);
    void* Argument = va_arg(Args, void*);
    va_end(Args);
    const int Result = RealIoctl()(Fd, Request, Argument);
    const bool ModemLines = Request == TIOCMGET || Request == TIOCMSET || Request == TIOCMBIS ||
                            Request == TIOCMBIC;
    if (Result == 0 || !ModemLines || (errno != ENOTTY && errno != EINVAL) || !Argument)
        return Result;
    const int Saved = errno;
    if (!isatty(Fd)) {
        errno = Saved;
        return Result;
    }
    int& Bits = *static_cast<int*>(Argument);
    switch (Request) {
    case TIOCMGET:
        Bits = Lines;
        break;
    case TIOCMSET:
        Lines = Bits;
        break;
    case TIOCMBIS:
        Lines |= Bits;
        break;
    default:
        Lines &= ~Bits;
        break;
    }
    errno = Saved;
    return 0;
}
