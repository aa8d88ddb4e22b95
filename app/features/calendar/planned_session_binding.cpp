#include "features/calendar/planned_session_binding.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <nlohmann/json.hpp>

namespace planned_session_binding {

namespace {

const QString kLogTag = QStringLiteral("[PlannedSessions] ");
using Json = nlohmann::ordered_json;

}  // namespace

bool refuseIfBusy(bool busy, const QString &description, const QString &title) {
    if (!busy) return false;
    logger().w(kLogTag + QStringLiteral("Planned Session start blocked: a Session is already in progress"));
    ToastService::Options options;
    options.description = description;
    ToastService::showWarning(title, std::move(options));
    return true;
}

bool isRichTextDocument(const QString &text) {
    const std::string utf8 = text.toStdString();
    const std::optional<Json> parsed = JsonVariant::parseText<Json>(std::string_view(utf8));
    if (!parsed || !parsed->is_array() || parsed->empty()) return false;
    for (const Json &op : *parsed) {
        if (!op.is_object()) return false;
        const auto insert = op.find("insert");
        if (insert == op.end()) return false;
        if (!insert->is_string() && !insert->is_object()) return false;
        if (insert->is_string() && insert->get_ref<const std::string &>().empty()) return false;
        const auto attributes = op.find("attributes");
        if (attributes != op.end() && !attributes->is_object()) return false;
        for (auto it = op.begin(); it != op.end(); ++it)
            if (it.key() != "insert" && it.key() != "attributes") return false;
    }
    const Json &last = parsed->back()["insert"];
    return last.is_string() && !last.get_ref<const std::string &>().empty() && last.get_ref<const std::string &>().back() == '\n';
}

std::optional<QString> encodeNotes(const QString &notes) {
    if (notes.isEmpty()) return std::nullopt;
    if (isRichTextDocument(notes)) return notes;
    Json doc = Json::array();
    Json op = Json::object();
    op["insert"] = (notes + QLatin1Char('\n')).toStdString();
    doc.push_back(std::move(op));
    return QString::fromStdString(doc.dump());
}

QCoro::Task<void> consume(PlannedSessionSnapshot snapshot, QString currentUid, QString startUid, RemovePlan remove) {
    if (startUid.isEmpty() || startUid != currentUid) co_return;
    try {
        if (!remove) throw std::runtime_error("the personalization store is not available");
        remove(startUid, snapshot.id);
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Could not remove a started Planned Session"), e);
    }
}

}  // namespace planned_session_binding
