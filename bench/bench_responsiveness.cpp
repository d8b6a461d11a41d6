// How long a program's window leaves the event loop, seen from outside as a window manager sees
// it: _NET_WM_PING every few milliseconds to the window, each reply timed. A ping that waits
// for its reply waits out the stall, so the longest round trip is the longest stall.
// Other windows the program maps meanwhile (message boxes) are closed after a while through
// WM_DELETE_WINDOW, as a user's quick click would; those named with --keep (a window the user
// keeps open, such as the terminal) are left alone and not counted.
//   bench_responsiveness --pid PID [--window ID] [--keep ID]... [--seconds S] [--interval MS]
//                        [--dismiss MS] [--shot PATH [--shot-at S]]
// Prints: stall_ms=… median_ms=… gap_ms=… stalls=… pings=… unanswered=… boxes=… most_open=…
#include <png.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using TMs = std::chrono::duration<double, std::milli>;

// A round trip longer than this counts as a stall in the episode count.
constexpr TMs StallMs{20};
// After the last ping, replies still owed are awaited this long before they count as lost.
constexpr auto Grace = std::chrono::seconds(3);

// The four atoms are interned once in main and handed to every helper. Protocols serves both as
// the property that lists a window's protocols and as the message type of every ping, delete
// request and ping reply.
struct TAtoms {
    xcb_atom_t Protocols, Ping, Delete, Pid;
};

// xcb returns each reply in malloc'd memory that the caller must free. Tying it to std::free
// releases it on every return path, including the early ones.
template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> TReply<T> Own(T* Reply) {
    return TReply<T>(Reply, &std::free);
}

// Interns the name with only_if_exists 0, so the atom exists afterwards. If no reply arrives, it
// yields XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* X, const char* Name) {
    auto Reply = Own(xcb_intern_atom_reply(
        X, xcb_intern_atom(X, 0, uint16_t(std::strlen(Name)), Name), nullptr));
    return Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads one 32-bit CARDINAL from _NET_WM_PID. It gives -1 when the property is absent or shorter
// than 4 bytes, and main only accepts a Pid above 0, so such a window never matches.
long WindowPid(xcb_connection_t* X, xcb_window_t Window, const TAtoms& A) {
    auto Reply = Own(xcb_get_property_reply(
        X, xcb_get_property(X, 0, Window, A.Pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!Reply || xcb_get_property_value_length(Reply.get()) < 4)
        return -1;
    return long(*static_cast<uint32_t*>(xcb_get_property_value(Reply.get())));
}

// Reads up to 32 atoms of WM_PROTOCOLS. The value length is in bytes, so dividing by 4 gives the
// atom count. A window without the property yields zero atoms and so false.
bool Lists(xcb_connection_t* X, xcb_window_t Window, const TAtoms& A, xcb_atom_t Protocol) {
    auto Reply = Own(xcb_get_property_reply(
        X, xcb_get_property(X, 0, Window, A.Protocols, XCB_ATOM_ATOM, 0, 32), nullptr));
    if (!Reply)
        return false;
    const auto* Atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(Reply.get()));
    const int Count = xcb_get_property_value_length(Reply.get()) / 4;
    return std::find(Atoms, Atoms + Count, Protocol) != Atoms + Count;
}

// The program's shown top-level windows (no window manager: they are the root's children).
std::vector<xcb_window_t> ShownWindows(xcb_connection_t* X, xcb_window_t Root, long Pid,
                                       const TAtoms& A) {
    std::vector<xcb_window_t> Found;
    auto Tree = Own(xcb_query_tree_reply(X, xcb_query_tree(X, Root), nullptr));
    if (!Tree)
        return Found;
    const xcb_window_t* Children = xcb_query_tree_children(Tree.get());
    // Each child costs two round trips, one for its attributes and one for its pid, so this is
    // only done once at start.
    for (int I = 0; I < xcb_query_tree_children_length(Tree.get()); ++I) {
        auto Attributes = Own(
            xcb_get_window_attributes_reply(X, xcb_get_window_attributes(X, Children[I]), nullptr));
        // Keeps children that are viewable, not override-redirect, and whose _NET_WM_PID equals
        // the watched process.
        if (Attributes && Attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            !Attributes->override_redirect && WindowPid(X, Children[I], A) == Pid)
            Found.push_back(Children[I]);
    }
    return Found;
}

// Fills the 32-bit client-message layout: protocol atom, timestamp, then the window itself. A ping
// reply carries the same window back, and main checks for it.
void SendProtocol(xcb_connection_t* X, xcb_window_t Window, const TAtoms& A, xcb_atom_t Protocol,
                  uint32_t Serial) {
    xcb_client_message_event_t Event{};
    Event.response_type = XCB_CLIENT_MESSAGE;
    Event.format = 32;
    Event.window = Window;
    Event.type = A.Protocols;
    Event.data.data32[0] = Protocol;
    Event.data.data32[1] = XCB_CURRENT_TIME;
    Event.data.data32[2] = Window;
    // Unused by the protocol and sent back as it was: which ping this is.
    Event.data.data32[3] = Serial;
    // With an empty event mask, the event goes to the client that created the window. The reply
    // goes to the root, where main listens.
    xcb_send_event(X, 0, Window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&Event));
}

