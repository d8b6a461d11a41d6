// Renders the program's windows and device pictures to PNG files for the README and for
// looking at the layout:  kv720-shots <folder> [language file]
// Run it on Qt's offscreen platform; QT_SCALE_FACTOR=1.5 gives the 144 dpi look.
#include "uDevicePictures.h"
#include "uLanguage.h"
#include "uMain.h"
#include "uTerminal.h"

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <cstdio>

namespace {

bool Save(QWidget* Window, const QString& Path) {
    Window->show();
    QApplication::processEvents();
    const bool Saved = Window->grab().save(Path);
    std::printf("%s %s\n", Saved ? "wrote" : "FAILED", qPrintable(Path));
    return Saved;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() < 2) {
        std::fputs("usage: kv720-shots <folder> [language file]\n", stderr);
        return 2;
    }
    const QDir Folder(Args[1]);
    QDir().mkpath(Folder.path());

    Lang = new TLanguage;
    int Status = 0;
    {
        TfMain Main;
        TfTerminal Terminal;
        Main.PlaceSheetContents(Main.PageControl1, Main.pnlImage);
        Main.ShowDevicePicture(666);
        Main.SetMultimasterCaptions();
        Main.UpdateControls();
        if (Args.size() > 2)
            Lang->LoadFromFile(Args[2]);

        Terminal.AppendText("\rC\r", clNavy, true);
        Terminal.AppendText("S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]", clGreen, true);
        Terminal.AppendText(">", clGreen, true);
        Terminal.AppendText("B19200\r", clNavy, true);
        Terminal.AppendText("Ok", clGreen, true);
        Terminal.AppendText(">", clGreen, true);
        Terminal.AppendText("T5\r", clNavy, true);
        Terminal.AppendText("E[5] Bad value", clRed, true);
        Terminal.AppendText(">", clGreen, true);
        Terminal.AppendText("noise \x01\x1B\xE8\n", clGreen, true);

        Status |= !Save(&Main, Folder.filePath("main-window.png"));
        Status |= !Save(&Terminal, Folder.filePath("terminal-window.png"));
        for (const auto& [Version, Name] : {std::pair{TPictureVersion::V10, "picture-v10.png"},
                                            {TPictureVersion::V30, "picture-v30.png"},
                                            {TPictureVersion::V51, "picture-v51.png"}}) {
            QWidget* Picture = CreateDevicePicture(Version, nullptr);
            Status |= !Save(Picture, Folder.filePath(QString::fromLatin1(Name)));
            delete Picture;
        }
    }
    delete Lang;
    Lang = nullptr;
    return Status;
}
