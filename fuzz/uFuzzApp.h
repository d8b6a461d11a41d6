// The one application object of a fuzz target with widgets: offscreen and quiet.
#pragma once

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

inline void FuzzApplication() {
    // Warnings about odd sizes and values are expected here and would only flood the log.
    qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
        if (Type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(Text));
            std::abort();
        }
    });
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // libFuzzer's own arguments are no business of Qt's. Never destroyed: at exit Qt's own
    // globals are gone before a static application would be.
    static int Argc = 1;
    static char Name[] = "fuzz";
    static char* Argv[] = {Name, nullptr};
    new QApplication(Argc, Argv);
}
