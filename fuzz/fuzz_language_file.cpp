// Arbitrary bytes as a language file: read by the XML reader, then loaded from a file and
// applied to the program's own main and terminal windows. A refusal is the reader's or a
// property's ELanguageError; anything else that goes wrong is a finding, and so is any file
// the program opens on the way besides the language file itself.
#include "fuzz/uFuzzApp.h"
#include "fuzz/uFuzzCheck.h"
#include "localization/uLanguage.h"
#include "localization/uLanguageError.h"
#include "localization/uLanguageFlags.h"
#include "ui/main/uMain.h"
#include "controls/uMessageBox.h"
#include "localization/uProperties.h"
#include "ui/terminal/uTerminal.h"
#include "localization/uXmlTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>

// --- Every file opened, seen from inside ---
//
// The program's own definitions of the C library's opening functions take the place of the
// library's for Qt and everything else loaded (no LD_PRELOAD needed); they note the path while
// a run is watched and hand over to the library's own.

namespace {

constexpr int MaxNoted = 8;
constexpr std::size_t MaxPath = 512;
std::atomic<bool> Watching{false};
std::atomic<int> NotedCount{0};
char Noted[MaxNoted][MaxPath];

void Note(const char* Path) {
    if (!Watching.load(std::memory_order_relaxed) || !Path)
        return;
    const int Slot = NotedCount.fetch_add(1);
    if (Slot < MaxNoted) {
        std::strncpy(Noted[Slot], Path, MaxPath - 1);
        Noted[Slot][MaxPath - 1] = '\0';
    }
}

template <typename T> T Next(const char* Name) {
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, Name));
}

mode_t ModeOf(int Flags, va_list Arguments) {
    return (Flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(Arguments, unsigned)) : 0;
}

} // namespace

extern "C" {

int open(const char* Path, int Flags, ...) {
    va_list Arguments;
    va_start(Arguments, Flags);
    const mode_t Mode = ModeOf(Flags, Arguments);
    va_end(Arguments);
    Note(Path);
    static const auto Real = Next<int (*)(const char*, int, ...)>("open");
    return Real(Path, Flags, Mode);
}

int open64(const char* Path, int Flags, ...) {
    va_list Arguments;
    va_start(Arguments, Flags);
    const mode_t Mode = ModeOf(Flags, Arguments);
    va_end(Arguments);
    Note(Path);
    static const auto Real = Next<int (*)(const char*, int, ...)>("open64");
    return Real(Path, Flags, Mode);
}

int openat(int Folder, const char* Path, int Flags, ...) {
    va_list Arguments;
    va_start(Arguments, Flags);
    const mode_t Mode = ModeOf(Flags, Arguments);
    va_end(Arguments);
    Note(Path);
    static const auto Real = Next<int (*)(int, const char*, int, ...)>("openat");
    return Real(Folder, Path, Flags, Mode);
}

int openat64(int Folder, const char* Path, int Flags, ...) {
    va_list Arguments;
    va_start(Arguments, Flags);
    const mode_t Mode = ModeOf(Flags, Arguments);
    va_end(Arguments);
    Note(Path);
    static const auto Real = Next<int (*)(int, const char*, int, ...)>("openat64");
    return Real(Folder, Path, Flags, Mode);
}

FILE* fopen(const char* Path, const char* Mode) {
    Note(Path);
    static const auto Real = Next<FILE* (*)(const char*, const char*)>("fopen");
    return Real(Path, Mode);
}

FILE* fopen64(const char* Path, const char* Mode) {
    Note(Path);
    static const auto Real = Next<FILE* (*)(const char*, const char*)>("fopen64");
    return Real(Path, Mode);
}

} // extern "C"

