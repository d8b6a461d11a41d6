#include "uProperties.h"

#include "uLanguageError.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include <functional>

namespace {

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

std::optional<int> ToInt(const QString& Value) {
    bool Ok = false;
    const int Number = Value.trimmed().toInt(&Ok);
    return Ok ? std::optional<int>(Number) : std::nullopt;
}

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
    auto* Stack = qobject_cast<QStackedWidget*>(Page->parentWidget());
    auto* Tabs = Stack ? qobject_cast<QTabWidget*>(Stack->parentWidget()) : nullptr;
    Index = Tabs ? Tabs->indexOf(Page) : -1;
    return Index >= 0 ? Tabs : nullptr;
}

bool SetCaption(QWidget* Widget, const QString& Value) {
    int Page = -1;
    if (auto* Tabs = TabOwner(Widget, Page))
        Tabs->setTabText(Page, Value);
    else if (Widget->isWindow())
        Widget->setWindowTitle(Value);
    else if (auto* Label = qobject_cast<QLabel*>(Widget))
        Label->setText(Value);
    else if (auto* Button = qobject_cast<QAbstractButton*>(Widget))
        Button->setText(Value);
    else if (auto* Group = qobject_cast<QGroupBox*>(Widget))
        Group->setTitle(Value);
    else
        return false;
    return true;
}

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

// A property of the object's own meta-object (Q_PROPERTY), converted from text.
bool SetMetaProperty(QObject* Control, const QString& Name, const QString& Value) {
    const QMetaObject* Meta = Control->metaObject();
    const int Index = Meta->indexOfProperty(Name.toLatin1().constData());
    if (Index < 0)
        return false;
    const QMetaProperty Property = Meta->property(Index);
    if (!Property.isWritable())
        UnknownProperty(Control, Name);

    QVariant Converted;
    if (Property.isEnumType()) {
        bool Ok = false;
        const int Key = Property.enumerator().keysToValue(Value.trimmed().toLatin1(), &Ok);
        if (!Ok)
            InvalidValue(Control, Name, Value);
        Converted = Key;
    } else {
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
    if (!Property.write(Control, Converted))
        InvalidValue(Control, Name, Value);
    return true;
}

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

} // namespace

void SetPropertyByName(QObject* Control, const QString& Name, const QString& Value) {
    if (SetMetaProperty(Control, Name, Value))
        return;
    auto* Widget = qobject_cast<QWidget*>(Control);
    if (!Widget)
        UnknownProperty(Control, Name);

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
        Widget->setToolTip(Value);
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

std::optional<int> ReadItemIndex(const QObject* Control) {
    if (const auto* Combo = qobject_cast<const QComboBox*>(Control))
        return Combo->currentIndex();
    const QVariant Own = Control->property("ItemIndex");
    if (Own.isValid() && Own.canConvert<int>())
        return Own.toInt();
    return std::nullopt;
}

std::unique_ptr<TItemStrings> GetItemStrings(QObject* Control) {
    if (auto* Combo = qobject_cast<QComboBox*>(Control))
        return std::make_unique<TComboItems>(Combo);
    if (auto* Plain = qobject_cast<QPlainTextEdit*>(Control))
        return std::make_unique<TPlainLines>(Plain);
    return nullptr;
}
