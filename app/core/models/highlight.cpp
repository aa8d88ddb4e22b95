/*
 * Converts a highlight between its value type and two stored shapes, the local row and the cloud
 * document. Reading a row throws when the timestamp or the time index is unusable, whereas reading
 * a cloud document puts a default in place of each unusable field. The writers turn the timestamp
 * into UTC but leave createdAt in its own zone. toFirestore and toFirestoreMap build the same
 * document for two value types, so a key changed in one must change in the other and in
 * fromFirestore.
 */
#include "core/models/highlight.h"

#include "runtime/clock.h"

#include <firebase/value.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> idText(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // An integer id of 42 becomes "42", so sameAs can compare it with an id that was stored as
    // text.
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return QString::fromStdString(it->dump());
}

QString text(const Json &row, const char *key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QDateTime parseDateTime(const QString &value) {
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    // The second format is tried only when the first fails. The result is invalid when both do, so
    // each caller has to test isValid.
    if (!parsed.isValid()) parsed = QDateTime::fromString(value, Qt::ISODate);
    return parsed;
}

QDateTime nowLocal() { return Clock::instance().now().toLocalTime(); }

// A cloud date: the database's timestamp type or ISO text; anything else is the reading moment.
QDateTime cloudDate(const firebase::Map &data, QStringView key) {
    const firebase::Value *value = data.find(key);
    if (!value) return nowLocal();
    // A database timestamp is turned into local time, while ISO text below keeps the zone it
    // names. For createdAt this decides whether dateTimeText later writes a "Z".
    if (const auto ts = value->toTimestamp()) return ts->toDateTime().toLocalTime();
    if (value->isString()) {
        const QDateTime parsed = parseDateTime(value->toString());
        if (parsed.isValid()) return parsed;
    }
    return nowLocal();
}

QString cloudText(const firebase::Map &data, QStringView key) {
    const firebase::Value *value = data.find(key);
    return value && value->isString() ? value->toString() : QString();
}

// Null stays null; text is itself; a number its decimal text; other kinds have no text form here.
std::optional<QString> cloudIdText(const firebase::Map &data, QStringView key) {
    const firebase::Value *value = data.find(key);
    if (!value || value->isNull()) return std::nullopt;
    if (value->isString()) return value->toString();
    if (value->isInteger()) return QString::number(value->toInteger());
    // Seventeen significant digits tell any two doubles apart. A whole number stays short, so 3.0
    // gives "3", while 0.1 gives "0.10000000000000001".
    if (value->isDouble()) return QString::number(value->toDouble(), 'g', 17);
    return std::nullopt;
}

qint64 cloudTimeIndex(const firebase::Map &data) {
    const firebase::Value *value = data.find(u"timeIndex");
    if (!value) return 0;
    if (value->isInteger()) return value->toInteger();
    if (value->isDouble()) {
        const double d = value->toDouble();
        // Converting a double outside the range of qint64 is undefined, so the size is tested
        // before the cast. The bound of 9.0e18 lies just below the largest qint64, about 9.22e18.
        // The cast drops the fraction: 1234.9 gives 1234.
        return std::isfinite(d) && std::fabs(d) < 9.0e18 ? qint64(d) : 0;
    }
    if (value->isString()) {
        bool ok = false;
        const qint64 parsed = value->toString().toLongLong(&ok);
        // Text must be a whole decimal number; "12.5" or an empty text gives 0.
        return ok ? parsed : 0;
    }
    return 0;
}

// Here only an absent value becomes null and an empty text stays a text. textOrNull also turns
// empty text into null, because an empty cloud id means that there is none.
Json nullableText(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); }
Json textOrNull(const QString &v) { return v.isEmpty() ? Json(nullptr) : Json(v.toStdString()); }

}  // namespace

Highlight Highlight::fromJson(const Json &row) {
    Highlight h;
    h.localId = idText(row, "id");
    // A missing or null cloud id becomes a null QString, which the writers turn back into null.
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
    } else if (index != row.end() && index->is_number_float()) {
        // A REAL column: the whole milliseconds, when it is a number at all.
        const double value = index->get<double>();
        // Uses the same bound as cloudTimeIndex, again before the cast, but refuses the row
        // instead of falling back to 0.
        if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) throw std::invalid_argument("Highlight time_index is out of range");
        h.timeIndex = qint64(value);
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
    // The older-style fallback depends on the key, not on the content: summary is read only when
    // main_idea is missing or null, so an empty main_idea stays empty.
    h.mainIdea = mainIdea != row.end() && !mainIdea->is_null() ? text(row, "main_idea") : text(row, "summary");
    h.aiInsight = text(row, "ai_insight");
    const auto created = row.find("created_at");
    if (created != row.end() && created->is_string()) h.createdAt = parseDateTime(QString::fromStdString(created->get<std::string>()));
    // A createdAt that was never set is invalid, so this one test covers a missing key, a value
    // that is not text and a text that is not a date.
    if (!h.createdAt.isValid()) h.createdAt = Clock::instance().now().toLocalTime();
    return h;
}

