#include "localization/uXmlTree.h"

#include "localization/uLanguageError.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const TXmlElement* TXmlElement::FirstChild(const QString& ChildName) const {
    for (const auto& Child : Children)
        if (Child->Name == ChildName)
            return Child.get();
    return nullptr;
}

const QString* TXmlElement::FindAttribute(const QString& AttributeName) const {
    for (const auto& Attribute : Attributes)
        if (Attribute.first == AttributeName)
            return &Attribute.second;
    return nullptr;
}

namespace {

// Deep enough for any sensible file, shallow enough that a hostile one cannot exhaust
// the stack of the code that walks the tree.
constexpr int MaxDepth = 256;

// A tree may cost a few times the bytes it is read from, and a little more for small files:
// a real language file is a few hundred elements and stays far below either.
constexpr qsizetype TreeBytesPerFileByte = 4;
constexpr qsizetype TreeAllowance = 1024 * 1024;

// The heap a tree's parts take, the allocator's own share included (roughly).
constexpr qsizetype BlockOverhead = 32;
constexpr qsizetype ElementCost =
    qsizetype(sizeof(TXmlElement) + sizeof(std::shared_ptr<const TXmlElement>)) + 2 * BlockOverhead;
constexpr qsizetype AttributeCost = sizeof(QPair<QString, QString>);

qsizetype StringCost(const QString& Text) {
    return Text.isEmpty() ? 0 : 2 * Text.size() + BlockOverhead;
}

// Names repeat ("item", "Caption"): the whole tree shares one copy of each.
class TNames {
public:
    QString Take(QStringView Name, qsizetype& Cost) {
        QString Text = Name.toString();
        if (const auto Found = FNames.constFind(Text); Found != FNames.cend())
            return *Found;
        Cost += StringCost(Text) + BlockOverhead;
        FNames.insert(Text);
        return Text;
    }

private:
    QSet<QString> FNames;
};

// The file handed to the reader a block at a time, but never more than MaxPiece bytes for one
// token: the reader checks each attribute of a tag against all the others before it returns
// the tag, which takes time growing with the square of their number. No tag, comment or text
// of a language file comes near the bound.
class TPieceInput : public QIODevice {
public:
    static constexpr qint64 MaxPiece = 16 * 1024;

