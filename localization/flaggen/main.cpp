// Renders the program's flag images from SVG artwork at build time:
//   kv720-flaggen <svg folder> <output folder> <CODE=svgname>...
// Each image is 21 × 13, opaque; a flag of other proportions is scaled to cover the
// rectangle and centred, never squashed.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() < 4) {
        std::fputs("usage: kv720-flaggen <svg folder> <output folder> <CODE=name>...\n", stderr);
        return 2;
    }
    const QString Source = Args[1], Target = Args[2];
    const QSize Size(21, 13);
    for (const QString& Pair : Args.mid(3)) {
        const QString Code = Pair.section(QLatin1Char('='), 0, 0);
        const QString Name = Pair.section(QLatin1Char('='), 1);
        QSvgRenderer Svg(Source + QLatin1Char('/') + Name + QStringLiteral(".svg"));
        if (!Svg.isValid()) {
            std::fprintf(stderr, "kv720-flaggen: cannot read %s.svg\n", qPrintable(Name));
            return 1;
        }
        const QSizeF Natural = Svg.viewBoxF().size();
        const qreal Scale =
            std::max(Size.width() / Natural.width(), Size.height() / Natural.height());
        const QSizeF Drawn = Natural * Scale;
        const QRectF Where((Size.width() - Drawn.width()) / 2, (Size.height() - Drawn.height()) / 2,
                           Drawn.width(), Drawn.height());

        QImage Image(Size, QImage::Format_RGB32);
        Image.fill(Qt::white);
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Svg.render(&Painter, Where);
        Painter.end();
        const QString Out = Target + QStringLiteral("/FLAG_") + Code + QStringLiteral(".png");
        if (!Image.save(Out, "PNG")) {
            std::fprintf(stderr, "kv720-flaggen: cannot write %s\n", qPrintable(Out));
            return 1;
        }
    }
    return 0;
}