QString Highlight::dateTimeText(const QDateTime &value) {
    // Only the digits of the value's own clock are written. Local 14:30 gives T14:30:00.000
    // without an offset, which parseDateTime takes as local time again; the "Z" marks UTC.
    const QString base = value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return value.timeSpec() == Qt::UTC ? base + QLatin1Char('Z') : base;
}

Json Highlight::toJson() const {
    Json row = Json::object();
    row["id"] = nullableText(localId);
    row["firestore_id"] = textOrNull(firestoreId);
    row["session_id"] = nullableText(localSessionId);
    row["session_firestore_id"] = textOrNull(sessionFirestoreId);
    row["timestamp"] = dateTimeText(timestamp.toUTC()).toStdString();
    row["time_index"] = timeIndex;
    row["raw_quote"] = rawQuote.toStdString();
    row["cleaned_quote"] = cleanedQuote.toStdString();
    row["title"] = title.toStdString();
    row["main_idea"] = mainIdea.toStdString();
    row["ai_insight"] = aiInsight.toStdString();
    row["created_at"] = dateTimeText(createdAt).toStdString();
    return row;
}

Highlight Highlight::fromFirestore(const QString &documentId, const firebase::Map &data) {
    Highlight h;
    h.localId = documentId;
    h.firestoreId = documentId;
    h.localSessionId = cloudIdText(data, u"sessionId");
    h.sessionFirestoreId = cloudIdText(data, u"sessionFirestoreId").value_or(QString());
    h.timestamp = cloudDate(data, u"timestamp");
    h.timeIndex = cloudTimeIndex(data);
    h.rawQuote = cloudText(data, u"rawQuote");
    h.cleanedQuote = cloudText(data, u"cleanedQuote");
    h.title = cloudText(data, u"title");
    h.mainIdea = cloudText(data, u"mainIdea");
    h.aiInsight = cloudText(data, u"aiInsight");
    h.createdAt = cloudDate(data, u"createdAt");
    return h;
}

firebase::Map Highlight::toFirestoreMap() const {
    auto nullable = [](const std::optional<QString> &v) { return v ? firebase::Value(*v) : firebase::Value(nullptr); };
    // This tests for a null QString, not for an empty one: an id set to "" is written as empty
    // text, while toJson writes null for it. Ids that the readers found missing are null QStrings
    // and so become null here.
    auto orNull = [](const QString &v) { return v.isNull() ? firebase::Value(nullptr) : firebase::Value(v); };
    // Both dates are written as ISO text rather than as the database's timestamp type; cloudDate
    // accepts either form on the way back.
    return firebase::Map{{QStringLiteral("sessionId"), nullable(localSessionId)},
                         {QStringLiteral("sessionFirestoreId"), orNull(sessionFirestoreId)},
                         {QStringLiteral("timestamp"), firebase::Value(dateTimeText(timestamp.toUTC()))},
                         {QStringLiteral("timeIndex"), firebase::Value(timeIndex)},
                         {QStringLiteral("rawQuote"), firebase::Value(rawQuote)},
                         {QStringLiteral("cleanedQuote"), firebase::Value(cleanedQuote)},
                         {QStringLiteral("title"), firebase::Value(title)},
                         {QStringLiteral("mainIdea"), firebase::Value(mainIdea)},
                         {QStringLiteral("aiInsight"), firebase::Value(aiInsight)},
                         {QStringLiteral("createdAt"), firebase::Value(dateTimeText(createdAt))}};
}

QString Highlight::formatForSharing() const {
    return title + QStringLiteral("\n\nMain Idea: ") + mainIdea + QStringLiteral("\n\nQuote: \"") + cleanedQuote +
           QStringLiteral("\"\n\nAnalysis: ") + aiInsight + QLatin1Char('\n');
}

bool Highlight::sameAs(const std::optional<QString> &otherId, const QString &otherFirestoreId) const {
    // Differing row ids do not settle the matter, since the cloud ids can still match. The checks
    // for presence keep two highlights without ids from counting as the same.
    if (localId && otherId && *localId == *otherId) return true;
    return !firestoreId.isEmpty() && !otherFirestoreId.isEmpty() && firestoreId == otherFirestoreId;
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
    // None means "keep", so a call cannot take the row id away. The two cloud ids can be cleared
    // by passing an empty text.
    if (id) copy.localId = std::move(id);
    if (cloudId) copy.firestoreId = std::move(*cloudId);
    if (sessionCloudId) copy.sessionFirestoreId = std::move(*sessionCloudId);
    return copy;
}