// Counts a mask's trailing zero bits. For example, 0x00FF0000 gives 16, so (pixel & mask) >> 16 is
// the red byte. A zero mask gives 0.
unsigned Shift(uint32_t Mask) {
    unsigned S = 0;
    while (Mask && !(Mask & 1)) {
        Mask >>= 1;
        ++S;
    }
    return S;
}

// The whole screen as a PNG; a 32-bit true-colour screen as Xvfb gives. Run on a thread and a
// connection of its own: encoding takes longer than a stall we want to see, and replies read
// late would pass for one.
bool Screenshot(const char* Path) {
    // The unique_ptr disconnects this second connection on every return below.
    xcb_connection_t* X = xcb_connect(nullptr, nullptr);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> Connection(X, &xcb_disconnect);
    if (xcb_connection_has_error(X))
        return false;
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(X)).data;
    const xcb_visualtype_t* Visual = nullptr;
    // Looks for the root visual's type to learn its colour masks. The inner break ends the search,
    // and the outer loop stops once Visual is set.
    for (auto D = xcb_screen_allowed_depths_iterator(Screen); D.rem && !Visual; xcb_depth_next(&D))
        for (auto V = xcb_depth_visuals_iterator(D.data); V.rem; xcb_visualtype_next(&V))
            if (V.data->visual_id == Screen->root_visual) {
                Visual = V.data;
                break;
            }
    const int W = Screen->width_in_pixels, H = Screen->height_in_pixels;
    auto Image = Own(xcb_get_image_reply(X,
                                         xcb_get_image(X, XCB_IMAGE_FORMAT_Z_PIXMAP, Screen->root,
                                                       0, 0, uint16_t(W), uint16_t(H), ~0u),
                                         nullptr));
    // For a 32-bit screen the data length is exactly W*H*4. For example, 1024x768 gives 3145728
    // bytes; any other length is refused before pixels are read.
    if (!Visual || !Image || xcb_get_image_data_length(Image.get()) != W * H * 4) {
        std::fprintf(stderr, "bench_responsiveness: cannot read the screen as 32-bit pixels\n");
        return false;
    }
    const auto* Pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(Image.get()));
    const uint32_t Masks[3] = {Visual->red_mask, Visual->green_mask, Visual->blue_mask};
    // Before setjmp: a longjmp must not skip a destructor.
    std::vector<png_byte> Row(size_t(W) * 3);
    FILE* File = std::fopen(Path, "wb");
    if (!File)
        return false;
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    // libpng jumps back here on any write error. The structs are then destroyed and the file is
    // closed.
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        std::fclose(File);
        return false;
    }
    png_init_io(Png, File);
    png_set_IHDR(Png, Info, png_uint_32(W), png_uint_32(H), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(Png, Info);
    // Each pixel is split into three bytes with the root visual's masks and shifts, one PNG row at
    // a time.
    for (int Y = 0; Y < H; ++Y) {
        for (int Px = 0; Px < W; ++Px)
            for (int C = 0; C < 3; ++C)
                Row[size_t(Px) * 3 + size_t(C)] = png_byte(
                    (Pixels[size_t(Y) * size_t(W) + size_t(Px)] & Masks[C]) >> Shift(Masks[C]));
        png_write_row(Png, Row.data());
    }
    png_write_end(Png, nullptr);
    png_destroy_write_struct(&Png, &Info);
    // Buffered data may only be written at fclose, so its result decides success.
    return std::fclose(File) == 0;
}

