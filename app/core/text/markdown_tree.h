#pragma once

// One element tree of GitHub-flavoured Markdown, read by md4c with raw HTML taken as text. Element
// names follow HTML ("p", "h1" … "h6", "ul", "ol", "li", "pre", "code", "blockquote", "hr",
// "table", "thead", "tbody", "tr", "th", "td", "a", "img", "em", "strong", "del", "br"); "ol"
// keeps "start", "a" keeps "href", "img" keeps "src" and its text as "alt". Nesting deeper than
// kMaxMarkdownTreeDepth is flattened: the text of deeper elements joins the deepest kept element.
#include <QString>

#include <map>
#include <vector>

inline constexpr int kMaxMarkdownTreeDepth = 256;

struct MarkdownNode {
    QString tag;   // empty for a text node
    QString text;  // a text node's text
    std::map<QString, QString> attributes;
    std::vector<MarkdownNode> children;

    bool isText() const { return tag.isEmpty(); }
    QString attribute(const QString &name) const;
    // The text of every text node below, in order ("br" as a line break).
    QString textContent() const;
};

// The top-level blocks of `markdown`; empty when md4c refuses the input.
std::vector<MarkdownNode> parseMarkdownTree(const QString &markdown);
