#include "uLanguageFlags.h"

#include <QImageReader>

const QStringList& FlagCodes() {
    static const QStringList Codes =
        QStringLiteral(
            "AE AR AU BA BG BR BY CA CH CL CN CZ DE DK EE FI FR GR HK HR HU ID IE IL IN IR IT "
            "JP KR LT LV MX MY NO NZ PH PL PT RO RS RU SE SI SK TH TR TW UA UK US VN ZA")
            .split(QLatin1Char(' '));
    return Codes;
}

QPixmap LoadFlag(const QString& Code) {
    QString Upper = Code;
    for (QChar& Letter : Upper)
        if (Letter >= QLatin1Char('a') && Letter <= QLatin1Char('z'))
            Letter = QChar(Letter.unicode() - 'a' + 'A');
    // Resources live under their own root, so no code can reach a file outside them.
    QImageReader Reader(QStringLiteral(":/flags/FLAG_") + Upper, "PNG");
    Reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(Reader.read());
}
