#pragma once

// The one reading of XML that comes from outside (the update feed, the parts of an office
// document): a document type is refused. The internal entities it declares would be expanded at
// every reference, so a few kilobytes could stand for gigabytes of text, and its external ones
// name files and addresses. Every reader of outside XML takes its tokens through readOutsideXml,
// so all of them refuse alike, before any reference to a declared entity is read.
#include <QString>
#include <QXmlStreamReader>

// The reader's error once it has refused a document type.
inline QString xmlDocumentTypeRefusal() { return QStringLiteral("a document type declaration is not accepted"); }

// The reader's next token. A document type ends the read where it stands: the reader's error is
// set to xmlDocumentTypeRefusal() and the token is Invalid, as at any other error.
inline QXmlStreamReader::TokenType readOutsideXml(QXmlStreamReader &reader) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token != QXmlStreamReader::DTD) return token;
    reader.raiseError(xmlDocumentTypeRefusal());
    return QXmlStreamReader::Invalid;
}
