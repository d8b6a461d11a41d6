// Starts a program on the X display and reports how long it took until its first top-level
// window was mapped and until the program first drew into it (the first painted frame, as the
// X server's DAMAGE extension reports it), then its resident memory a while later; then ends
// it.
//   bench_startup [--settle MS] [--timeout MS] PROGRAM [ARGUMENTS...]
// Prints: startup_ms=… frame_ms=… rss_kib=…
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

xcb_atom_t Atom(xcb_connection_t* X, const char* Name) {
    auto* Reply =
        xcb_intern_atom_reply(X, xcb_intern_atom(X, 0, uint16_t(std::strlen(Name)), Name), nullptr);
    const xcb_atom_t Result = Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(Reply);
    return Result;
}

// The process a window says it belongs to (Qt and most toolkits set _NET_WM_PID before mapping).
long WindowPid(xcb_connection_t* X, xcb_window_t Window, xcb_atom_t PidAtom) {
    auto* Reply = xcb_get_property_reply(
        X, xcb_get_property(X, 0, Window, PidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    long Pid = -1;
    if (Reply && xcb_get_property_value_length(Reply) >= 4)
        Pid = long(*static_cast<uint32_t*>(xcb_get_property_value(Reply)));
    std::free(Reply);
    return Pid;
}

long RssKib(pid_t Pid) {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("VmRSS:", 0) == 0)
            return std::strtol(Line.c_str() + 6, nullptr, 10);
    return -1;
}

void End(pid_t Pid) {
    kill(Pid, SIGTERM);
    for (int Wait = 0; Wait < 300; ++Wait) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
}

} // namespace

int main(int argc, char* argv[]) {
    int SettleMs = 1000, TimeoutMs = 30000, First = 1;
    for (; First + 1 < argc && argv[First][0] == '-' && argv[First][1] == '-'; First += 2) {
        if (!std::strcmp(argv[First], "--settle"))
            SettleMs = std::atoi(argv[First + 1]);
        else if (!std::strcmp(argv[First], "--timeout"))
            TimeoutMs = std::atoi(argv[First + 1]);
        else
            break;
    }
    if (First >= argc) {
        std::fprintf(stderr, "usage: %s [--settle MS] [--timeout MS] PROGRAM [ARGUMENTS...]\n",
                     argv[0]);
        return 2;
    }

    xcb_connection_t* X = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(X)) {
        std::fprintf(stderr, "bench_startup: no X display\n");
        return 2;
    }
    fcntl(xcb_get_file_descriptor(X), F_SETFD, FD_CLOEXEC);
    const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(X)).data->root;
    const xcb_query_extension_reply_t* Damage = xcb_get_extension_data(X, &xcb_damage_id);
    if (!Damage || !Damage->present) {
        std::fprintf(stderr, "bench_startup: the display has no DAMAGE extension\n");
        return 2;
    }
    std::free(xcb_damage_query_version_reply(
        X, xcb_damage_query_version(X, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    const uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so that the mask is in force before the program starts.
    if (xcb_generic_error_t* Error = xcb_request_check(
            X, xcb_change_window_attributes_checked(X, Root, XCB_CW_EVENT_MASK, &Mask))) {
        std::free(Error);
        std::fprintf(stderr, "bench_startup: cannot watch the root window\n");
        return 2;
    }
    const xcb_atom_t PidAtom = Atom(X, "_NET_WM_PID");

    const auto Start = TClock::now();
    const pid_t Pid = fork();
    if (Pid == 0) {
        execvp(argv[First], argv + First);
        std::perror("bench_startup: exec");
        _exit(127);
    }
    if (Pid < 0) {
        std::perror("bench_startup: fork");
        return 2;
    }

    // Every new top-level window is watched for drawing from its creation on; what is drawn
    // into a window before it is mapped reaches no screen, so the first report comes after.
    double StartupMs = -1, FrameMs = -1;
    xcb_window_t Mapped = XCB_WINDOW_NONE;
    std::vector<std::pair<xcb_window_t, xcb_damage_damage_t>> Watched;
    while (FrameMs < 0) {
        const auto Waited = TClock::now() - Start;
        if (Waited > std::chrono::milliseconds(TimeoutMs) || waitpid(Pid, nullptr, WNOHANG) == Pid)
            break;
        xcb_generic_event_t* Event = xcb_poll_for_event(X);
        if (!Event) {
            pollfd Fd{xcb_get_file_descriptor(X), POLLIN, 0};
            poll(&Fd, 1, 20);
            continue;
        }
        const auto At = TClock::now();
        const auto Since = [&] {
            return std::chrono::duration<double, std::milli>(At - Start).count();
        };
        const uint8_t Type = Event->response_type & 0x7F;
        if (Type == XCB_CREATE_NOTIFY) {
            const auto* Create = reinterpret_cast<xcb_create_notify_event_t*>(Event);
            if (!Create->override_redirect) {
                const xcb_damage_damage_t Id = xcb_generate_id(X);
                xcb_damage_create(X, Id, Create->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                Watched.emplace_back(Create->window, Id);
                xcb_flush(X);
            }
        } else if (Type == XCB_MAP_NOTIFY && StartupMs < 0) {
            const auto* Map = reinterpret_cast<xcb_map_notify_event_t*>(Event);
            if (!Map->override_redirect && WindowPid(X, Map->window, PidAtom) == Pid) {
                StartupMs = Since();
                Mapped = Map->window;
            }
        } else if (Type == Damage->first_event + XCB_DAMAGE_NOTIFY && StartupMs >= 0) {
            const auto* Drawn = reinterpret_cast<xcb_damage_notify_event_t*>(Event);
            if (Drawn->drawable == Mapped)
                FrameMs = Since();
        }
        std::free(Event);
    }
    for (const auto& [Window, Id] : Watched)
        xcb_damage_destroy(X, Id);
    xcb_disconnect(X);
    if (StartupMs < 0 || FrameMs < 0) {
        std::fprintf(stderr, "bench_startup: %s showed no window or drew nothing into it\n",
                     argv[First]);
        End(Pid);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs));
    const long Rss = RssKib(Pid);
    End(Pid);
    std::printf("startup_ms=%.1f frame_ms=%.1f rss_kib=%ld\n", StartupMs, FrameMs, Rss);
    return Rss > 0 ? 0 : 1;
}
