/*
 * Loads translation files and applies them to the program's windows. ReadLanguageDocument parses
 * an XML file and caches it by absolute path and content hash, so readers of an unchanged file
 * share one tree, and a file that failed to parse fails again without a new parse. TLanguage lists
 * files by mask into entries and loads one as its document. It then walks the document's "forms"
 * sections, setting attributes as properties on top-level windows and their child controls matched
 * by object name, and refilling item lists where an "items" element is given. ApplyToWindow gives
 * the same treatment to a single window later.
 */
#include "localization/uLanguage.h"

#include "localization/uLanguageError.h"
#include "localization/uLanguageFlags.h"
#include "localization/uProperties.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QWidget>

TLanguage* Lang = nullptr;

// A null element or a missing attribute both give Default.
QString ReadAttribute(const TXmlElement* Element, const QString& Name, const QString& Default) {
    if (!Element)
        return Default;
    const QString* Value = Element->FindAttribute(Name);
    return Value ? *Value : Default;
}

// --- Documents ---

namespace {

struct TParsedFile {
    // SHA-256 of the file's bytes: any change of content forces a new parse.
    QByteArray Digest;
    // Weak, so the cache never keeps a tree alive by itself.
    std::weak_ptr<const TXmlElement> Document;
    QString Refusal; // the error, when these bytes did not parse
};

} // namespace

TXmlDocument ReadLanguageDocument(const QString& FileName) {
    // Only a weak handle is kept here: the tree lives as long as an entry or the manager holds
    // it, and no longer.
    static QHash<QString, TParsedFile> Files;
    const QByteArray Content = ReadXmlFile(FileName);
    const QByteArray Digest = QCryptographicHash::hash(Content, QCryptographicHash::Sha256);
    // Keyed by absolute path, so relative and absolute names of one file share an entry.
    TParsedFile& File = Files[QFileInfo(FileName).absoluteFilePath()];
    // Same bytes as last time: a remembered refusal is thrown again, and a tree still held
    // elsewhere is returned. A tree already freed is parsed again.
    if (File.Digest == Digest) {
        if (!File.Refusal.isEmpty())
            throw ELanguageError(File.Refusal);
        if (TXmlDocument Document = File.Document.lock())
            return Document;
    }
    // Reset before parsing, so a failure leaves only this digest and its refusal.
    File = TParsedFile{Digest, {}, {}};
    try {
        TXmlDocument Document = ParseXml(Content, FileName);
        File.Document = Document;
        return Document;
    } catch (const ELanguageError& Error) {
        File.Refusal = Error.Message();
        throw;
    }
}

// --- Language entries ---

TLanguageItem::TLanguageItem(const QString& FileName) : FDocument(ReadLanguageDocument(FileName)) {}

TLanguageItem::~TLanguageItem() = default;

QString TLanguageItem::DisplayName() const {
    return ReadAttribute(FDocument.get(), QStringLiteral("name"), QStringLiteral("?"));
}

const QPixmap* TLanguageItem::FlagBitmap() {
    if (FFlagBitmap)
        return &*FFlagBitmap;
    // A failure is not remembered: the next call looks again.
    QPixmap Flag =
        LoadFlag(ReadAttribute(FDocument.get(), QStringLiteral("flag"), QStringLiteral("?")));
    if (Flag.isNull())
        return nullptr;
    // Kept only after a successful load, and returned directly from then on.
    FFlagBitmap = std::move(Flag);
    return &*FFlagBitmap;
}

// Exact name comparison; -1 when no entry has the name.
int TLanguageList::IndexOf(const QString& Name) const {
    for (int Index = 0; Index < Count(); ++Index)
        if (FNames[static_cast<std::size_t>(Index)] == Name)
            return Index;
    return -1;
}

// --- Files ---

QString ProgramFolder() {
    QString Folder = QCoreApplication::applicationDirPath();
    if (!Folder.endsWith(QLatin1Char('/')))
        Folder += QLatin1Char('/');
    return Folder;
}

