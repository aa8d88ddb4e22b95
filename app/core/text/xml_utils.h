#pragma once

#include <QString>

#include <stdexcept>
#include <vector>

// One node of a parsed document: an element with its qualified ("sparkle:version") and local
// ("version") names and its children, or a run of text.
struct XmlNode {
    enum class Type { Element, Text };
    Type type = Type::Element;
    QString qualifiedName;
    QString localName;
    QString text;  // text nodes only
    std::vector<XmlNode> children;

    // The element children named `qualifiedName`, the first one or null.
    const XmlNode *firstChild(const QString &qualifiedName) const;
    // The first descendant element (depth first, document order) with this name, or null.
    const XmlNode *firstDescendant(const QString &qualifiedName) const;
    const XmlNode *firstDescendantByLocalName(const QString &localName) const;
    // The concatenated text of every descendant text node.
    QString innerText() const;
};

// A parsed document: the root element.
struct XmlDocument {
    XmlNode root;

    // The first element of this qualified name in document order, the root included, or null.
    const XmlNode *firstElement(const QString &qualifiedName) const;
};

// A text that could not be parsed even after the repair.
class XmlFormatError : public std::runtime_error {
public:
    explicit XmlFormatError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// Parses XML that may be malformed: a strict parse first, then the same after a fixed sequence of
// textual repairs (unclosed children of known parents, CDATA markers, HTML entities, control
// characters, a missing root closer, unbalanced tags). A text with a document type is refused
// as it stands (readOutsideXml). Elements nest at most kMaxDepth deep. The unbalanced-tag repair scans
// the whole text for every tag name, so it balances only the first kMaxRepairedTagNames names (a
// real feed has a few dozen); a text with more keeps the others as they are.
class XmlUtils {
public:
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxRepairedTagNames = 64;

    // Throws XmlFormatError("Unable to parse XML response: ...") when even the repaired text fails.
    // With `keepUntilEndOf`, the tree holds the nodes up to the end of the first element of that
    // qualified name only; the whole text is still read, so what parses and what fails is the same.
    static XmlDocument parseXml(const QString &text, QStringView keepUntilEndOf = {});
    // The repaired text ("<root></root>" for an empty text).
    static QString sanitizeXml(const QString &text);

    // The repair steps.
    static QString ensureProperTagNesting(const QString &text);
    static QString fixCdataSections(const QString &text);
    static QString fixHtmlEntities(const QString &text);
    static QString removeInvalidXmlChars(const QString &text);
    static QString ensureRootElement(const QString &text);
    static QString fixMismatchedTags(const QString &text);
    static QString fixNestedTagRelationships(const QString &text);

    // A strict parse; throws XmlFormatError with the parser's message.
    static XmlDocument parseStrict(const QString &text, QStringView keepUntilEndOf = {});

    // Opening tags of `name` ("<name" then anything up to the next ">"), counted left to right
    // without overlap; and exact closing tags "</name>".
    static int countOpeningTags(const QString &text, const QString &name);
    static int countClosingTags(const QString &text, const QString &name);
};
