/*
 * Parses XML into a tree of nodes and, when the text is malformed, repairs it and tries once more.
 * parseXml drives this: parseStrict reads the text as it stands, and only after a failure does the
 * text pass through ensureProperTagNesting and sanitizeXml to a second strict read. The repairs
 * work on plain strings, mostly by counting opening and closing tags and adding or removing
 * closers, so they have no tree to rely on. Lookups on the finished tree return pointers into it,
 * which are valid only while that tree lives unchanged.
 */
#include "core/text/xml_utils.h"

#include "core/text/xml_outside_text.h"
#include "runtime/logger.h"

#include <QXmlStreamReader>

#include <utility>

namespace {

struct ParentChildren {
    const char *parent;
    std::vector<const char *> children;
};

// The inner lists stand before session_summary, so closers for point and item are placed before
// the closers of the lists themselves are counted. Changing the row order changes where closers
// land.
const std::vector<ParentChildren> &nestingTable() {
    static const std::vector<ParentChildren> table{
        {"key_points", {"point"}},
        {"action_items", {"item"}},
        {"session_summary", {"title", "summary", "key_points", "action_items"}},
    };
    return table;
}

const std::vector<std::pair<const char *, const char *>> &relationshipTable() {
    static const std::vector<std::pair<const char *, const char *>> table{
        {"key_points", "point"}, {"action_items", "item"}, {"session_summary", "title"}};
    return table;
}

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

QString closingTag(const QString &name) { return QStringLiteral("</") + name + u'>'; }

// The end (exclusive) of the run of word characters starting at `from`.
qsizetype wordEnd(const QString &text, qsizetype from) {
    // Returns `from` itself when no word character stands there, which callers take to mean that
    // there is no name.
    qsizetype i = from;
    while (i < text.size() && isWordChar(text[i])) ++i;
    return i;
}

QString repeated(const QString &fragment, int times) {
    QString out;
    out.reserve(fragment.size() * times);
    for (int i = 0; i < times; ++i) out += fragment;
    return out;
}

// Removes the first `count` occurrences of `fragment`, left to right, in one pass.
QString removeFirst(const QString &text, const QString &fragment, int count) {
    // Searching goes on in the source text behind each match, so a fragment that only forms when
    // the pieces around a removed one join is not removed. With fewer matches than `count`, all of
    // them go and the rest is copied as it is.
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (count > 0) {
        const qsizetype at = text.indexOf(fragment, pos);
        if (at < 0) break;
        out += QStringView(text).mid(pos, at - pos);
        pos = at + fragment.size();
        --count;
    }
    out += QStringView(text).mid(pos);
    return out;
}

// The name of the text's final closing tag (a closing tag followed only by white space up to the
// end of the text) and where it starts; an empty name when there is none. Reads from the end.
std::pair<QString, qsizetype> finalClosingTag(const QString &text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace()) --end;
    // The shortest closing tag, with a one-letter name, is four characters long.
    if (end < 4 || text[end - 1] != u'>') return {};
    qsizetype nameStart = end - 1;
    while (nameStart > 0 && isWordChar(text[nameStart - 1])) --nameStart;
    // Either no name stands before the final bracket, or there is no room in front of it for the
    // two characters that begin a closing tag.
    if (nameStart == end - 1 || nameStart < 2) return {};
    if (text[nameStart - 1] != u'/' || text[nameStart - 2] != u'<') return {};
    return {text.mid(nameStart, end - 1 - nameStart), nameStart - 2};
}

// Text that arrives in pieces, for example around a comment or a CDATA section, is joined to the
// text node before it, so no two text nodes stand side by side. The stack must not be empty.
void appendText(std::vector<XmlNode *> &stack, const QString &text) {
    XmlNode *parent = stack.back();
    if (!parent->children.empty() && parent->children.back().type == XmlNode::Type::Text) {
        parent->children.back().text += text;
        return;
    }
    XmlNode node;
    node.type = XmlNode::Type::Text;
    node.text = text;
    parent->children.push_back(std::move(node));
}

void collectText(const XmlNode &node, QString &out) {
    // Depth is bounded by the parser's nesting limit.
    for (const XmlNode &child : node.children) {
        if (child.type == XmlNode::Type::Text)
            out += child.text;
        else
            collectText(child, out);
    }
}

