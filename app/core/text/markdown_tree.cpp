/*
 * Builds an element tree while md4c walks the Markdown: md4c calls the enter, leave and text
 * callbacks in document order, and they work on one TreeBuilder passed as the user pointer.
 * Entering an element appends a node to the open one and makes it current, text goes to the
 * current node, and leaving returns to the parent. A leave callback undoes exactly as many steps
 * as its enter callback took, so kept and skipped elements stay in balance. The result is the
 * children of an unnamed root.
 */
#include "core/text/markdown_tree.h"

#include <md4c.h>

#include <QByteArray>

namespace {

// The stack points into the child vectors of the nodes. Those pointers stay valid because nodes
// are appended only to the innermost open element, so no vector grows while one of its elements is
// still open. The first entry is the address of this object's own root, so a builder in use must
// not be copied or moved.
struct TreeBuilder {
    MarkdownNode root;
    std::vector<MarkdownNode *> stack{&root};
    int skipped = 0;  // elements entered beyond the depth bound and not yet left

    MarkdownNode *current() { return stack.back(); }

    void enter(QString tag, std::map<QString, QString> attributes = {}) {
        // The stack also holds the root, so 256 nested elements are kept and the 257th is counted
        // instead of added.
        if (int(stack.size()) > kMaxMarkdownTreeDepth) {
            ++skipped;
            return;
        }
        MarkdownNode node;
        node.tag = std::move(tag);
        node.attributes = std::move(attributes);
        current()->children.push_back(std::move(node));
        stack.push_back(&current()->children.back());
    }

    void leave() {
        // Elements nest strictly, so the skipped ones are the innermost and must be left before
        // the stack is popped.
        if (skipped > 0) {
            --skipped;
            return;
        }
        if (stack.size() > 1) stack.pop_back();
    }

    void addText(const QString &text) {
        if (text.isEmpty()) return;
        MarkdownNode *parent = current();
        if (parent->tag == QLatin1String("img")) {
            parent->attributes[QStringLiteral("alt")] += text;
            return;
        }
        // md4c may deliver one run of text in several pieces; joining them keeps neighbouring text
        // in a single node.
        if (!parent->children.empty() && parent->children.back().isText()) {
            parent->children.back().text += text;
            return;
        }
        MarkdownNode node;
        node.text = text;
        parent->children.push_back(std::move(node));
    }

