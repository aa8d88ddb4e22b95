/*
 * Turns stored Markdown into rich text without links, and stored to-dos into rows for a view.
 */
#include "features/meeting_ai/session_recap_text.h"

#include "runtime/json_variant.h"
#include "ui/controls/markdown_rich_text.h"

#include <QVariantMap>

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json &value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

}  // namespace

QString sessionRecapRichText(const QString &markdown) { return markdownRichText(markdown, MarkdownLinks::Removed); }

QVariantList sessionRecapTodoRows(const Json &todos) {
    Json list = todos;
    if (todos.is_string()) {
        // Text that does not parse becomes null JSON, which is no array and so gives no rows.
        std::optional<Json> parsed = JsonVariant::parseText<Json>(todos.get<std::string>());
        list = parsed ? std::move(*parsed) : Json();
    }
    QVariantList rows;
    if (!list.is_array()) return rows;
    for (const Json &item : list) {
        if (!item.is_object()) continue;
        // A missing or non-string text reads as empty, so the item is skipped like a blank one.
        const QString text = textOf(item.value("text", Json())).trimmed();
        if (text.isEmpty()) continue;
        const Json completed = item.value("completed", Json());
        // A JSON true alone counts as completed; 1 or the string "true" gives false.
        rows.append(QVariantMap{{QStringLiteral("text"), text},
                                {QStringLiteral("dueDate"), textOf(item.value("dueDate", Json())).trimmed()},
                                {QStringLiteral("completed"), completed.is_boolean() && completed.get<bool>()}});
    }
    return rows;
}
