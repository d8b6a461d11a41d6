#include "localization/uLanguage.h"
#include "ui/main/uFormUtils.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(Q_OS_LINUX)
#include <filesystem>
#include <system_error>
#endif

namespace {

constexpr char Usage[] = "Usage: kv720 [--help | --version]\n";

constexpr char Help[] =
    "Configuration tool for the KV720 RS485/RS422 line repeater.\n"
    "\n"
    "Start it without arguments on a desktop. Plug the repeater's RS232 configuration\n"
    "connector into a serial port, set its \"Config\" switch to \"On\", power it and pick\n"
    "the port in the window (or type a device path such as /dev/ttyUSB0 and press Enter).\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "kv720-sim is a simulated repeater for trying the tool without the device.\n"
    "See kv720(1).\n";

// Without a display Qt aborts with a long platform-plugin report; say plainly what is missing.
bool DisplayAvailable() {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    auto Set = [](const char* Name) {
        const char* Value = std::getenv(Name);
        return Value && *Value;
    };
    return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

// A build tree keeps CMakeCache.txt one folder above the program's own (build/app/kv720);
// an installed program has none there.
bool RunFromBuildTree() {
#if defined(Q_OS_LINUX)
    std::error_code Error;
    const auto Program = std::filesystem::read_symlink("/proc/self/exe", Error);
    return !Error &&
           std::filesystem::exists(Program.parent_path().parent_path() / "CMakeCache.txt", Error);
#else
    return false;
#endif
}

// The icon in the sizes rendered at build time; PNG asked for by name, so that no image
// format plugin is looked for.
QIcon ProgramIcon() {
    QIcon Icon;
    for (const int Size : {16, 32, 48, 64}) {
        QImageReader Reader(QStringLiteral(":/icon/kv720-%1.png").arg(Size), "PNG");
        Reader.setAutoDetectImageFormat(false);
        Icon.addPixmap(QPixmap::fromImage(Reader.read()));
    }
    return Icon;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(Usage, stdout);
            std::fputs(Help, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::fputs("kv720 " KV720_VERSION "\n", stdout);
            return 0;
        }
        // Either option alone is fine: name what came unasked.
        const bool Known =
            std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0;
        std::fprintf(stderr, "kv720: unexpected argument '%s'\n%s", argv[Known ? 2 : 1], Usage);
        return 2;
    }
    if (!DisplayAvailable()) {
        std::fputs("kv720: no display found; kv720 needs a desktop session (X11 or Wayland).\n",
                   stderr);
        if (RunFromBuildTree())
            std::fputs("kv720: to try it without one, run it under a virtual display: "
                       "xvfb-run -a ./run.sh\n",
                       stderr);
        return 2;
    }
    // The language manager outlives every window.
    Lang = new TLanguage;
    int Status = 0;
    {
        QApplication App(argc, argv);
        QApplication::setApplicationName(QStringLiteral("kv720"));
        QApplication::setApplicationVersion(QStringLiteral(KV720_VERSION));
        QApplication::setWindowIcon(ProgramIcon());
        // Message boxes and tool tips in the windows' face too, at the desktop's size; this also
        // spares loading a second face for what Qt lays out before a window's font reaches it.
        QFont Face = QApplication::font();
        Face.setFamilies(FormUtils::SansSerif);
        QApplication::setFont(Face);
        // The last port and language: ~/.config/kv720/kv720.conf (or under $XDG_CONFIG_HOME).
        QSettings Memory(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kv720"),
                         QStringLiteral("kv720"));
        // Made when first wanted (the Terminal button, the first line to log); it goes after
        // the main window, which logs into it to the end.
        std::unique_ptr<TfTerminal> Terminal;
        TfMain Main;
        JoinWindows(Main, [&Terminal] {
            Terminal = std::make_unique<TfTerminal>();
            return Terminal.get();
        });
        Main.SetMemory(&Memory);
        Main.show();
        Status = App.exec();
    }
    delete Lang;
    Lang = nullptr;
    return Status;
}
