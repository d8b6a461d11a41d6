// Setting a control's property by the name a language file uses. The file format speaks of
// Caption, Hint, Text, ItemIndex, Visible, Enabled, Left, Top, Width and Height; any other
// name is a Qt property of exactly that name (our own controls declare theirs).
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QObject;

// Throws ELanguageError naming the property, or the property and the value.
void SetPropertyByName(QObject* Control, const QString& Name, const QString& Value);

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
