// Language files: the manager that lists them, applies one to the program's windows and
// answers message texts by key, and the entries that stand for single files.
//
// A language file's elements address controls through the parent–child tree of the
// widgets: <fMain><pSettings><lRezim Caption="..."/></pSettings></fMain>. Attributes are
// applied in document order, after the element's <items>.
#pragma once

#include "localization/uXmlTree.h"

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QObject;
class QWidget;

// The text of Element's attribute Name, or Default when there is no element or no attribute.
QString ReadAttribute(const TXmlElement* Element, const QString& Name, const QString& Default);

// Start-up asks for each file three times (the manager's entry, the picker's entry, the
// start-up language): the file is read each time, but bytes that have not changed are parsed
// once and all share one tree, and a refusal is given again without parsing again.
// Throws ELanguageError.
TXmlDocument ReadLanguageDocument(const QString& FileName);

class TLanguageItem {
public:
    // Reads the file at once; throws ELanguageError when it cannot be read or parsed.
    explicit TLanguageItem(const QString& FileName);
    virtual ~TLanguageItem();

    QString DisplayName() const;
    // The language's flag, or null when it has none; owned by the entry.
    const QPixmap* FlagBitmap();
    // Shared with every other holder of the same unchanged file.
    const TXmlDocument& Document() const { return FDocument; }

private:
    TXmlDocument FDocument;
    std::optional<QPixmap> FFlagBitmap;
};

// File names found in a folder, each with the entry built for it (owned by the list).
class TLanguageList {
public:
    int Count() const { return static_cast<int>(FNames.size()); }
    QString Name(int Index) const { return FNames.at(static_cast<std::size_t>(Index)); }
    // Null when the entry could not be built.
    TLanguageItem* Item(int Index) const {
        return FItems.at(static_cast<std::size_t>(Index)).get();
    }
    int IndexOf(const QString& Name) const;

private:
    friend class TLanguage;
    std::vector<QString> FNames;
    std::vector<std::unique_ptr<TLanguageItem>> FItems;
};

class TLanguage {
public:
    TLanguage();
    virtual ~TLanguage();
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

    // Lists the files matching Mask (the program's folder unless Mask has a folder) and
    // builds an entry for each; throws the reader's error for a file that does not parse.
    void FindLanguages(const QString& Mask);
    const TLanguageList& Languages() const { return FLanguages; }

    // "\name" is the program's folder. Throws ELanguageError; a property error leaves the
    // new language current with everything before it applied.
    void LoadFromFile(const QString& FileName);

    // The current language's texts for a window made after it was loaded: what the load gave
    // the windows there were then (up to a property error, which is thrown again).
    void ApplyToWindow(QWidget* Window);

    QString GetConstText(const QString& Key, const QString& Default) const;
    // The current language's document; empty before the first load.
    const TXmlDocument& Document() const { return FDocument; }

private:
    void ApplyForms(const TXmlElement& Forms);
    void ApplyToControl(QObject* Control, const TXmlElement* Element);
    void ApplyItems(QObject* Control, const TXmlElement& Element);

    TXmlDocument FDocument;
    // The window element the last load stopped at; none when it went through.
    const TXmlElement* FStoppedAt = nullptr;
    TLanguageList FLanguages;
};

// The program's one language manager: created before any window, destroyed after the
// event loop.
extern TLanguage* Lang;

// The program's folder, ending in a separator.
QString ProgramFolder();

// Adds the names of the entries that match Mask to List (emptied first, when given);
// returns how many, or -1 after an error.
int ListFiles(QStringList* List, const QString& Mask);

// Parent's own child control called Name (letter case counts); grandchildren are not
// searched, but containers Qt inserts on its own are seen through.
QObject* FindChildControl(QObject* Parent, const QString& Name);
