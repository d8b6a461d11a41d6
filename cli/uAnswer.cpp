/*
 * Turns a settings reading into text: ShowText gives people one line per field with its value and
 * a description, and JsonText builds a JSON object by hand for scripts. Both take the version
 * through ShownVersion and leave out every field the reading does not have.
 */
#include "cli/uAnswer.h"

#include "cli/uFields.h"

QString Printable(const QByteArray& Bytes) {
    return QString::fromLatin1(ShownBytes(std::string_view(Bytes.constData(), Bytes.size())));
}

QString ShownVersion(const TSettingsLine& Reading) {
    return QString::fromLatin1(Reading.Version.data(), qsizetype(Reading.Version.size()));
}

QString ShowText(const TSettingsLine& Reading) {
    // The caller must pass a reading whose settings were read, because value() is taken here
    // without a check.
    const TDeviceSettings& Settings = Reading.Settings.value();
    const bool Delay = HasTimeDelay(Settings.Version);
    QString Text = QStringLiteral("Version %1  (firmware, %2)\n")
                       .arg(ShownVersion(Reading), Delay ? QStringLiteral("with time delay")
                                                         : QStringLiteral("no time delay"));
    for (const TField& Field : Fields()) {
        if (!Reading.Has(FieldIndex(Field)))
            continue;
        const qint64 Value = Field.Get(Settings);
        Text += QStringLiteral("%1 %2  (%3)\n")
                    .arg(QLatin1String(Field.Name))
                    .arg(Value)
                    .arg(Describe(Field, Value));
    }
    return Text;
}

QString JsonText(const TSettingsLine& Reading) {
    const TDeviceSettings& Settings = Reading.Settings.value();
    QString Version;
    for (const QChar C : ShownVersion(Reading)) {
        if (C == QLatin1Char('"') || C == QLatin1Char('\\'))
            Version += QLatin1Char('\\');
        if (C.unicode() < 0x20)
            Version += QStringLiteral("\\u%1").arg(C.unicode(), 4, 16, QLatin1Char('0'));
        else
            Version += C;
    }
    QStringList Members{QStringLiteral("    \"Version\": \"%1\"").arg(Version)};
    for (const TField& Field : Fields())
        if (Reading.Has(FieldIndex(Field)))
            Members << QStringLiteral("    \"%1\": %2")
                           .arg(QLatin1String(Field.Name))
                           .arg(Field.Get(Settings));
    // Joining with ",\n" leaves no comma after the last member.
    return QStringLiteral("{\n") + Members.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n");
}
