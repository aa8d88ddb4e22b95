#include "features/topic_details/session_detail_todos.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QStringList>

namespace session_detail_todos {

namespace {

// A missing key and a value that is not a string both give an empty result, so callers need no
// type check of their own.
QString stringAt(const nlohmann::ordered_json &map, const char *key) {
    const auto found = map.find(key);
    return found != map.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

QString todoLine(const nlohmann::ordered_json &todo, bool asMarkdown) {
    const auto completed = todo.find("completed");
    // Just a JSON true counts as done; a string "true" or the number 1 leaves the box open.
    const bool done = completed != todo.end() && completed->is_boolean() && completed->get<bool>();
    const QString due = stringAt(todo, "dueDate");
    // With text "Call", completed true and dueDate "Fri", the Markdown form is "- [x] Call *(Due:
    // Fri)*" and the plain form "[x] Call (Due: Fri)".
    QString line = (asMarkdown ? QStringLiteral("- ") : QString()) + (done ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + stringAt(todo, "text");
    if (!due.isEmpty()) line += asMarkdown ? QStringLiteral(" *(Due: %1)*").arg(due) : QStringLiteral(" (Due: %1)").arg(due);
    return line;
}

}  // namespace

std::vector<nlohmann::ordered_json> read(const nlohmann::ordered_json &session) {
    std::vector<nlohmann::ordered_json> out;
    if (!session.is_object()) return out;
    const auto found = session.find("user_todos");
    if (found == session.end()) return out;
    if (found->is_array()) {
        for (const auto &todo : *found)
            if (todo.is_object()) out.push_back(todo);
        return out;
    }
    // An empty text means no to-dos and returns before the parser, so it logs no warning.
    if (!found->is_string() || found->get_ref<const std::string &>().empty()) return out;
    JsonVariant::ParseFailure failure;
    const std::optional<nlohmann::ordered_json> parsed = JsonVariant::parseText(std::string_view(found->get_ref<const std::string &>()),
                                                                                JsonVariant::kMaxParseDepth, &failure);
    if (!parsed) {
        logger().w(QStringLiteral("Failed to parse user_todos in topic session detail: ") + QString::fromStdString(failure.message));
        return out;
    }
    if (!parsed->is_array()) return out;
    for (const auto &todo : *parsed) {
        if (!todo.is_object()) {
            // One element of another kind makes the whole stored list unreadable.
            logger().w(QStringLiteral("Failed to parse user_todos in topic session detail: an element is not a map"));
            return {};
        }
        out.push_back(todo);
    }
    return out;
}

QString asText(const std::vector<nlohmann::ordered_json> &todos) {
    QStringList lines;
    for (const auto &todo : todos) lines << todoLine(todo, false);
    return lines.join(QLatin1Char('\n'));
}

QString asMarkdown(const std::vector<nlohmann::ordered_json> &todos) {
    QStringList lines;
    for (const auto &todo : todos) lines << todoLine(todo, true);
    // The heading is written even for an empty list, whereas asText() then gives an empty string.
    return QStringLiteral("## To-Dos\n\n") + lines.join(QLatin1Char('\n'));
}

}  // namespace session_detail_todos
