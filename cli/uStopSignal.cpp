/*
 * Hands a stop request to a callback that runs on the Qt event loop, not in the handler's own
 * context. On Windows these are Ctrl+C, Ctrl+Break and console close, passed on as SIGINT; on Unix
 * they are SIGINT, SIGTERM and SIGHUP, passed on by number. On each path the callback is swapped
 * for an empty one before it is called, so it runs once.
 */
#include "cli/uStopSignal.h"

#include <QCoreApplication>
#include <QObject>

#include <memory>
#include <utility>

#ifdef Q_OS_WIN

#include <windows.h>

namespace {

std::function<void(int)>* Pending = nullptr;

BOOL WINAPI ConsoleHandler(DWORD Event) {
    // FALSE leaves any other console event to the next handler; TRUE marks the event as handled.
    if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && Event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Posting an event is safe from the console's own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (Pending && *Pending)
                std::exchange(*Pending, {})(SIGINT);
        },
        Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void OnStopSignal(QObject*, std::function<void(int)> Stop) {
    // Holder outlives the call and Pending points into it, so a later call replaces the callback.
    static std::function<void(int)> Holder;
    Holder = std::move(Stop);
    Pending = &Holder;
    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

#else

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may only write a byte; the event loop reads it.
int WakeFd = -1;

void Handler(int Signal) {
    const char Byte = static_cast<char>(Signal);
    [[maybe_unused]] const auto Written = ::write(WakeFd, &Byte, 1);
}

} // namespace

void OnStopSignal(QObject* Context, std::function<void(int)> Stop) {
    int Pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, Pair) != 0)
        return; // the default action (ending the program) still applies
    for (const int Fd : Pair)
        ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(Pair[0], F_SETFL, O_NONBLOCK);
    WakeFd = Pair[0];
    auto* Notifier = new QSocketNotifier(Pair[1], QSocketNotifier::Read, Context);
    QObject::connect(Notifier, &QSocketNotifier::activated, Context,
                     [Notifier, Stop = std::move(Stop)]() mutable {
                         char Bytes[16] = {};
                         const auto Read =
                             ::read(static_cast<int>(Notifier->socket()), Bytes, sizeof Bytes);
                         // The notifier turns off after its first read, so any later signal wakes
                         // nothing; Bytes[0] is the first signal's number.
                         Notifier->setEnabled(false);
                         if (Stop)
                             std::exchange(Stop, {})(Read > 0 ? Bytes[0] : SIGINT);
                     });
    struct sigaction Action {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    // SA_RESTART restarts system calls that the signal interrupts.
    Action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGHUP, &Action, nullptr);
}

#endif
