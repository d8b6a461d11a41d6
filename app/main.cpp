#include "uLanguage.h"
#include "uMain.h"
#include "uTerminal.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt aborts with a long platform-plugin report; say plainly what to do.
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

} // namespace

int main(int argc, char* argv[]) {
    if (!DisplayAvailable()) {
        std::fputs("kv720: no display available; run it on a desktop, or headless under a "
                   "virtual one: xvfb-run -a ./run.sh\n",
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
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/kv720.svg")));
        TfMain Main;
        TfTerminal Terminal;
        JoinWindows(Main, Terminal);
        Main.show();
        Status = App.exec();
    }
    delete Lang;
    Lang = nullptr;
    return Status;
}
