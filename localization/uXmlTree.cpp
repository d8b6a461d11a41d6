#include "uXmlTree.h"

#include "uLanguageError.h"

#include <QFile>
#include <QXmlStreamReader>

#include <vector>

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

[[noreturn]] void Fail(const QString& SourceName, const QXmlStreamReader& Reader) {
    throw ELanguageError(QStringLiteral("%1: %2 (line %3, column %4)")
                             .arg(SourceName, Reader.errorString())
                             .arg(Reader.lineNumber())
                             .arg(Reader.columnNumber()));
}

} // namespace

TXmlDocument ParseXml(const QByteArray& Content, const QString& SourceName) {
    // The reader decodes the encoding the declaration names and bounds entity expansion.
    QXmlStreamReader Reader(Content);
    Reader.setNamespaceProcessing(false); // names are matched exactly as written
    std::shared_ptr<TXmlElement> Root;
    std::vector<TXmlElement*> Open;

    while (!Reader.atEnd()) {
        switch (Reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (static_cast<int>(Open.size()) >= MaxDepth)
                Reader.raiseError(QStringLiteral("elements nested too deeply"));
            auto Element = std::make_shared<TXmlElement>();
            Element->Name = Reader.qualifiedName().toString();
            for (const QXmlStreamAttribute& Attribute : Reader.attributes())
                Element->Attributes.append(
                    {Attribute.qualifiedName().toString(), Attribute.value().toString()});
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
    if (Reader.hasError())
        Fail(SourceName, Reader);
    if (!Root) {
        Reader.raiseError(QStringLiteral("the document has no element"));
        Fail(SourceName, Reader);
    }
    return Root;
}

TXmlDocument ParseXmlFile(const QString& FileName) {
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw ELanguageError(QStringLiteral("%1: %2").arg(FileName, File.errorString()));
    return ParseXml(File.readAll(), FileName);
}
