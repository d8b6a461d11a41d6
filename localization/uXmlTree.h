// A small, read-only XML element tree: element names and attributes in document order.
// Text, comments and processing instructions are not kept.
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

// Parses a file whole; throws ELanguageError with the reader's reason and line.
TXmlDocument ParseXmlFile(const QString& FileName);
TXmlDocument ParseXml(const QByteArray& Content, const QString& SourceName);