namespace {

// Files no language file chooses: the system's fonts, which a text in an unusual script may
// send fontconfig to, and the program itself, whose version the main window reads when shown.
bool OpenedOfItsOwn(const QString& Path) {
    if (QFileInfo(Path).canonicalFilePath() ==
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        return true;
    static const QStringList Folders{
        QStringLiteral("/usr/share/fonts/"),       QStringLiteral("/usr/local/share/fonts/"),
        QStringLiteral("/usr/share/fontconfig/"),  QStringLiteral("/etc/fonts/"),
        QStringLiteral("/var/cache/fontconfig/"),  QDir::homePath() + "/.cache/fontconfig/",
        QDir::homePath() + "/.local/share/fonts/", QDir::homePath() + "/.fonts/"};
    return std::any_of(Folders.begin(), Folders.end(),
                       [&](const QString& Folder) { return Path.startsWith(Folder); });
}

// Descriptors the process holds: one left open after a run is a file reached and kept.
int OpenDescriptors() {
    DIR* Folder = opendir("/proc/self/fd");
    if (!Folder)
        return -1;
    int Count = 0;
    while (readdir(Folder))
        ++Count;
    closedir(Folder);
    return Count;
}

TfMain* Main = nullptr;
TfTerminal* Terminal = nullptr;
// Every object of both windows with its name: no file may rename one.
std::vector<std::pair<QPointer<QObject>, QString>> Names;
QString Scratch;
int Runs = 0;

QList<QWidget*> Controls() {
    QList<QWidget*> All = Main->findChildren<QWidget*>();
    All += Terminal->findChildren<QWidget*>();
    All << Main << Terminal;
    return All;
}

QString Spaced(QString Text) {
    return Text.replace(QChar::Nbsp, QLatin1Char(' ')).simplified();
}

// What a user would see: labels laid out (pictures in rich text load then), and tool tips as
// Qt would render them.
void LookAtEverything() {
    for (QWidget* Control : Controls()) {
        if (auto* Label = qobject_cast<QLabel*>(Control)) {
            Label->sizeHint();
            if (Qt::mightBeRichText(Label->text()))
                Require(Label->textFormat() == Qt::PlainText, "a label shows markup");
        }
        const QString Tip = Control->toolTip();
        if (Tip.isEmpty() || !Qt::mightBeRichText(Tip))
            continue;
        QTextDocument Shown;
        Shown.setHtml(Tip);
        Shown.size();
        const auto Typed = ReadTextProperty(Control, QStringLiteral("Hint"));
        Require(Typed && Spaced(Shown.toPlainText()) == Spaced(*Typed),
                "a tool tip shows other than its text");
    }
}

// Windows the file showed are hidden again, so nothing is painted between runs.
void Restore() {
    Main->hide();
    Terminal->hide();
}

int Depth(const TXmlElement& Element) {
    int Deepest = 0;
    for (const auto& Child : Element.Children)
        Deepest = std::max(Deepest, Depth(*Child));
    return Deepest + 1;
}

// GetConstText's answer read from a document directly.
QString ConstFrom(const TXmlDocument& Document, const QString& Key, const QString& Default) {
    const TXmlElement* Const = Document->FirstChild(QStringLiteral("const"));
    return ReadAttribute(Const ? Const->FirstChild(Key) : nullptr, QStringLiteral("text"), Default);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzApplication();
    Lang = new TLanguage;
    Main = new TfMain;
    Terminal = new TfTerminal;
    SetMessageBoxHook([](const TMessage&, std::function<void()> Closed) { Closed(); });
    for (QObject* Window : {static_cast<QObject*>(Main), static_cast<QObject*>(Terminal)}) {
        Names.emplace_back(Window, Window->objectName());
        for (QObject* Child : Window->findChildren<QObject*>())
            Names.emplace_back(Child, Child->objectName());
    }
    Scratch = QDir::temp().filePath(
        QStringLiteral("kv720-fuzz-%1.lng.xml").arg(QCoreApplication::applicationPid()));
    std::atexit([] { QFile::remove(Scratch); });
    // What the first use of them opens (image plugins, fonts) is opened here, once.
    LoadFlag(QStringLiteral("CZ"));
    Main->grab();
    Terminal->grab();
    LookAtEverything();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QByteArray Content(reinterpret_cast<const char*>(Data), qsizetype(Size));

    TXmlDocument Document;
    try {
        Document = ParseXml(Content, QStringLiteral("fuzz"));
    } catch (const ELanguageError&) {
    }
    if (Document)
        Require(Depth(*Document) <= 256, "elements nested deeper than the reader allows");

    QFile File(Scratch);
    Require(File.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the scratch file");
    Require(File.write(Content) == Content.size(), "cannot write the scratch file");
    File.close();

    const int Descriptors = OpenDescriptors();
    NotedCount = 0;
    Watching = true;

    const QString Key = QStringLiteral("Chyba"), Default = QStringLiteral("<default>");
    const QString Before = Lang->GetConstText(Key, Default);
    bool Refused = false;
    try {
        Lang->LoadFromFile(Scratch);
    } catch (const EKV720Error&) {
        Refused = true;
    }
    if (!Document) {
        Require(Refused, "the file loads though its bytes do not parse");
        Require(Lang->GetConstText(Key, Default) == Before, "a file that fails changed the texts");
    } else {
        // A property error stops the forms, but the file is the language from then on.
        Require(Lang->GetConstText(Key, Default) == ConstFrom(Document, Key, Default),
                "the loaded file says other than its bytes");
        // The picker's entry, for a file that names a flag; it shares the loaded tree.
        if (Document->FindAttribute(QStringLiteral("flag"))) {
            TLanguageItem Item(Scratch);
            Require(Item.Document() == Lang->Document(), "the entry parsed the file again");
            Require(Item.DisplayName() ==
                        ReadAttribute(Document.get(), QStringLiteral("name"), QStringLiteral("?")),
                    "the entry's name is not the document's");
            Item.FlagBitmap();
        }
    }
    LookAtEverything();
    if (Runs % 256 == 0) {
        Main->grab();
        Terminal->grab();
    }

    Watching = false;
    const QByteArray Language = QFile::encodeName(Scratch);
    for (int Slot = 0; Slot < std::min<int>(NotedCount, MaxNoted); ++Slot) {
        if (Language == Noted[Slot] || OpenedOfItsOwn(QFile::decodeName(Noted[Slot])))
            continue;
        std::fprintf(stderr, "opened: %s\n", Noted[Slot]);
        Require(false, "a file besides the language file was opened");
    }
    Require(OpenDescriptors() == Descriptors, "a file was left open");
    for (const auto& [Object, Name] : Names)
        Require(!Object || Object->objectName() == Name, "a file renamed a control");

    Restore();
    if (++Runs % 64 == 0)
        QCoreApplication::processEvents();
    return 0;
}