// Sorts a copy. With an even count it averages the middle two: {4,1,3,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    const size_t N = Values.size();
    return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[]) {
    long Pid = -1;
    xcb_window_t Main = XCB_WINDOW_NONE;
    double Seconds = 10, IntervalMs = 5, DismissMs = 200, ShotAt = -1;
    const char* ShotPath = nullptr;
    std::vector<xcb_window_t> Kept;
    // Options come in name/value pairs. An unknown name sets Pid to -1 and ends the loop, which
    // forces the usage message. An even argc means the last option had no value, which is also
    // refused below.
    for (int I = 1; I + 1 < argc; I += 2) {
        const std::string Name = argv[I];
        const char* Value = argv[I + 1];
        if (Name == "--pid")
            Pid = std::strtol(Value, nullptr, 10);
        else if (Name == "--window")
            Main = xcb_window_t(std::strtoul(Value, nullptr, 0));
        else if (Name == "--keep")
            Kept.push_back(xcb_window_t(std::strtoul(Value, nullptr, 0)));
        else if (Name == "--seconds")
            Seconds = std::atof(Value);
        else if (Name == "--interval")
            IntervalMs = std::atof(Value);
        else if (Name == "--dismiss")
            DismissMs = std::atof(Value);
        else if (Name == "--shot")
            ShotPath = Value;
        else if (Name == "--shot-at")
            ShotAt = std::atof(Value);
        else
            Pid = -1, I = argc;
    }
    if (Pid <= 0 || Seconds <= 0 || IntervalMs <= 0 || argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: %s --pid PID [--window ID] [--keep ID]... [--seconds S] "
                     "[--interval MS] [--dismiss MS (0: never)] [--shot PATH [--shot-at S]]\n",
                     argv[0]);
        return 2;
    }
    // Without --shot-at, the screenshot is taken halfway through the sending period.
    if (ShotAt < 0)
        ShotAt = Seconds / 2;

    xcb_connection_t* X = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(X)) {
        std::fprintf(stderr, "bench_responsiveness: no X display\n");
        return 2;
    }
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(X)).data;
    const xcb_window_t Root = Screen->root;
    const TAtoms A{Atom(X, "WM_PROTOCOLS"), Atom(X, "_NET_WM_PING"), Atom(X, "WM_DELETE_WINDOW"),
                   Atom(X, "_NET_WM_PID")};
    // Replies come to the root for StructureNotify; new windows show as SubstructureNotify.
    const uint32_t Mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // A checked request, so a refused event mask is reported here rather than showing later as
    // missing replies and map events.
    if (auto Error = Own(xcb_request_check(
            X, xcb_change_window_attributes_checked(X, Root, XCB_CW_EVENT_MASK, &Mask)))) {
        std::fprintf(stderr, "bench_responsiveness: cannot watch the root window\n");
        return 2;
    }

    const auto Shown = ShownWindows(X, Root, Pid, A);
    auto IsKept = [&](xcb_window_t Window) {
        return std::find(Kept.begin(), Kept.end(), Window) != Kept.end();
    };
    // Without --window, the process must show exactly one top-level window at start, and that
    // window is pinged.
    if (Main == XCB_WINDOW_NONE) {
        if (Shown.size() != 1) {
            std::fprintf(stderr,
                         "bench_responsiveness: process %ld shows %zu windows; name one with "
                         "--window\n",
                         Pid, Shown.size());
            return 2;
        }
        Main = Shown.front();
    }
    // A window that does not list _NET_WM_PING never replies, so every ping would end up
    // unanswered.
    if (!Lists(X, Main, A, A.Ping)) {
        std::fprintf(stderr, "bench_responsiveness: window 0x%x does not take _NET_WM_PING\n",
                     Main);
        return 2;
    }

    // Boxes already open count as well; each is closed DismissMs after it was seen.
    std::map<xcb_window_t, TClock::time_point> Boxes;
    // BoxCount counts each distinct window once. MostOpen is the largest number open at the same
    // time.
    int BoxCount = 0;
    size_t MostOpen = 0;
    const auto Start = TClock::now();
    // The main window, kept windows and windows already tracked are ignored. A new box is due for
    // its first WM_DELETE_WINDOW DismissMs after it was seen.
    auto Seen = [&](xcb_window_t Window, TClock::time_point Now) {
        if (Window == Main || IsKept(Window) || Boxes.count(Window))
            return;
        Boxes[Window] = Now + std::chrono::duration_cast<TClock::duration>(TMs(DismissMs));
        ++BoxCount;
        MostOpen = std::max(MostOpen, Boxes.size());
    };
    for (xcb_window_t Window : Shown)
        Seen(Window, Start);

    const auto Interval = std::chrono::duration_cast<TClock::duration>(TMs(IntervalMs));
    const auto SendEnd = Start + std::chrono::duration_cast<TClock::duration>(
                                     std::chrono::duration<double>(Seconds));
    const auto ShotTime =
        Start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(ShotAt));
    // With no --shot path the screenshot counts as already taken, so none is started.
    bool ShotTaken = ShotPath == nullptr;
    std::thread Shooter;
    // A ping's serial is its index in Sent. Replied holds the reply time at the same index, or
    // nothing while the reply is owed.
    std::vector<TClock::time_point> Sent;
    std::vector<std::optional<TClock::time_point>> Replied;
    size_t Owed = 0;
    auto NextPing = Start;
    bool MainGone = false;

    // The loop ends once sending is over and nothing is owed, or the grace period has run out, or
    // the main window was destroyed.
    for (;;) {
        auto Now = TClock::now();
        if (Now >= SendEnd && (Owed == 0 || Now >= SendEnd + Grace || MainGone))
            break;
        // NextPing advances from its own schedule, not from now, which keeps the cadence. At 5 ms,
        // pings are due at Start, +5 ms, +10 ms and so on.
        if (Now < SendEnd && Now >= NextPing && !MainGone) {
            SendProtocol(X, Main, A, A.Ping, uint32_t(Sent.size()));
            Sent.push_back(Now);
            Replied.emplace_back();
            ++Owed;
            NextPing += Interval;
            // Never a burst of pings to catch up after we were late ourselves.
            if (NextPing <= Now)
                NextPing = Now + Interval;
        }
        // A box still open when due is sent WM_DELETE_WINDOW and re-armed, so a box that ignores
        // the request is asked again every DismissMs. With DismissMs 0 boxes are never closed.
        for (auto& [Window, Due] : Boxes)
            if (DismissMs > 0 && Now >= Due) {
                SendProtocol(X, Window, A, A.Delete, 0);
                Due = Now + std::chrono::duration_cast<TClock::duration>(TMs(DismissMs));
            }
        // The screenshot runs on its own thread and connection, so this loop keeps reading replies
        // meanwhile.
        if (!ShotTaken && Now >= ShotTime) {
            ShotTaken = true;
            Shooter = std::thread([ShotPath] {
                if (!Screenshot(ShotPath))
                    std::fprintf(stderr, "bench_responsiveness: no screenshot written to %s\n",
                                 ShotPath);
            });
        }
        // Requests are buffered by xcb; flushing sends the ping and delete messages before the
        // wait below.
        xcb_flush(X);

        while (xcb_generic_event_t* Raw = xcb_poll_for_event(X)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> Event(Raw, &std::free);
            const auto At = TClock::now();
            // The top bit marks events delivered through SendEvent, which ping replies are, so it
            // is masked off before the type is compared.
            switch (Event->response_type & 0x7F) {
            case XCB_CLIENT_MESSAGE: {
                const auto* M = reinterpret_cast<xcb_client_message_event_t*>(Raw);
                const uint32_t Serial = M->data.data32[3];
                // A reply counts only if it matches the ping atom, the main window and a serial
                // that was sent and not yet answered. A duplicate reply therefore leaves Owed
                // unchanged.
                if (M->type == A.Protocols && M->data.data32[0] == A.Ping &&
                    M->data.data32[2] == Main && Serial < Sent.size() && !Replied[Serial]) {
                    Replied[Serial] = At;
                    --Owed;
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* M = reinterpret_cast<xcb_map_notify_event_t*>(Raw);
                // Any other window the process maps later is treated as a box to be dismissed.
                if (!M->override_redirect && M->window != Main && WindowPid(X, M->window, A) == Pid)
                    Seen(M->window, At);
                break;
            }
            // Unmapped or destroyed boxes leave the map, so no further delete requests go to them.
            case XCB_UNMAP_NOTIFY:
                Boxes.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(Raw)->window);
                break;
            case XCB_DESTROY_NOTIFY: {
                const xcb_window_t Window =
                    reinterpret_cast<xcb_destroy_notify_event_t*>(Raw)->window;
                Boxes.erase(Window);
                // Once the main window is destroyed, pinging stops and the loop ends without
                // waiting for owed replies.
                MainGone = MainGone || Window == Main;
                break;
            }
            default:
                break;
            }
        }
        if (xcb_connection_has_error(X)) {
            std::fprintf(stderr, "bench_responsiveness: lost the X display\n");
            return 2;
        }

        Now = TClock::now();
        // The wait ends at the earliest of the next ping (or, after sending, the grace end), any
        // box's due time and the screenshot time.
        auto Wake = Now < SendEnd ? NextPing : SendEnd + Grace;
        if (DismissMs > 0)
            for (const auto& [Window, Due] : Boxes)
                Wake = std::min(Wake, Due);
        if (!ShotTaken)
            Wake = std::min(Wake, ShotTime);
        pollfd Fd{xcb_get_file_descriptor(X), POLLIN, 0};
        const double WaitMs = std::max(0.0, TMs(Wake - Now).count());
        // poll() counts whole milliseconds: round up, or we would spin until the deadline.
        poll(&Fd, 1, int(WaitMs + 0.999));
    }
    // End is taken after the loop, so an unanswered ping's trip spans until here.
    const auto End = TClock::now();
    xcb_disconnect(X);
    if (Shooter.joinable())
        Shooter.join();

    // A ping never answered waited until the end: the window was still stuck then.
    std::vector<double> Trips, Answered;
    std::vector<TClock::time_point> Replies;
    size_t Unanswered = 0;
    int Stalls = 0;
    bool InStall = false;
    // Stalls counts episodes, not pings. A run of consecutive trips over 20 ms counts once, so
    // trips of 3, 25, 30, 4 and 22 ms give 2.
    for (size_t I = 0; I < Sent.size(); ++I) {
        const double Trip = TMs((Replied[I] ? *Replied[I] : End) - Sent[I]).count();
        Trips.push_back(Trip);
        if (Replied[I]) {
            Answered.push_back(Trip);
            Replies.push_back(*Replied[I]);
        } else {
            ++Unanswered;
        }
        const bool Stalled = Trip > StallMs.count();
        Stalls += Stalled && !InStall;
        InStall = Stalled;
    }
    std::sort(Replies.begin(), Replies.end());
    // Gap is the longest time with no reply, measured from Start to the first reply and then
    // between sorted replies. With no reply at all it is the whole run.
    double Gap = Replies.empty() ? TMs(End - Start).count() : TMs(Replies.front() - Start).count();
    for (size_t I = 1; I < Replies.size(); ++I)
        Gap = std::max(Gap, TMs(Replies[I] - Replies[I - 1]).count());

    std::printf("stall_ms=%.1f median_ms=%.2f gap_ms=%.1f stalls=%d pings=%zu unanswered=%zu "
                "boxes=%d most_open=%zu%s\n",
                Trips.empty() ? 0.0 : *std::max_element(Trips.begin(), Trips.end()),
                Median(Answered), Gap, Stalls, Sent.size(), Unanswered, BoxCount, MostOpen,
                MainGone ? " window_gone=1" : "");
    // Exit status 1 when no ping was sent or the main window disappeared, since the figures then
    // describe no complete run.
    return Sent.empty() || MainGone ? 1 : 0;
}