    explicit TPieceInput(const QByteArray& Content) : FContent(Content) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // The reader returned a token: the next one may have a piece of its own.
    void TokenRead() { FPieceStart = FAt; }
    bool CutShort() const { return FCutShort; }

protected:
    qint64 readData(char* Data, qint64 MaxSize) override {
        const qint64 Count =
            std::min({MaxSize, qint64(FContent.size()) - FAt, FPieceStart + MaxPiece - FAt});
        if (Count <= 0) {
            FCutShort = FAt < FContent.size();
            return 0;
        }
        std::memcpy(Data, FContent.constData() + FAt, std::size_t(Count));
        FAt += Count;
        return Count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray FContent;
    qint64 FAt = 0;
    qint64 FPieceStart = 0;
    bool FCutShort = false;
};

[[noreturn]] void Fail(const QString& SourceName, const QXmlStreamReader& Reader) {
    throw ELanguageError(QStringLiteral("%1: %2 (line %3, column %4)")
                             .arg(SourceName, Reader.errorString())
                             .arg(Reader.lineNumber())
                             .arg(Reader.columnNumber()));
}

[[noreturn]] void FailFile(const QString& FileName, const QString& Reason) {
    throw ELanguageError(QStringLiteral("%1: %2").arg(FileName, Reason));
}

QString TooLarge() {
    return QStringLiteral("larger than the %1 MiB a language file may have")
        .arg(MaxXmlFileSize / (1024 * 1024));
}

} // namespace

TXmlDocument ParseXml(const QByteArray& Content, const QString& SourceName) {
    if (Content.size() > MaxXmlFileSize)
        FailFile(SourceName, TooLarge());
    // The reader decodes the encoding the declaration names; it never opens a DTD or an
    // external entity.
    TPieceInput Input(Content);
    QXmlStreamReader Reader(&Input);
    Reader.setNamespaceProcessing(false); // names are matched exactly as written
    std::shared_ptr<TXmlElement> Root;
    std::vector<TXmlElement*> Open;
    TNames Names;
    const qsizetype Budget = TreeAllowance + TreeBytesPerFileByte * Content.size();
    qsizetype Cost = 0;

    while (!Reader.atEnd()) {
        const QXmlStreamReader::TokenType Token = Reader.readNext();
        Input.TokenRead();
        switch (Token) {
        case QXmlStreamReader::DTD:
            // Declarations come before any use of them, so refused here no entity ever
            // expands, however often the file names it, and no attribute list is ever added
            // to an element (the reader would look through every one for every element).
            if (!Reader.entityDeclarations().isEmpty() ||
                Reader.text().contains(QLatin1String("<!ATTLIST")))
                Reader.raiseError(QStringLiteral(
                    "entity and attribute-list declarations are not allowed in a language file"));
            break;
        case QXmlStreamReader::StartElement: {
            if (static_cast<int>(Open.size()) >= MaxDepth)
                Reader.raiseError(QStringLiteral("elements nested too deeply"));
            auto Element = std::make_shared<TXmlElement>();
            Cost += ElementCost;
            Element->Name = Names.Take(Reader.qualifiedName(), Cost);
            const QXmlStreamAttributes Attributes = Reader.attributes();
            Element->Attributes.reserve(Attributes.size());
            for (const QXmlStreamAttribute& Attribute : Attributes) {
                QString Value = Attribute.value().toString();
                Cost += AttributeCost + StringCost(Value);
                Element->Attributes.append(
                    {Names.Take(Attribute.qualifiedName(), Cost), std::move(Value)});
            }
            if (Cost > Budget)
                Reader.raiseError(QStringLiteral("more elements and attributes than a language "
                                                 "file of this size can hold"));
            TXmlElement* Raw = Element.get();
            if (Open.empty())
                Root = std::move(Element);
            else
                Open.back()->Children.append(std::move(Element));
            Open.push_back(Raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            Open.pop_back();
            break;
        default:
            break;
        }
    }
    if (Input.CutShort() && Reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        Reader.raiseError(
            QStringLiteral("a tag, comment or text longer than the %1 KiB a language file has")
                .arg(TPieceInput::MaxPiece / 1024));
    if (Reader.hasError())
        Fail(SourceName, Reader);
    if (!Root) {
        Reader.raiseError(QStringLiteral("the document has no element"));
        Fail(SourceName, Reader);
    }
    return Root;
}

QByteArray ReadXmlFile(const QString& FileName) {
    // A pipe would keep the program waiting for a writer, a device reading without end: only
    // regular files are opened at all.
    const QFileInfo Info(FileName);
    if (Info.exists() && !Info.isFile())
        FailFile(FileName, QStringLiteral("not a regular file"));
    QFile File;
#ifdef Q_OS_UNIX
    // Opened without waiting, and looked at again once open: the name may have changed hands
    // since.
    const int Handle = ::open(QFile::encodeName(FileName).constData(),
                              O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (Handle < 0)
        FailFile(FileName, qt_error_string(errno));
    struct stat Status {};
    if (::fstat(Handle, &Status) != 0 || !S_ISREG(Status.st_mode)) {
        ::close(Handle);
        FailFile(FileName, QStringLiteral("not a regular file"));
    }
    if (!File.open(Handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(Handle);
        FailFile(FileName, File.errorString());
    }
#else
    File.setFileName(FileName);
    if (!File.open(QIODevice::ReadOnly))
        FailFile(FileName, File.errorString());
#endif
    const qint64 Size = File.size();
    if (Size > MaxXmlFileSize)
        FailFile(FileName, TooLarge());
    QByteArray Content = File.read(Size);
    if (File.error() != QFileDevice::NoError)
        FailFile(FileName, File.errorString());
    return Content;
}

TXmlDocument ParseXmlFile(const QString& FileName) {
    return ParseXml(ReadXmlFile(FileName), FileName);
}