namespace {

// Name against the file part of a mask: '*' stands for any run of characters, '?' for one;
// letter case does not count, as with QDir's name filters. (QDir would compile a regular
// expression for the mask, which costs the program half a megabyte at start.)
bool MatchesMask(QStringView Name, QStringView Mask) {
    // Star is the last '*' seen in the mask and StarAt where in Name it began. On a mismatch the
    // star takes one more character and matching resumes after it.
    qsizetype N = 0, M = 0, Star = -1, StarAt = 0;
    while (N < Name.size()) {
        if (M < Mask.size() && Mask[M] == QLatin1Char('*')) {
            Star = M++;
            StarAt = N;
        } else if (M < Mask.size() && (Mask[M] == QLatin1Char('?') ||
                                       Mask[M].toCaseFolded() == Name[N].toCaseFolded())) {
            ++M;
            ++N;
        } else if (Star >= 0) {
            // Example: "de.lng" against "*.lng". The star first takes nothing, 'd' fails against
            // '.', so the star takes "d", then "de", after which ".lng" matches to the end.
            M = Star + 1;
            N = ++StarAt;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest.
    while (M < Mask.size() && Mask[M] == QLatin1Char('*'))
        ++M;
    return M == Mask.size();
}

// A mask that names its own folder (an absolute path, or a drive on Windows) is kept.
QString MaskPath(const QString& Mask) {
    // Any ':' is taken as a drive's colon, so a mask that has one keeps its own path.
    if (QDir::isAbsolutePath(Mask) || Mask.contains(QLatin1Char(':')))
        return Mask;
    // Other masks are taken as relative to the program's folder.
    return ProgramFolder() + Mask;
}

} // namespace

int ListFiles(QStringList* List, const QString& Mask) {
    // Cleared first, so on failure the caller gets an empty list together with -1.
    if (List)
        List->clear();
    try {
        const QFileInfo Path(MaskPath(Mask));
        const QDir Folder = Path.dir();
        // A missing folder gives -1, while an existing folder with no match gives 0.
        if (!Folder.exists())
            return -1;
        // Hidden and system files are included, in the order the system gives them.
        QStringList Names = Folder.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        const QString Pattern = Path.fileName();
        Names.removeIf([&](const QString& Name) { return !MatchesMask(Name, Pattern); });
        if (List)
            *List = Names;
        return static_cast<int>(Names.size());
    } catch (...) {
        return -1;
    }
}

QObject* FindChildControl(QObject* Parent, const QString& Name) {
    if (!Parent)
        return nullptr;
    for (QObject* Child : Parent->children()) {
        auto* Widget = qobject_cast<QWidget*>(Child);
        // Separate windows are skipped; only controls inside this one are searched.
        if (!Widget || Widget->isWindow())
            continue;
        if (Widget->objectName() == Name)
            return Widget;
        // Qt's own inner containers (a tab widget's stack, a scroll area's viewport) are not
        // controls of ours: look through them.
        if (Widget->objectName().startsWith(QLatin1String("qt_")))
            if (QObject* Found = FindChildControl(Widget, Name))
                return Found;
    }
    return nullptr;
}

// --- The manager ---

TLanguage::TLanguage() = default;
TLanguage::~TLanguage() = default;

void TLanguage::FindLanguages(const QString& Mask) {
    // Both vectors are rebuilt together, so an index in FNames and in FItems refers to the same
    // file.
    FLanguages.FNames.clear();
    FLanguages.FItems.clear();

    QStringList Names;
    ListFiles(&Names, Mask);
    const QDir Folder = QFileInfo(MaskPath(Mask)).dir();
    for (const QString& Name : Names) {
        FLanguages.FNames.push_back(Name);
        // Empty slots first, so both vectors have their full length even when a later entry's
        // construction throws.
        FLanguages.FItems.emplace_back();
    }
    // Entries are built in list order; the first failure leaves the rest without one.
    for (std::size_t Index = 0; Index < FLanguages.FNames.size(); ++Index)
        FLanguages.FItems[Index] =
            std::make_unique<TLanguageItem>(Folder.filePath(FLanguages.FNames[Index]));
}

void TLanguage::LoadFromFile(const QString& FileName) {
    QString Path = FileName;
    // A leading backslash means a path relative to the program's folder.
    if (Path.startsWith(QLatin1Char('\\')))
        Path = ProgramFolder() + Path.mid(1);

    if (!QFileInfo(Path).isFile())
        throw ELanguageError(QStringLiteral("Soubor s překladem:\"%1\" nenalezen!").arg(Path));

    // Read before anything changes, so a missing or unparsable file leaves the current document in
    // place.
    TXmlDocument Document = ReadLanguageDocument(Path);
    // Reset so that ApplyToWindow can walk every form until ApplyForms marks where it stops.
    FStoppedAt = nullptr;
    FDocument = std::move(Document);
    for (const auto& Section : FDocument->Children)
        if (Section->Name == QLatin1String("forms"))
            ApplyForms(*Section);
}

void TLanguage::ApplyForms(const TXmlElement& Forms) {
    const QWidgetList Windows = QApplication::topLevelWidgets();
    for (const auto& Element : Forms.Children) {
        // If applying throws partway, FStoppedAt stays on this form, and ApplyToWindow later
        // applies forms only up to it.
        FStoppedAt = Element.get();
        for (QWidget* Window : Windows) {
            if (Window->objectName() == Element->Name) {
                ApplyToControl(Window, Element.get());
                // Only the first window with that name gets the form.
                break;
            }
        }
    }
    FStoppedAt = nullptr;
}

void TLanguage::ApplyToWindow(QWidget* Window) {
    if (!FDocument || !Window)
        return;
    for (const auto& Section : FDocument->Children) {
        if (Section->Name != QLatin1String("forms"))
            continue;
        for (const auto& Element : Section->Children) {
            if (Element->Name == Window->objectName())
                ApplyToControl(Window, Element.get());
            // Checked after applying, so the form where the walk stopped is still applied.
            if (Element.get() == FStoppedAt)
                return;
        }
    }
}

void TLanguage::ApplyToControl(QObject* Control, const TXmlElement* Element) {
    if (!Control || !Element)
        return;
    // Items first, then attributes as properties, then child elements matched to child controls by
    // name; a child without a control gets null and is skipped.
    ApplyItems(Control, *Element);
    for (const auto& [Name, Value] : Element->Attributes)
        SetPropertyByName(Control, Name, Value);
    // Only widgets are searched for child controls.
    if (qobject_cast<QWidget*>(Control))
        for (const auto& Child : Element->Children)
            ApplyToControl(FindChildControl(Control, Child->Name), Child.get());
}

void TLanguage::ApplyItems(QObject* Control, const TXmlElement& Element) {
    const TXmlElement* Items = Element.FirstChild(QStringLiteral("items"));
    if (!Items)
        return;
    try {
        const auto Strings = GetItemStrings(Control);
        if (!Strings)
            return;
        // The selection is read before clearing and set back after, so refilling keeps the same
        // index; -1 when none could be read.
        const int Selected = ReadItemIndex(Control).value_or(-1);
        Strings->Clear();
        for (const auto& Item : Items->Children)
            if (Item->Name == QLatin1String("item"))
                Strings->Add(ReadAttribute(Item.get(), QStringLiteral("value"),
                                           QStringLiteral("<Error In Lng File>")));
        try {
            // A control that cannot take this property keeps its new items unselected as they are.
            SetPropertyByName(Control, QStringLiteral("ItemIndex"), QString::number(Selected));
        } catch (...) {
        }
    } catch (...) {
        // A list that cannot be refilled keeps what it got; the file goes on.
    }
}

QString TLanguage::GetConstText(const QString& Key, const QString& Default) const {
    if (!FDocument)
        return Default;
    // Looks up the Key element under "const" and its "text" attribute; any step that is missing
    // gives Default.
    const TXmlElement* Const = FDocument->FirstChild(QStringLiteral("const"));
    if (!Const)
        return Default;
    return ReadAttribute(Const->FirstChild(Key), QStringLiteral("text"), Default);
}
