// Renders the program's icon from its SVG at build time, so that the program shows it without
// loading an SVG library at start:
//   kv720-iconrender <svg file> <output folder> <size>...
// Writes kv720-<size>.png, transparent, for each size.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() < 4) {
        std::fputs("usage: kv720-iconrender <svg file> <output folder> <size>...\n", stderr);
        return 2;
    }
    QSvgRenderer Svg(Args[1]);
    if (!Svg.isValid()) {
        std::fprintf(stderr, "kv720-iconrender: cannot read %s\n", qPrintable(Args[1]));
        return 1;
    }
    for (const QString& Text : Args.mid(3)) {
        const int Size = Text.toInt();
        QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
        Image.fill(Qt::transparent);
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Svg.render(&Painter, QRectF(0, 0, Size, Size));
        Painter.end();
        const QString Out = Args[2] + QStringLiteral("/kv720-") + Text + QStringLiteral(".png");
        if (Size <= 0 || !Image.save(Out, "PNG")) {
            std::fprintf(stderr, "kv720-iconrender: cannot write %s\n", qPrintable(Out));
            return 1;
        }
    }
    return 0;
}
