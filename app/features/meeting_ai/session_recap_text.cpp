#include "features/meeting_ai/session_recap_text.h"

#include "runtime/json_variant.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QVariantMap>

#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json &value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

}  // namespace

QString sessionRecapRichText(const QString &markdown) {
    if (markdown.trimmed().isEmpty()) return QString();
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPixelSize(14);
    document.setDefaultFont(font);
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    // Images out (nothing is loaded), links made plain text (nothing is followed). Collected first:
    // an edit invalidates the fragment iterators.
    std::vector<std::pair<int, int>> images;
    std::vector<std::pair<int, int>> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) images.emplace_back(fragment.position(), fragment.length());
            else if (format.isAnchor() || format.hasProperty(QTextFormat::AnchorHref)) links.emplace_back(fragment.position(), fragment.length());
        }
    }
    for (const auto &[position, length] : links) {
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        format.setAnchor(false);
        format.clearProperty(QTextFormat::AnchorHref);
        format.clearProperty(QTextFormat::AnchorName);
        format.clearForeground();
        cursor.setCharFormat(format);
    }
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return document.toHtml();
}

QVariantList sessionRecapTodoRows(const Json &todos) {
    Json list = todos;
    if (todos.is_string()) {
        std::optional<Json> parsed = JsonVariant::parseText<Json>(todos.get<std::string>());
        list = parsed ? std::move(*parsed) : Json();
    }
    QVariantList rows;
    if (!list.is_array()) return rows;
    for (const Json &item : list) {
        if (!item.is_object()) continue;
        const QString text = textOf(item.value("text", Json())).trimmed();
        if (text.isEmpty()) continue;
        const Json completed = item.value("completed", Json());
        rows.append(QVariantMap{{QStringLiteral("text"), text},
                                {QStringLiteral("dueDate"), textOf(item.value("dueDate", Json())).trimmed()},
                                {QStringLiteral("completed"), completed.is_boolean() && completed.get<bool>()}});
    }
    return rows;
}
