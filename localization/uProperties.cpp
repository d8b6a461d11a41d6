/*
 * Sets a control's property from a language file's name and text, and reads texts back.
 * SetPropertyByName first tries a property declared by one of the program's own classes, converted
 * through the meta-object, and otherwise maps a fixed set of names onto widget setters. A name it
 * cannot place, or a value that does not convert, throws ELanguageError. ReadTextProperty reverses
 * Caption, Hint and Text and undoes the escapes the setters added: doubled "[*]" in titles and
 * tips kept as typed. GetItemStrings wraps a combo box or a plain QPlainTextEdit in a TItemStrings
 * adapter that refills its entries.
 */
#include "localization/uProperties.h"

#include "localization/uLanguageError.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <functional>

namespace {

// Error messages use the object name, or the class name when the control has none.
QString NameOf(const QObject* Control) {
    return Control->objectName().isEmpty() ? QString::fromLatin1(Control->metaObject()->className())
                                           : Control->objectName();
}

[[noreturn]] void UnknownProperty(const QObject* Control, const QString& Name) {
    throw ELanguageError(
        QStringLiteral("Property \"%1\" does not exist in %2").arg(Name, NameOf(Control)));
}

[[noreturn]] void InvalidValue(const QObject* Control, const QString& Name, const QString& Value) {
    throw ELanguageError(QStringLiteral("Invalid value \"%1\" for property \"%2\" of %3")
                             .arg(Value, Name, NameOf(Control)));
}

// Trims first, so " 12 " gives 12, while "1.5" or "" give nothing.
std::optional<int> ToInt(const QString& Value) {
    bool Ok = false;
    const int Number = Value.trimmed().toInt(&Ok);
    return Ok ? std::optional<int>(Number) : std::nullopt;
}

// Letter case is ignored after trimming: "TRUE" gives true, and "yes" gives nothing.
std::optional<bool> ToBool(const QString& Value) {
    const QString Word = Value.trimmed().toLower();
    if (Word == QLatin1String("true") || Word == QLatin1String("1"))
        return true;
    if (Word == QLatin1String("false") || Word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// A page of a tab widget: its caption is the tab's text.
QTabWidget* TabOwner(QWidget* Page, int& Index) {
    // A QTabWidget keeps its pages inside a QStackedWidget, so the tab widget is the page's
    // grandparent. Index is -1 and the result is null for any other widget.
    auto* Stack = qobject_cast<QStackedWidget*>(Page->parentWidget());
    auto* Tabs = Stack ? qobject_cast<QTabWidget*>(Stack->parentWidget()) : nullptr;
    Index = Tabs ? Tabs->indexOf(Page) : -1;
    return Index >= 0 ? Tabs : nullptr;
}

// "[*]" in a title is Qt's mark for unsaved changes; doubled, it stands for itself.
QString LiteralTitle(const QString& Text) {
    // "Edit [*]" becomes "Edit [*][*]", so the title shows the brackets instead of Qt treating
    // them as the modified mark.
    return QString(Text).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

// Checks tab page first, then window, label, button and group box. Returns false for anything else
// so the caller can report the property as unknown.
bool SetCaption(QWidget* Widget, const QString& Value) {
    int Page = -1;
    if (auto* Tabs = TabOwner(Widget, Page)) {
        Tabs->setTabText(Page, Value);
    } else if (Widget->isWindow()) {
        Widget->setWindowTitle(LiteralTitle(Value));
    } else if (auto* Label = qobject_cast<QLabel*>(Widget)) {
        // A label takes text that looks like markup for rich text, pictures from files and
        // all.
        Label->setTextFormat(Qt::PlainText);
        Label->setText(Value);
    } else if (auto* Button = qobject_cast<QAbstractButton*>(Widget)) {
        Button->setText(Value);
    } else if (auto* Group = qobject_cast<QGroupBox*>(Widget)) {
        Group->setTitle(Value);
    } else {
        return false;
    }
    return true;
}

// Follows the same order as SetCaption, so each widget is read from the place SetCaption wrote to;
// the title's doubled marks are undone.
std::optional<QString> ReadCaption(const QWidget* Widget) {
    int Page = -1;
    if (auto* Tabs = TabOwner(const_cast<QWidget*>(Widget), Page))
        return Tabs->tabText(Page);
    if (Widget->isWindow())
        return QString(Widget->windowTitle())
            .replace(QLatin1String("[*][*]"), QLatin1String("[*]"));
    if (auto* Label = qobject_cast<const QLabel*>(Widget))
        return Label->text();
    if (auto* Button = qobject_cast<const QAbstractButton*>(Widget))
        return Button->text();
    if (auto* Group = qobject_cast<const QGroupBox*>(Widget))
        return Group->title();
    return std::nullopt;
}

// A non-editable combo selects the entry whose text matches; findText gives -1 when none does,
// which leaves nothing selected. Widgets with no text of their own fall back to their caption.
bool SetText(QWidget* Widget, const QString& Value) {
    if (auto* Combo = qobject_cast<QComboBox*>(Widget)) {
        if (Combo->isEditable())
            Combo->setEditText(Value);
        else
            Combo->setCurrentIndex(Combo->findText(Value));
    } else if (auto* Edit = qobject_cast<QLineEdit*>(Widget)) {
        Edit->setText(Value);
    } else if (auto* Plain = qobject_cast<QPlainTextEdit*>(Widget)) {
        Plain->setPlainText(Value);
    } else if (auto* Rich = qobject_cast<QTextEdit*>(Widget)) {
        Rich->setPlainText(Value);
    } else {
        return SetCaption(Widget, Value);
    }
    return true;
}

// Qt names its classes Q…, the program names its own T…: a property is a control's published
// one when a class of ours declares it, not when Qt's widget underneath has it.
bool DeclaredByOwnClass(const QMetaObject* Meta, int Index) {
    // Walks up to the first class whose name starts with 'Q'. Property indices below that class's
    // count belong to Qt. With no such base, every property counts as the program's own.
    const QMetaObject* QtBase = Meta;
    while (QtBase && QtBase->className()[0] != 'Q')
        QtBase = QtBase->superClass();
    return !QtBase || Index >= QtBase->propertyCount();
}

// A property our own controls publish (Q_PROPERTY), converted from text.
bool SetMetaProperty(QObject* Control, const QString& Name, const QString& Value) {
    const QMetaObject* Meta = Control->metaObject();
    const int Index = Meta->indexOfProperty(Name.toLatin1().constData());
    if (Index < 0 || !DeclaredByOwnClass(Meta, Index))
        return false;
    const QMetaProperty Property = Meta->property(Index);
    // A read-only property of our own is reported as missing, not as a bad value.
    if (!Property.isWritable())
        UnknownProperty(Control, Name);

    QVariant Converted;
    if (Property.isEnumType()) {
        bool Ok = false;
        // Accepts the enum's key names as declared, after trimming.
        const int Key = Property.enumerator().keysToValue(Value.trimmed().toLatin1(), &Ok);
        if (!Ok)
            InvalidValue(Control, Name, Value);
        Converted = Key;
    } else {
        // Strings are stored untrimmed and booleans go through ToBool, so "yes" is refused. Any
        // other type is converted from the trimmed text by QVariant, and a failed conversion
        // throws.
        switch (Property.metaType().id()) {
        case QMetaType::QString:
            Converted = Value;
            break;
        case QMetaType::Bool: {
            const auto Flag = ToBool(Value);
            if (!Flag)
                InvalidValue(Control, Name, Value);
            Converted = *Flag;
            break;
        }
        default: {
            QVariant Text(Value.trimmed());
            if (!Text.convert(Property.metaType()))
                InvalidValue(Control, Name, Value);
            Converted = Text;
        }
        }
    }
    // The write itself can still refuse the value, and that is reported as an invalid value.
    if (!Property.write(Control, Converted))
        InvalidValue(Control, Name, Value);
    return true;
}

// Does not own the combo; the adapter must not outlive it.
class TComboItems : public TItemStrings {
public:
    explicit TComboItems(QComboBox* Combo) : FCombo(Combo) {}
    void Clear() override { FCombo->clear(); }
    void Add(const QString& Text) override { FCombo->addItem(Text); }

private:
    QComboBox* FCombo;
};

class TPlainLines : public TItemStrings {
public:
    explicit TPlainLines(QPlainTextEdit* Edit) : FEdit(Edit) {}
    void Clear() override { FEdit->clear(); }
    void Add(const QString& Text) override { FEdit->appendPlainText(Text); }

private:
    QPlainTextEdit* FEdit;
};

// Where a hint that was escaped for Qt keeps the file's text.
constexpr char TypedHint[] = "kv720TypedHint";

} // namespace

// Text that mightBeRichText does not take for markup comes back unchanged. That lets the caller
// compare the result with the input to learn whether anything was escaped.
QString LiteralToolTip(const QString& Text) {
    // Qt decides on rich text exactly so; a text that would not be taken for it stays as is.
    if (!Qt::mightBeRichText(Text))
        return Text;
    // Kept to its lines, as a plain tip is, rather than wrapped as rich ones are.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(Text.toHtmlEscaped());
}

// A published property of our own wins over a built-in name of the same spelling. A non-widget
// without one is refused at once.
void SetPropertyByName(QObject* Control, const QString& Name, const QString& Value) {
    if (SetMetaProperty(Control, Name, Value))
        return;
    auto* Widget = qobject_cast<QWidget*>(Control);
    if (!Widget)
        UnknownProperty(Control, Name);

    // These helpers parse only when called. For ItemIndex, a control that is not a combo is
    // therefore reported as an unknown property before the value is checked.
    auto Number = [&] {
        const auto Parsed = ToInt(Value);
        if (!Parsed)
            InvalidValue(Control, Name, Value);
        return *Parsed;
    };
    auto Flag = [&] {
        const auto Parsed = ToBool(Value);
        if (!Parsed)
            InvalidValue(Control, Name, Value);
        return *Parsed;
    };

    if (Name == QLatin1String("Caption")) {
        if (!SetCaption(Widget, Value))
            UnknownProperty(Control, Name);
    } else if (Name == QLatin1String("Hint")) {
        const QString Tip = LiteralToolTip(Value);
        // The file's own text is kept beside a tip that had to be escaped.
        Widget->setProperty(TypedHint, Tip == Value ? QVariant() : QVariant(Value));
        Widget->setToolTip(Tip);
    } else if (Name == QLatin1String("Text")) {
        if (!SetText(Widget, Value))
            UnknownProperty(Control, Name);
    } else if (Name == QLatin1String("ItemIndex")) {
        auto* Combo = qobject_cast<QComboBox*>(Widget);
        if (!Combo)
            UnknownProperty(Control, Name);
        Combo->setCurrentIndex(Number());
    } else if (Name == QLatin1String("Visible")) {
        Widget->setVisible(Flag());
    } else if (Name == QLatin1String("Enabled")) {
        Widget->setEnabled(Flag());
    } else if (Name == QLatin1String("Left")) {
        // Left and Top keep the other coordinate; Width and Height keep the other dimension.
        Widget->move(Number(), Widget->y());
    } else if (Name == QLatin1String("Top")) {
        Widget->move(Widget->x(), Number());
    } else if (Name == QLatin1String("Width")) {
        Widget->resize(Number(), Widget->height());
    } else if (Name == QLatin1String("Height")) {
        Widget->resize(Widget->width(), Number());
    } else {
        UnknownProperty(Control, Name);
    }
}

std::optional<QString> ReadTextProperty(const QObject* Control, const QString& Name) {
    const auto* Widget = qobject_cast<const QWidget*>(Control);
    if (!Widget)
        return std::nullopt;
    if (Name == QLatin1String("Caption"))
        return ReadCaption(Widget);
    if (Name == QLatin1String("Hint")) {
        const QVariant Typed = Widget->property(TypedHint);
        // The stored text is trusted only while the tip still equals its escaped form. A tip
        // changed later by other code is returned as it is shown.
        if (Typed.isValid() && LiteralToolTip(Typed.toString()) == Widget->toolTip())
            return Typed.toString();
        return Widget->toolTip();
    }
    if (Name == QLatin1String("Text")) {
        if (auto* Combo = qobject_cast<const QComboBox*>(Widget))
            return Combo->currentText();
        if (auto* Edit = qobject_cast<const QLineEdit*>(Widget))
            return Edit->text();
        if (auto* Plain = qobject_cast<const QPlainTextEdit*>(Widget))
            return Plain->toPlainText();
        if (auto* Rich = qobject_cast<const QTextEdit*>(Widget))
            return Rich->toPlainText();
        return ReadCaption(Widget);
    }
    return std::nullopt;
}

// A combo gives its current index. Other controls need an "ItemIndex" property that converts to
// int, or they give nothing.
std::optional<int> ReadItemIndex(const QObject* Control) {
    if (const auto* Combo = qobject_cast<const QComboBox*>(Control))
        return Combo->currentIndex();
    const QVariant Own = Control->property("ItemIndex");
    if (Own.isValid() && Own.canConvert<int>())
        return Own.toInt();
    return std::nullopt;
}

// The caller owns the adapter, but not the control it wraps.
std::unique_ptr<TItemStrings> GetItemStrings(QObject* Control) {
    if (auto* Combo = qobject_cast<QComboBox*>(Control))
        return std::make_unique<TComboItems>(Combo);
    // A memo's lines are a list; an edit of the program's own kind (the terminal's log) is not.
    if (Control->metaObject() == &QPlainTextEdit::staticMetaObject)
        return std::make_unique<TPlainLines>(static_cast<QPlainTextEdit*>(Control));
    // Subclasses of QPlainTextEdit fail the exact meta-object match above and get null here, as do
    // all other controls.
    return nullptr;
}