// Searches depth first and tests each child before its descendants, so the match is the one whose
// opening tag comes first in the document. The starting node itself is not tested.
const XmlNode *findDescendant(const XmlNode &node, const QString &name, bool byLocalName) {
    for (const XmlNode &child : node.children) {
        if (child.type != XmlNode::Type::Element) continue;
        if ((byLocalName ? child.localName : child.qualifiedName) == name) return &child;
        if (const XmlNode *found = findDescendant(child, name, byLocalName)) return found;
    }
    return nullptr;
}

}  // namespace

const XmlNode *XmlNode::firstChild(const QString &name) const {
    for (const XmlNode &child : children)
        if (child.type == Type::Element && child.qualifiedName == name) return &child;
    return nullptr;
}

const XmlNode *XmlNode::firstDescendant(const QString &name) const { return findDescendant(*this, name, false); }
// Matches the part after the prefix, so "title" also finds an element written as "dc:title".
const XmlNode *XmlNode::firstDescendantByLocalName(const QString &name) const {
    return findDescendant(*this, name, true);
}

// The root is compared separately because firstDescendant looks only below the node it is called
// on.
const XmlNode *XmlDocument::firstElement(const QString &qualifiedName) const {
    return root.qualifiedName == qualifiedName ? &root : root.firstDescendant(qualifiedName);
}

QString XmlNode::innerText() const {
    QString out;
    collectText(*this, out);
    return out;
}

// Each match runs to the next closing bracket, so attributes are skipped over and counting resumes
// behind the tag. An opener with no such bracket after it is not counted and ends the search.
int XmlUtils::countOpeningTags(const QString &text, const QString &name) {
    const QString opener = u'<' + name;
    int count = 0;
    qsizetype pos = 0;
    while (true) {
        const qsizetype at = text.indexOf(opener, pos);
        if (at < 0) break;
        const qsizetype close = text.indexOf(u'>', at + opener.size());
        if (close < 0) break;
        ++count;
        pos = close + 1;
    }
    return count;
}

int XmlUtils::countClosingTags(const QString &text, const QString &name) {
    return int(text.count(closingTag(name)));
}

// Builds the tree without repairing anything and throws XmlFormatError for a reader error, a
// missing or second root, or too much nesting. An empty `keepUntilEndOf` keeps the whole tree.
XmlDocument XmlUtils::parseStrict(const QString &text, QStringView keepUntilEndOf) {
    // Namespace prefixes are kept as written: a feed that uses a prefix it never declares still
    // reads, and the local name is the part after the colon.
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    XmlDocument doc;
    // Holds the open elements, outermost first, as pointers into the tree. Only the innermost one
    // gains children, and its earlier children are already closed, so a growing child list moves
    // no node the stack points at.
    std::vector<XmlNode *> stack;
    // Counted apart from the stack, which stops changing once building ends, so the root and
    // nesting checks still cover the rest of the text.
    int depth = 0;
    bool haveRoot = false;
    // Past the end of the first `keepUntilEndOf` element (the first to start, so one of the same
    // name inside it ends nothing) the text is still read and checked, but no more nodes are made.
    bool building = true;
    // The stack size at which the kept element was opened, 0 until it is found. If it is the
    // root's child, this is 2: an element inside it closes at size 3 and changes nothing, and its
    // own end arrives at size 2 and stops the building.
    std::size_t keptAt = 0;
    while (!reader.atEnd()) {
        const auto token = readOutsideXml(reader);
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (depth == 0 && haveRoot) throw XmlFormatError(QStringLiteral("more than one root element"));
            // Tested before the increment, so exactly kMaxDepth levels are allowed. The limit also
            // bounds the recursion of collectText and findDescendant over the finished tree.
            if (depth >= kMaxDepth) throw XmlFormatError(QStringLiteral("elements nested too deeply"));
            ++depth;
            haveRoot = true;
            if (!building) break;
            XmlNode node;
            node.qualifiedName = reader.qualifiedName().toString();
            const qsizetype colon = node.qualifiedName.lastIndexOf(u':');
            // For "dc:title" the colon is at 2 and the local name is "title"; without a colon both
            // names are equal.
            node.localName = colon < 0 ? node.qualifiedName : node.qualifiedName.mid(colon + 1);
            if (stack.empty()) {
                doc.root = std::move(node);
                stack.push_back(&doc.root);
            } else {
                stack.back()->children.push_back(std::move(node));
                stack.push_back(&stack.back()->children.back());
            }
            if (keptAt == 0 && !keepUntilEndOf.isEmpty() && stack.back()->qualifiedName == keepUntilEndOf)
                keptAt = stack.size();
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth > 0) --depth;
            if (!building || stack.empty()) break;
            // Must come before the pop, because keptAt was taken while the element was still on
            // the stack.
            if (stack.size() == keptAt) building = false;
            stack.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (building && !stack.empty()) appendText(stack, reader.text().toString());
            break;
        case QXmlStreamReader::EntityReference:
            // An entity the parser does not know: keep its name's text out rather than guessing.
            break;
        default: break;
        }
    }
    // The reader's error goes first. A document type refused ahead of the root leaves haveRoot
    // false, and reporting the missing root instead would hide the refusal from parseXml, which
    // recognises it by its message and then skips the repair.
    if (reader.hasError()) throw XmlFormatError(reader.errorString());
    if (!haveRoot) throw XmlFormatError(QStringLiteral("no root element"));
    return doc;
}

