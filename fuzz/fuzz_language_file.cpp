// Arbitrary bytes as a language file: read by the XML reader, then loaded from a file and
// applied to a small tree of windows named as the program's. A refusal is the reader's or a
// property's ELanguageError; anything else that goes wrong is a finding.
#include "uFuzzApp.h"
#include "uFuzzCheck.h"
#include "uIntEdit.h"
#include "uLanguage.h"
#include "uLanguageError.h"
#include "uXmlTree.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

QWidget* MainWindow = nullptr;
QWidget* TerminalWindow = nullptr;
// Every object of the tree with its name: a file may rename them, each run starts afresh.
std::vector<std::pair<QPointer<QObject>, QString>> Names;
QString Scratch;
int Runs = 0;

template <typename T> T* Make(QWidget* Parent, const char* Name) {
    auto* Control = new T(Parent);
    Control->setObjectName(QString::fromLatin1(Name));
    return Control;
}

QComboBox* MakeList(QWidget* Parent, const char* Name, const QStringList& Items) {
    auto* Box = Make<QComboBox>(Parent, Name);
    Box->addItems(Items);
    Box->setCurrentIndex(0);
    return Box;
}

void BuildWindows() {
    MainWindow = new QWidget;
    MainWindow->setObjectName(QStringLiteral("fMain"));
    MainWindow->setFixedSize(676, 465); // as the program's main window

    auto* Communication = Make<QFrame>(MainWindow, "pCommunication");
    Make<QLabel>(Communication, "Label13")->setText(QStringLiteral("Sériový port:"));
    Make<QPushButton>(Communication, "Button2")->setText(QStringLiteral("Otevřít"));
    MakeList(Communication, "ComboBox1", {QStringLiteral("česky"), QStringLiteral("english")});

    auto* Settings = Make<QFrame>(MainWindow, "pSettings");
    Make<QLabel>(Settings, "lRezim")->setText(QStringLiteral("Režim:"));
    MakeList(Settings, "cbRezim", {QStringLiteral("Pasivní"), QStringLiteral("Aktivní")});
    MakeList(Settings, "cbKomunikacniRychlost", {QStringLiteral("9 600 Bd")})->setEditable(true);
    auto* Delay = Make<TIntEdit>(Settings, "ieTimeDelay");
    Delay->SetMaxValue(400000);
    Delay->SetMinValue(10);
    Delay->SetValue(1000);
    auto* Inner = Make<QFrame>(Settings, "pInner");
    auto* Deeper = Make<QFrame>(Inner, "pDeeper");
    Make<QLabel>(Deeper, "lDeep")->setText(QStringLiteral("hluboko"));
    Make<QToolButton>(Deeper, "sbArs485")->setText(QStringLiteral("RS485"));

    auto* Pages = Make<QTabWidget>(MainWindow, "PageControl1");
    auto* Page = Make<QWidget>(nullptr, "TabSheet1");
    Make<QLabel>(Page, "lLedPower10")->setText(QStringLiteral("PWR"));
    Pages->addTab(Page, QStringLiteral("v 1.0"));

    TerminalWindow = new QWidget(nullptr, Qt::Window);
    TerminalWindow->setObjectName(QStringLiteral("fTerminal"));
    TerminalWindow->resize(569, 435);
    auto* Client = Make<QFrame>(TerminalWindow, "pClient");
    Make<QTextEdit>(Client, "RichEdit1");
    Make<QPlainTextEdit>(Client, "Memo1")->setPlainText(QStringLiteral("one\ntwo"));
    auto* Bottom = Make<QFrame>(TerminalWindow, "pBottom");
    Make<QPushButton>(Bottom, "Button1")->setText(QStringLiteral("smazat"));
    Make<QPushButton>(Bottom, "bClose")->setText(QStringLiteral("Zavřít"));

    for (QWidget* Window : {MainWindow, TerminalWindow}) {
        Names.emplace_back(Window, Window->objectName());
        for (QObject* Child : Window->findChildren<QObject*>())
            Names.emplace_back(Child, Child->objectName());
    }
}

// Windows the file showed are hidden again, so nothing is painted between runs.
void Restore() {
    for (const auto& [Object, Name] : Names)
        if (Object)
            Object->setObjectName(Name);
    MainWindow->hide();
    TerminalWindow->hide();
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
    BuildWindows();
    Scratch = QDir::temp().filePath(
        QStringLiteral("kv720-fuzz-%1.lng.xml").arg(QCoreApplication::applicationPid()));
    std::atexit([] { QFile::remove(Scratch); });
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
        // The picker's entry, for a file that names a flag; it parses as the bytes did.
        if (Document->FindAttribute(QStringLiteral("flag"))) {
            TLanguageItem Item(Scratch);
            Require(Item.DisplayName() ==
                        ReadAttribute(Document.get(), QStringLiteral("name"), QStringLiteral("?")),
                    "the entry's name is not the document's");
            Item.FlagBitmap();
        }
    }

    Restore();
    if (++Runs % 64 == 0)
        QCoreApplication::processEvents();
    return 0;
}
