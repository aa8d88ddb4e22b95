#include "core/text/chat_share_text.h"

#include "core/text/markdown_tree.h"

#include <QStringList>

namespace {

QString block(const MarkdownNode &node, int depth);

bool is(const MarkdownNode &node, const char *tag) { return node.tag == QLatin1String(tag); }

bool isBlockElement(const MarkdownNode &node) {
    static const QStringList kBlocks = {QStringLiteral("p"), QStringLiteral("pre"), QStringLiteral("blockquote"),
                                        QStringLiteral("table"), QStringLiteral("ul"), QStringLiteral("ol"),
                                        QStringLiteral("hr"), QStringLiteral("h1"), QStringLiteral("h2"),
                                        QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"),
                                        QStringLiteral("h6")};
    return kBlocks.contains(node.tag);
}

QString inlineText(const MarkdownNode &node, int depth);

QString inlineChildren(const MarkdownNode &node, int depth) {
    QString out;
    if (depth > kMaxMarkdownTreeDepth) return out;
    for (const MarkdownNode &child : node.children) out += inlineText(child, depth + 1);
    return out;
}

QString inlineText(const MarkdownNode &node, int depth) {
    if (node.isText()) return node.text;
    if (is(node, "br")) return QStringLiteral("\n");
    if (is(node, "code")) return node.textContent();
    if (is(node, "img")) {
        const QString alt = node.attribute(QStringLiteral("alt"));
        const QString src = node.attribute(QStringLiteral("src"));
        if (alt.isEmpty()) return src;
        if (src.isEmpty()) return alt;
        return alt + QStringLiteral(" (") + src + u')';
    }
    if (is(node, "a")) {
        const QString text = inlineChildren(node, depth);
        const auto href = node.attributes.find(QStringLiteral("href"));
        if (href == node.attributes.end() || href->second.isEmpty() || href->second == text) return text;
        return text + QStringLiteral(" (") + href->second + u')';
    }
    return inlineChildren(node, depth);
}

QString withoutTrailingNewline(QString text) {
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}

QString table(const MarkdownNode &node, int depth) {
    QStringList rows;
    for (const MarkdownNode &section : node.children) {
        if (section.isText()) continue;
        for (const MarkdownNode &row : section.children) {
            if (!is(row, "tr")) continue;
            QStringList cells;
            for (const MarkdownNode &cell : row.children)
                cells << (cell.isText() ? cell.textContent() : inlineChildren(cell, depth + 3)).trimmed();
            rows << cells.join(QStringLiteral(" | "));
        }
    }
    return rows.join(u'\n');
}

QString list(const MarkdownNode &node, int depth) {
    const bool ordered = is(node, "ol");
    bool numberOk = false;
    int number = node.attribute(QStringLiteral("start")).toInt(&numberOk);
    if (!numberOk) number = 1;
    QStringList items;
    bool anyLoose = false;
    for (const MarkdownNode &item : node.children) {
        if (!is(item, "li")) continue;
        const QString marker = ordered ? QString::number(number++) + QStringLiteral(". ") : QStringLiteral("• ");
        bool loose = false;
        QStringList parts;
        QString gathered;
        for (const MarkdownNode &child : item.children) {
            if (is(child, "p")) loose = true;
            if (!child.isText() && isBlockElement(child)) {
                if (!gathered.trimmed().isEmpty()) parts << gathered.trimmed();
                gathered.clear();
                const QString text = block(child, depth + 2);
                if (!text.trimmed().isEmpty()) parts << text;
            } else {
                gathered += inlineText(child, depth + 2);
            }
        }
        if (!gathered.trimmed().isEmpty()) parts << gathered.trimmed();
        anyLoose = anyLoose || loose;
        const QStringList lines = parts.join(loose ? QStringLiteral("\n\n") : QStringLiteral("\n")).split(u'\n');
        const QString indent(marker.size(), u' ');
        QStringList out;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i == 0) out << marker + lines[i];
            else out << (lines[i].isEmpty() ? QString() : indent + lines[i]);
        }
        items << out.join(u'\n');
    }
    return items.join(anyLoose ? QStringLiteral("\n\n") : QStringLiteral("\n"));
}

QString blocks(const std::vector<MarkdownNode> &nodes, int depth) {
    QStringList out;
    for (const MarkdownNode &node : nodes) {
        const QString text = block(node, depth);
        if (!text.trimmed().isEmpty()) out << text;
    }
    return out.join(QStringLiteral("\n\n"));
}

QString block(const MarkdownNode &node, int depth) {
    if (depth > kMaxMarkdownTreeDepth) return QString();
    if (node.isText()) return node.text.trimmed();
    if (is(node, "ul") || is(node, "ol")) return list(node, depth);
    if (is(node, "pre")) return withoutTrailingNewline(node.textContent());
    if (is(node, "blockquote")) {
        QStringList lines = blocks(node.children, depth + 1).split(u'\n');
        for (QString &line : lines) line.prepend(QStringLiteral("> "));
        return lines.join(u'\n');
    }
    if (is(node, "hr")) return QStringLiteral("---");
    if (is(node, "table")) return table(node, depth);
    return inlineChildren(node, depth).trimmed();
}

}  // namespace

QString chatMarkdownToPlainText(const QString &markdown) {
    QString text = markdown;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    const QString plain = blocks(parseMarkdownTree(text), 0).trimmed();
    return plain.isEmpty() ? markdown.trimmed() : plain;
}

QString chatShareText(const std::optional<QString> &answer, const std::optional<QString> &question) {
    const QString plain = chatMarkdownToPlainText(answer.value_or(QString()));
    const QString asked = question.value_or(QString()).trimmed();
    return asked.isEmpty() ? plain : asked + QStringLiteral("\n\n") + plain;
}