// Text that parses at first is never altered by the repairs. A failed second attempt throws the
// error of the repaired text, while the first error appears only in the debug log.
XmlDocument XmlUtils::parseXml(const QString &text, QStringView keepUntilEndOf) {
    try {
        return parseStrict(text, keepUntilEndOf);
    } catch (const XmlFormatError &first) {
        const QString error = QString::fromUtf8(first.what());
        // No repair takes a document type out: the text is refused as it stands.
        if (error == xmlDocumentTypeRefusal()) {
            logger().w(QStringLiteral("Error parsing XML: ") + error);
            throw XmlFormatError(QStringLiteral("Unable to parse XML response: ") + error);
        }
        logger().d("Initial XML parsing failed, attempting with sanitization", error);
    }
    try {
        // Known parent and child tags are balanced first, while the text is otherwise untouched;
        // the general repairs follow, and the result still has to pass the strict parser.
        return parseStrict(sanitizeXml(ensureProperTagNesting(text)), keepUntilEndOf);
    } catch (const XmlFormatError &second) {
        const QString error = QString::fromUtf8(second.what());
        logger().w("Error parsing XML", error);
        throw XmlFormatError(QStringLiteral("Unable to parse XML response: ") + error);
    }
}

// Empty text becomes an empty root element, so parseXml answers it with a childless root instead
// of an error. In the other case the order matters: tags are balanced last, so the counts include
// brackets that entity decoding has produced and a root that ensureRootElement has added.
QString XmlUtils::sanitizeXml(const QString &text) {
    if (text.isEmpty()) return QStringLiteral("<root></root>");
    QString out = fixCdataSections(text);
    out = fixHtmlEntities(out);
    out = removeInvalidXmlChars(out);
    out = ensureRootElement(out);
    out = fixMismatchedTags(out);
    logger().d("Sanitized XML");
    return out;
}

// Closers missing for a child go directly before the parent's first closing tag. With three
// opening point tags and one closing one, two closers are put in front of the key_points closer. A
// parent without a closing tag is passed over here.
QString XmlUtils::ensureProperTagNesting(const QString &text) {
    QString out = text;
    for (const ParentChildren &entry : nestingTable()) {
        const qsizetype at = out.indexOf(closingTag(QString::fromLatin1(entry.parent)));
        if (at < 0) continue;
        for (const char *childName : entry.children) {
            const QString child = QString::fromLatin1(childName);
            const int missing = countOpeningTags(out, child) - countClosingTags(out, child);
            // Each insertion goes in at the same place, in front of the earlier ones.
            if (missing > 0) out.insert(at, repeated(closingTag(child), missing));
        }
    }
    return out;
}

// Compares totals only, not pairs: two openers and one closer get one closer appended at the very
// end, while one opener and two closers lose the first closer.
QString XmlUtils::fixCdataSections(const QString &text) {
    static const QString opener = QStringLiteral("<![CDATA[");
    static const QString closer = QStringLiteral("]]>");
    const int openers = int(text.count(opener));
    const int closers = int(text.count(closer));
    if (closers < openers) return text + repeated(closer, openers - closers);
    if (closers > openers) return removeFirst(text, closer, closers - openers);
    return text;
}

QString XmlUtils::fixHtmlEntities(const QString &text) {
    QString out = text;
    // HTML defines this entity but XML does not, so it becomes a space before the reader can meet
    // it as an undeclared reference.
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    return out;
}