    void addLineBreak() {
        if (current()->tag == QLatin1String("img")) {
            addText(QStringLiteral(" "));
            return;
        }
        // At the depth bound a "br" element would be one level too deep, so the break joins the
        // text instead.
        if (int(stack.size()) > kMaxMarkdownTreeDepth) {
            addText(QStringLiteral("\n"));
            return;
        }
        MarkdownNode node;
        node.tag = QStringLiteral("br");
        current()->children.push_back(std::move(node));
    }
};

QString fromAttribute(const MD_ATTRIBUTE &attribute) {
    // md4c gives a length and no terminating zero, so the size must be passed on.
    if (attribute.text == nullptr) return QString();
    return QString::fromUtf8(attribute.text, qsizetype(attribute.size));
}

QString blockTag(MD_BLOCKTYPE type, void *detail, std::map<QString, QString> &attributes) {
    switch (type) {
    case MD_BLOCK_QUOTE: return QStringLiteral("blockquote");
    case MD_BLOCK_UL: return QStringLiteral("ul");
    case MD_BLOCK_OL:
        attributes[QStringLiteral("start")] = QString::number(static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start);
        return QStringLiteral("ol");
    case MD_BLOCK_LI: return QStringLiteral("li");
    case MD_BLOCK_HR: return QStringLiteral("hr");
    case MD_BLOCK_H: return QStringLiteral("h%1").arg(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level);
    case MD_BLOCK_CODE: return QStringLiteral("pre");
    case MD_BLOCK_HTML: return QStringLiteral("p");  // not produced with HTML off
    case MD_BLOCK_P: return QStringLiteral("p");
    case MD_BLOCK_TABLE: return QStringLiteral("table");
    case MD_BLOCK_THEAD: return QStringLiteral("thead");
    case MD_BLOCK_TBODY: return QStringLiteral("tbody");
    case MD_BLOCK_TR: return QStringLiteral("tr");
    case MD_BLOCK_TH: return QStringLiteral("th");
    case MD_BLOCK_TD: return QStringLiteral("td");
    case MD_BLOCK_DOC: break;
    }
    return QString();
}

QString spanTag(MD_SPANTYPE type, void *detail, std::map<QString, QString> &attributes) {
    switch (type) {
    case MD_SPAN_EM: return QStringLiteral("em");
    case MD_SPAN_STRONG: return QStringLiteral("strong");
    case MD_SPAN_A:
        attributes[QStringLiteral("href")] = fromAttribute(static_cast<MD_SPAN_A_DETAIL *>(detail)->href);
        return QStringLiteral("a");
    case MD_SPAN_IMG:
        attributes[QStringLiteral("src")] = fromAttribute(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src);
        // Set up front so that an image without a description still has an "alt" entry.
        attributes[QStringLiteral("alt")] = QString();
        return QStringLiteral("img");
    case MD_SPAN_CODE: return QStringLiteral("code");
    case MD_SPAN_DEL: return QStringLiteral("del");
    case MD_SPAN_U: return QStringLiteral("u");
    default: break;
    }
    return QStringLiteral("span");
}

int enterBlock(MD_BLOCKTYPE type, void *detail, void *user) {
    auto *builder = static_cast<TreeBuilder *>(user);
    if (type == MD_BLOCK_DOC) return 0;
    std::map<QString, QString> attributes;
    QString tag = blockTag(type, detail, attributes);
    builder->enter(tag, std::move(attributes));
    // A code block holds its text in "code", as HTML writes it.
    if (type == MD_BLOCK_CODE) builder->enter(QStringLiteral("code"));
    return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void *, void *user) {
    auto *builder = static_cast<TreeBuilder *>(user);
    if (type == MD_BLOCK_DOC) return 0;
    if (type == MD_BLOCK_CODE) builder->leave();
    builder->leave();
    return 0;
}

int enterSpan(MD_SPANTYPE type, void *detail, void *user) {
    auto *builder = static_cast<TreeBuilder *>(user);
    std::map<QString, QString> attributes;
    QString tag = spanTag(type, detail, attributes);
    // Spans inside an image's description only give its alt text.
    if (builder->current()->tag == QLatin1String("img")) {
        // Counted rather than entered, so that the matching leaveSpan() lowers the count and does
        // not close the image.
        ++builder->skipped;
        return 0;
    }
    builder->enter(tag, std::move(attributes));
    return 0;
}

int leaveSpan(MD_SPANTYPE, void *, void *user) {
    static_cast<TreeBuilder *>(user)->leave();
    return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *user) {
    auto *builder = static_cast<TreeBuilder *>(user);
    switch (type) {
    case MD_TEXT_BR: builder->addLineBreak(); break;
    // A soft break stays a newline inside the text, while a hard break becomes an element of its
    // own.
    case MD_TEXT_SOFTBR: builder->addText(QStringLiteral("\n")); break;
    case MD_TEXT_NULLCHAR: builder->addText(QString(QChar(0xFFFD))); break;
    default: builder->addText(QString::fromUtf8(text, qsizetype(size))); break;
    }
    return 0;
}

// The depth bound cuts nothing from a parsed tree: with a top-level block at depth 0, its deepest
// element is at 255 and the text in it at 256. It limits the recursion for trees put together
// elsewhere. An image adds nothing, because its text is an attribute and not a child.
void appendText(const MarkdownNode &node, QString &out, int depth) {
    if (node.isText()) {
        out += node.text;
        return;
    }
    if (node.tag == QLatin1String("br")) {
        out += u'\n';
        return;
    }
    if (depth > kMaxMarkdownTreeDepth) return;
    for (const MarkdownNode &child : node.children) appendText(child, out, depth + 1);
}

}  // namespace

QString MarkdownNode::attribute(const QString &name) const {
    // A missing attribute and an empty one both read as an empty string; look in the map to tell
    // them apart.
    const auto it = attributes.find(name);
    return it == attributes.end() ? QString() : it->second;
}

QString MarkdownNode::textContent() const {
    QString out;
    appendText(*this, out, 0);
    return out;
}

std::vector<MarkdownNode> parseMarkdownTree(const QString &markdown) {
    // md4c hands the callbacks pointers into this buffer, so it must outlive the md_parse() call;
    // the nodes keep their own copies.
    const QByteArray utf8 = markdown.toUtf8();
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = onText;
    TreeBuilder builder;
    // The callbacks always return 0, so a non-zero result comes from md4c itself, and the partly
    // built tree is dropped.
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &builder) != 0) return {};
    return std::move(builder.root.children);
}
