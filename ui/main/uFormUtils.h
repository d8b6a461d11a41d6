// Small helpers the windows share to build their controls.
#pragma once

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStringList>
#include <QStyleOptionToolButton>
#include <QWidget>

namespace FormUtils {

// The faces the windows were designed with, each followed by one and the same list of what a
// Linux desktop has instead. Liberation (fonts-liberation2, which the package depends on) and
// its twins Arimo and Cousine take exactly Arial's and Courier New's room, so the texts fit
// as designed; DejaVu, always there, is a good deal wider and comes last.
inline const QStringList SansFallbacks{"Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"};
inline const QStringList MonoFallbacks{"Liberation Mono", "Cousine", "Nimbus Mono PS",
                                       "DejaVu Sans Mono"};
inline const QStringList SansSerif =
    QStringList{"MS Sans Serif", "Microsoft Sans Serif"} + SansFallbacks;
inline const QStringList Arial = QStringList{"Arial"} + SansFallbacks;
inline const QStringList Trebuchet = QStringList{"Trebuchet MS"} + SansFallbacks;
inline const QStringList CourierNew = QStringList{"Courier New"} + MonoFallbacks;

inline QFont Font(const QStringList& Families, int PixelHeight, bool Bold = false,
                  QFont::StyleHint Hint = QFont::AnyStyle, bool Italic = false) {
    QFont Result;
    Result.setFamilies(Families);
    Result.setStyleHint(Hint);
    Result.setPixelSize(PixelHeight);
    Result.setBold(Bold);
    Result.setItalic(Italic);
    return Result;
}

// Checked tool buttons drawn in the highlight colour, as a pressed speed button stands out;
// the styles themselves mark them by a shade of grey one hardly sees.
class TCheckedHighlightStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                            QPainter* Painter, const QWidget* Widget) const override {
        const auto* Tool = qstyleoption_cast<const QStyleOptionToolButton*>(Option);
        if (Control != CC_ToolButton || !Tool || !(Tool->state & State_On)) {
            QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
            return;
        }
        QStyleOptionToolButton Lit(*Tool);
        const QColor Face = Tool->palette.color(QPalette::Active, QPalette::Highlight);
        const QColor Text = Tool->palette.color(QPalette::Active, QPalette::HighlightedText);
        for (const auto Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            Lit.palette.setColor(Group, QPalette::Button, Face);
            Lit.palette.setColor(Group, QPalette::ButtonText, Text);
        }
        QProxyStyle::drawComplexControl(Control, &Lit, Painter, Widget);
        // The style's focus ring hardly shows on the highlight: a ring in the text's colour.
        if ((Tool->state & State_HasFocus) && (Tool->state & State_KeyboardFocusChange)) {
            Painter->save();
            Painter->setPen(QPen(Text, 1));
            Painter->setBrush(Qt::NoBrush);
            Painter->drawRect(Tool->rect.adjusted(3, 3, -4, -4));
            Painter->restore();
        }
    }
};

// One for the whole program, going with the application.
inline QStyle* CheckedHighlightStyle() {
    static QPointer<QStyle> Style;
    if (!Style) {
        Style = new TCheckedHighlightStyle;
        Style->setParent(qApp);
    }
    return Style;
}

// A control of kind T with its object name, the name language files address it by.
template <typename T> T* Make(QWidget* Parent, const char* Name) {
    auto* Control = new T(Parent);
    Control->setObjectName(QString::fromLatin1(Name));
    return Control;
}

// A caption as it is read out or named in a message: without the shortcut's mark ("&&" is a
// plain "&"), on one line, without the colon that ties a label to its field.
inline QString PlainCaption(const QString& Caption) {
    QString Plain;
    Plain.reserve(Caption.size());
    for (qsizetype At = 0; At < Caption.size(); ++At) {
        if (Caption[At] == QLatin1Char('&') && ++At == Caption.size())
            break;
        Plain += Caption[At] == QLatin1Char('\n') ? QLatin1Char(' ') : Caption[At];
    }
    Plain = Plain.simplified();
    if (Plain.endsWith(QLatin1Char(':')))
        Plain.chop(1);
    return Plain.trimmed();
}

// A push button with its object name and caption.
inline QPushButton* MakeButton(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* Button = Make<QPushButton>(Parent, Name);
    Button->setText(Caption);
    return Button;
}

} // namespace FormUtils
