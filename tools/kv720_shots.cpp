// Renders the program's windows and device pictures to PNG files for the README and for
// looking at the layout:
//   kv720-shots <folder> [language file] [simulator]
// With the simulator (kv720-sim) the main window is shown connected to it. Run it on Qt's
// offscreen platform; QT_SCALE_FACTOR=1.5 gives the 144 dpi look.
#include "link/uAfComPort.h"
#include "link/uAfPortComboBox.h"
#include "ui/main/uDevicePictures.h"
#include "localization/uLanguage.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

bool Save(QWidget* Window, const QString& Path) {
    Window->show();
    QApplication::processEvents();
    const bool Saved = Window->grab().save(Path);
    std::printf("%s %s\n", Saved ? "wrote" : "FAILED", qPrintable(Path));
    return Saved;
}

void Wait(int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < Ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Starts the simulator and opens its line; false when it does not come up.
bool Connect(TfMain& Main, QProcess& Sim, const QString& Program) {
    Sim.start(Program, {QStringLiteral("--fast")});
    if (!Sim.waitForStarted(5000) || !Sim.waitForReadyRead(5000))
        return false;
    Main.AfComPort->SetPortName(QString::fromLocal8Bit(Sim.readLine().trimmed()));
    Main.AfPortComboBox1->UpdatePortList();
    Main.AfComPort->Open();
    Wait(2500); // the second poll shows the settings
    return Main.AfComPort->IsOpen() && !Main.Repeater().NoReply();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() < 2) {
        std::fputs("usage: kv720-shots <folder> [language file] [simulator]\n", stderr);
        return 2;
    }
    const QDir Folder(Args[1]);
    QDir().mkpath(Folder.path());

    Lang = new TLanguage;
    int Status = 0;
    {
        TfMain Main;
        TfTerminal Terminal;
        JoinWindows(Main, Terminal);
        Main.show();
        if (Args.size() > 2 && !Args[2].isEmpty())
            Lang->LoadFromFile(Args[2]);
        Status |= !Save(&Main, Folder.filePath("main-window-closed.png"));

        QProcess Sim;
        if (Args.size() > 3) {
            if (!Connect(Main, Sim, Args[3])) {
                std::fputs("kv720-shots: the simulator did not answer\n", stderr);
                Status = 1;
            }
            // One change, as the user would make it; the next poll shows it.
            Main.cbParita->setCurrentIndex(2);
            Main.cbChange(Main.cbParita);
            Wait(1500);
            Status |= !Save(&Main, Folder.filePath("main-window.png"));
        }
        Status |= !Save(&Terminal, Folder.filePath("terminal-window.png"));
        for (const auto& [Version, Name] : {std::pair{TPictureVersion::V10, "picture-v10.png"},
                                            {TPictureVersion::V30, "picture-v30.png"},
                                            {TPictureVersion::V51, "picture-v51.png"}}) {
            QWidget* Picture = CreateDevicePicture(Version, nullptr);
            Status |= !Save(Picture, Folder.filePath(QString::fromLatin1(Name)));
            delete Picture;
        }
        Main.AfComPort->Close();
        Sim.terminate();
        Sim.waitForFinished(3000);
    }
    delete Lang;
    Lang = nullptr;
    return Status;
}
