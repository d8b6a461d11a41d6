// A small, read-only XML element tree: element names and attributes in document order.
// Text, comments and processing instructions are not kept.
//
// The files come from anywhere, so the reader keeps them inside themselves and small: nothing
// but the file is ever opened; entity and attribute-list declarations are refused, so the
// tree holds no more text than the file; a file over 4 MiB, a tag, comment or text over
// 16 KiB, and a tree costing more than a few times the file's size are refused as they are
// met, before they cost much time or memory.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

struct TXmlElement {
    QString Name;
    QList<QPair<QString, QString>> Attributes; // in document order
    QList<std::shared_ptr<const TXmlElement>> Children;

    const TXmlElement* FirstChild(const QString& ChildName) const;
    const QString* FindAttribute(const QString& AttributeName) const;
};

// The parsed document is shared: whoever holds the handle keeps the whole tree alive.
using TXmlDocument = std::shared_ptr<const TXmlElement>; // the document element

// The largest file the reader takes; language files are a few kilobytes.
constexpr qsizetype MaxXmlFileSize = 4 * 1024 * 1024;

// The bytes of a regular file, read without waiting on anything else that carries a file's
// name (a pipe, a device); throws ELanguageError naming the file and the reason.
QByteArray ReadXmlFile(const QString& FileName);

// Parses a file whole; throws ELanguageError with the reader's reason and line.
TXmlDocument ParseXmlFile(const QString& FileName);
TXmlDocument ParseXml(const QByteArray& Content, const QString& SourceName);
