// Setting a control's property by the name a language file uses. A file may set the
// properties its format names (Caption, Hint, Text, ItemIndex, Visible, Enabled, Left, Top,
// Width and Height) and the properties the program's own controls declare (ShowName,
// MinValue, ...). Qt's own properties (styleSheet, font, windowIcon, ...) are none of a
// file's business: they are refused as missing, so nothing in a file can make the program
// load another file. Texts show as typed, markup and all.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QObject;

// Throws ELanguageError naming the property, or the property and the value.
void SetPropertyByName(QObject* Control, const QString& Name, const QString& Value);

// The text a file's Caption, Hint or Text gives for what the control shows now: the text as
// the file had it, not as it was handed to Qt. Nothing for other names, or for a control
// without such a text.
std::optional<QString> ReadTextProperty(const QObject* Control, const QString& Name);

// A tool tip that shows Text exactly as typed (Qt takes a tip that looks like markup for
// rich text).
QString LiteralToolTip(const QString& Text);

// The selected position of a control that has one (-1 for none); nothing otherwise.
std::optional<int> ReadItemIndex(const QObject* Control);

// The entry list of a control that holds one: combo boxes and plain multi-line edits.
class TItemStrings {
public:
    virtual ~TItemStrings() = default;
    virtual void Clear() = 0;
    virtual void Add(const QString& Text) = 0;
};

std::unique_ptr<TItemStrings> GetItemStrings(QObject* Control);
