// The floor for the start-up figures: a bare Qt Widgets window with one button, on the same
// Qt as the tool, nothing else. No program on this Qt starts faster or smaller.
#include <QApplication>
#include <QPushButton>

int main(int argc, char* argv[]) {
    QApplication App(argc, argv);
    QPushButton Window(QStringLiteral("Close"));
    Window.resize(600, 400);
    QObject::connect(&Window, &QPushButton::clicked, &App, &QApplication::quit);
    Window.show();
    return App.exec();
}