// Tab, line feed and carriage return are the control characters below 0x20 that stay. Surrogate
// halves pass through one by one, so characters outside the basic plane survive.
QString XmlUtils::removeInvalidXmlChars(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool invalid = (u <= 0x08) || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
        if (!invalid) out += c;
    }
    return out;
}

QString XmlUtils::ensureRootElement(const QString &text) {
    // The first opening tag: "<", a name, anything but ">", then ">".
    const qsizetype lastGt = text.lastIndexOf(u'>');
    QString name;
    // Closing tags, comments and declarations have no word character after the bracket, so they
    // are passed over. The bound on the last closing bracket means a tag cut off at the end of the
    // text is not taken for the root.
    for (qsizetype p = text.indexOf(u'<'); p >= 0 && p < lastGt; p = text.indexOf(u'<', p + 1)) {
        const qsizetype end = wordEnd(text, p + 1);
        if (end > p + 1 && end <= lastGt) {
            name = text.mid(p + 1, end - p - 1);
            break;
        }
    }
    // Plain text such as "hello" has no tag at all and is wrapped whole. Otherwise the first tag
    // found counts as the root, and its closer is appended only if the text contains none.
    if (name.isEmpty()) return QStringLiteral("<root>") + text + QStringLiteral("</root>");
    if (!text.contains(closingTag(name))) return text + closingTag(name);
    return text;
}

// Catches what ensureProperTagNesting had to pass over. If point and key_points are both left open
// inside session_summary, that step skips key_points for lack of a closer and then adds one while
// handling session_summary; here the closer exists, so the missing point closer can go in front of
// it.
QString XmlUtils::fixNestedTagRelationships(const QString &text) {
    QString out = text;
    for (const auto &[parentName, childName] : relationshipTable()) {
        const QString parent = QString::fromLatin1(parentName);
        const QString child = QString::fromLatin1(childName);
        if (!out.contains(u'<' + parent) || !out.contains(u'<' + child)) continue;
        const qsizetype at = out.indexOf(closingTag(parent));
        if (at < 0) continue;
        const int missing = countOpeningTags(out, child) - countClosingTags(out, child);
        if (missing > 0) out.insert(at, repeated(closingTag(child), missing));
    }
    return out;
}

QString XmlUtils::fixMismatchedTags(const QString &text) {
    // Every tag name, opening or closing, in order of first appearance.
    QStringList names;
    {
        QSet<QString> seen;
        qsizetype pos = 0;
        while (true) {
            const qsizetype p = text.indexOf(u'<', pos);
            if (p < 0) break;
            qsizetype start = p + 1;
            if (start < text.size() && text[start] == u'/') ++start;
            const qsizetype end = wordEnd(text, start);
            // No name follows, as in a comment or a bare less-than sign, so the scan moves on by a
            // single character and misses no tag that starts right after.
            if (end == start) {
                pos = p + 1;
                continue;
            }
            const qsizetype close = text.indexOf(u'>', end);
            if (close < 0) break;  // no later tag can close either
            const QString name = text.mid(start, end - start);
            if (!seen.contains(name)) {
                seen.insert(name);
                names.append(name);
            }
            pos = close + 1;
        }
    }
    // Each name costs further scans of the whole text in the loop below, so the cap bounds the
    // work on text with very many different tags. Names past it are left as they are.
    if (names.size() > kMaxRepairedTagNames) {
        logger().w(QStringLiteral("XML repair balances only the first %1 of %2 tag names").arg(kMaxRepairedTagNames).arg(names.size()));
        names.resize(kMaxRepairedTagNames);
    }
    QString out = fixNestedTagRelationships(text);
    for (const QString &name : names) {
        // Counted in `out`, not in `text`, because the nesting step and earlier rounds may already
        // have added or removed closers.
        const int opening = countOpeningTags(out, name);
        const int closing = countClosingTags(out, name);
        if (closing < opening) {
            // Every round looks at the final closing tag. With none, the first round appends this
            // name's closer, which then is the final one, so later rounds change nothing; with
            // another name, each round inserts in front of that same tag.
            const auto [finalName, finalAt] = finalClosingTag(out);
            if (finalName.isEmpty())
                out += closingTag(name);
            else if (finalName != name)
                out.insert(finalAt, repeated(closingTag(name), opening - closing));
        } else if (closing > opening) {
            // With one opening tag and three closing ones, the first two closers are dropped and
            // the last stays.
            out = removeFirst(out, closingTag(name), closing - opening);
        }
    }
    return out;
}
