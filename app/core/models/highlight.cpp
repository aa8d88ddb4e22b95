#include "core/models/highlight.h"

#include "runtime/clock.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> idText(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return QString::fromStdString(it->dump());
}

QString text(const Json &row, const char *key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QDateTime parseDateTime(const QString &value) {
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(value, Qt::ISODate);
    return parsed;
}

}  // namespace

Highlight Highlight::fromJson(const Json &row) {
    Highlight h;
    h.localId = idText(row, "id");
    h.firestoreId = idText(row, "firestore_id").value_or(QString());
    h.localSessionId = idText(row, "session_id");
    h.sessionFirestoreId = idText(row, "session_firestore_id").value_or(QString());
    const auto timestamp = row.find("timestamp");
    if (timestamp == row.end() || !timestamp->is_string()) throw std::invalid_argument("Highlight timestamp is not text");
    h.timestamp = parseDateTime(QString::fromStdString(timestamp->get<std::string>()));
    if (!h.timestamp.isValid()) throw std::invalid_argument("Highlight timestamp is not a date-time");
    const auto index = row.find("time_index");
    if (index != row.end() && index->is_number_integer()) {
        h.timeIndex = index->get<qint64>();
    } else if (index != row.end() && index->is_string()) {
        bool ok = false;
        h.timeIndex = QString::fromStdString(index->get<std::string>()).toLongLong(&ok);
        if (!ok) throw std::invalid_argument("Highlight time_index is not a decimal integer");
    } else {
        throw std::invalid_argument("Highlight time_index is missing");
    }
    h.rawQuote = text(row, "raw_quote");
    h.cleanedQuote = text(row, "cleaned_quote");
    h.title = text(row, "title");
    const auto mainIdea = row.find("main_idea");
    h.mainIdea = mainIdea != row.end() && !mainIdea->is_null() ? text(row, "main_idea") : text(row, "summary");
    h.aiInsight = text(row, "ai_insight");
    const auto created = row.find("created_at");
    if (created != row.end() && created->is_string()) h.createdAt = parseDateTime(QString::fromStdString(created->get<std::string>()));
    if (!h.createdAt.isValid()) h.createdAt = Clock::instance().now().toLocalTime();
    return h;
}

QString Highlight::dateTimeText(const QDateTime &value) {
    const QString base = value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return value.timeSpec() == Qt::UTC ? base + QLatin1Char('Z') : base;
}

Json Highlight::toFirestore() const {
    auto nullable = [](const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); };
    auto orNull = [](const QString &v) { return v.isNull() ? Json(nullptr) : Json(v.toStdString()); };
    Json doc = Json::object();
    doc["sessionId"] = nullable(localSessionId);
    doc["sessionFirestoreId"] = orNull(sessionFirestoreId);
    doc["timestamp"] = dateTimeText(timestamp.toUTC()).toStdString();
    doc["timeIndex"] = timeIndex;
    doc["rawQuote"] = rawQuote.toStdString();
    doc["cleanedQuote"] = cleanedQuote.toStdString();
    doc["title"] = title.toStdString();
    doc["mainIdea"] = mainIdea.toStdString();
    doc["aiInsight"] = aiInsight.toStdString();
    doc["createdAt"] = dateTimeText(createdAt).toStdString();
    return doc;
}

Highlight Highlight::copyWith(std::optional<QString> id, std::optional<QString> cloudId, std::optional<QString> sessionCloudId) const {
    Highlight copy = *this;
    if (id) copy.localId = std::move(id);
    if (cloudId) copy.firestoreId = std::move(*cloudId);
    if (sessionCloudId) copy.sessionFirestoreId = std::move(*sessionCloudId);
    return copy;
}
