#include "localization/uLanguageFlags.h"

#include <QDir>
#include <QImageReader>

namespace {

constexpr QLatin1String Root(":/flags/");
constexpr QLatin1String Prefix("FLAG_");

} // namespace

const QStringList& FlagCodes() {
    // The build renders an image for each code of its list; the images are the list here.
    static const QStringList Codes = [] {
        QStringList Found;
        for (const QString& Name : QDir(Root).entryList(QDir::Files, QDir::Name))
            if (Name.startsWith(Prefix))
                Found << Name.mid(Prefix.size());
        return Found;
    }();
    return Codes;
}

QPixmap LoadFlag(const QString& Code) {
    QString Upper = Code;
    for (QChar& Letter : Upper)
        if (Letter >= QLatin1Char('a') && Letter <= QLatin1Char('z'))
            Letter = QChar(Letter.unicode() - 'a' + 'A');
    // Resources live under their own root, so no code can reach a file outside them.
    // Read as PNG by name: letting Qt guess would load every image plugin it has.
    QImageReader Reader(Root + Prefix + Upper, "PNG");
    Reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(Reader.read());
}
