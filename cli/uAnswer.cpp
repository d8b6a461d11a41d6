#include "cli/uAnswer.h"

#include "cli/uFields.h"

#include <string>

std::optional<TReading> ReadSettingsLine(const QByteArray& Line) {
    if (!Line.startsWith("S["))
        return std::nullopt;
    const qsizetype Close = Line.indexOf(']');
    if (Close < 0)
        return std::nullopt;
    const QByteArray Body = Line.mid(2, Close - 2);
    TReading Reading;
    if (!ParseSettingsReply(Body.toStdString(), Reading.Settings))
        return std::nullopt;
    // The parse has checked every element; their letters tell which fields came.
    const QList<QByteArray> Elements = Body.split(';');
    Reading.Version = QString::fromLatin1(Elements.front());
    for (qsizetype I = 1; I < Elements.size(); ++I) {
        if (Elements[I].isEmpty())
            continue;
        const char Letter = Elements[I].front();
        for (const TField& Field : Fields())
            if (Field.Code.front() == Letter)
                Reading.Present |= 1u << FieldIndex(Field);
    }
    return Reading;
}

QList<QByteArray> SplitLines(const QByteArray& Text) {
    QList<QByteArray> Lines;
    qsizetype Start = 0;
    for (qsizetype At = 0; At < Text.size(); ++At) {
        const char Byte = Text[At];
        if (Byte != '\r' && Byte != '\n')
            continue;
        Lines << Text.mid(Start, At - Start);
        if (Byte == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n')
            ++At;
        Start = At + 1;
    }
    if (Start < Text.size())
        Lines << Text.mid(Start);
    return Lines;
}

TAnswerView ReadAnswer(const QByteArray& Text) {
    TAnswerView View;
    const QList<QByteArray> Lines = SplitLines(Text);
    const bool EndsLine = Text.endsWith('\r') || Text.endsWith('\n');
    QByteArray Report;
    bool InReport = false;
    const auto CloseReport = [&] {
        if (InReport)
            View.Reports << Report;
        InReport = false;
    };
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        // The prompt ends no line: what the repeater says next follows it on the same one.
        QByteArray Line = Lines[I];
        qsizetype Prompts = 0;
        while (Prompts < Line.size() && (Line[Prompts] == '>' || Line[Prompts] == ' '))
            ++Prompts;
        if (Line.left(Prompts).contains('>')) {
            CloseReport();
            Line.remove(0, Prompts);
        }
        if (Line.startsWith("M[99]"))
            View.ConfigOff = true;
        if (Line.startsWith("S[")) {
            if (auto Reading = ReadSettingsLine(Line))
                View.Settings = std::move(Reading);
            else if (I == Lines.size() - 1 && !EndsLine && !Line.contains(']'))
                View.Incomplete = true;
        }
        // A report runs from its "E[" line up to the first line with the prompt.
        if (Line.contains('>')) {
            CloseReport();
        } else if (InReport) {
            Report += ' ' + Line;
        } else if (Line.startsWith("E[")) {
            InReport = true;
            Report = Line;
        }
    }
    if (InReport) {
        View.Reports << Report;
        View.Incomplete = View.ReportOpen = true;
    }
    for (const char Byte : Text) {
        if (Byte == '>')
            View.Prompted = View.HasContent;
        else if (Byte != '\r' && Byte != '\n' && Byte != ' ')
            View.HasContent = true;
        if (View.Prompted)
            break;
    }
    return View;
}

QString Printable(const QByteArray& Bytes) {
    return QString::fromLatin1(ShownBytes(std::string_view(Bytes.constData(), Bytes.size())));
}

QString ShowText(const TReading& Reading) {
    const bool Delay = HasTimeDelay(Reading.Settings.Version);
    QString Text = QStringLiteral("Version %1  (firmware, %2)\n")
                       .arg(Reading.Version, Delay ? QStringLiteral("with time delay")
                                                   : QStringLiteral("no time delay"));
    for (const TField& Field : Fields()) {
        if (!Reading.Has(FieldIndex(Field)))
            continue;
        const qint64 Value = Field.Get(Reading.Settings);
        Text += QStringLiteral("%1 %2  (%3)\n")
                    .arg(QLatin1String(Field.Name))
                    .arg(Value)
                    .arg(Describe(Field, Value));
    }
    return Text;
}

QString JsonText(const TReading& Reading) {
    QString Version;
    for (const QChar C : Reading.Version) {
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
                           .arg(Field.Get(Reading.Settings));
    return QStringLiteral("{\n") + Members.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n");
}
