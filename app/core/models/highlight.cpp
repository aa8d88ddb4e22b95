#include "core/models/highlight.h"

#include "runtime/clock.h"

#include <firebase/value.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

HighlightField fieldOf(const Json &row, const char *key) {
    HighlightField f;
    const auto it = row.find(key);
    if (it == row.end()) return f;
    if (it->is_null()) {
        f.kind = HighlightField::Kind::Null;
    } else if (it->is_string()) {
        f.kind = HighlightField::Kind::Text;
        f.text = QString::fromStdString(it->get<std::string>());
    } else if (it->is_number_integer()) {
        f.kind = HighlightField::Kind::Integer;
        f.integer = it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                        ? std::numeric_limits<qint64>::max()
                        : it->get<qint64>();
        f.text = QString::fromStdString(it->dump());
    } else if (it->is_number_float()) {
        f.kind = HighlightField::Kind::Real;
        f.real = it->get<double>();
        f.text = QString::fromStdString(it->dump());
    } else {
        f.kind = HighlightField::Kind::Other;
        f.text = QString::fromStdString(it->dump());
    }
    return f;
}

// Null and missing stay absent; an integer is its decimal text; anything else its text.
std::optional<QString> idText(const HighlightField &f) {
    switch (f.kind) {
    case HighlightField::Kind::Missing:
    case HighlightField::Kind::Null: return std::nullopt;
    case HighlightField::Kind::Integer: return QString::number(f.integer);
    default: return f.text;
    }
}

QString text(const HighlightField &f) { return f.kind == HighlightField::Kind::Text ? f.text : QString(); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
qint64 daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool digits(QStringView s, qsizetype at, int count, int *out) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = s[at + i];
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    *out = value;
    return true;
}

// The written form "YYYY-MM-DDTHH:MM:SS.mmm" with "Z" or no designator, read without Qt's general
// parser or a time-zone lookup per value; none for anything else.
std::optional<QDateTime> parseWrittenForm(QStringView s) {
    const bool utc = s.size() == 24 && s[23] == u'Z';
    if (s.size() != 23 && !utc) return std::nullopt;
    int y, mo, d, h, mi, sec, ms;
    if (!digits(s, 0, 4, &y) || s[4] != u'-' || !digits(s, 5, 2, &mo) || s[7] != u'-' || !digits(s, 8, 2, &d) || s[10] != u'T' ||
        !digits(s, 11, 2, &h) || s[13] != u':' || !digits(s, 14, 2, &mi) || s[16] != u':' || !digits(s, 17, 2, &sec) ||
        s[19] != u'.' || !digits(s, 20, 3, &ms))
        return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    const qint64 wall = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60'000 + qint64(sec) * 1000 + ms;
    if (utc) return QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC);
    // Local wall time: the zone's offset of that wall-clock hour, looked up once (an hour in which
    // the offset changes is always looked up). The value carries that offset, so reading it back
    // writes the same text; the lookups are forgotten after a minute, should the zone change.
    struct Offsets {
        qint64 filledAtMs = 0;
        std::map<qint64, std::optional<int>> ofHour;  // none: the offset changes within the hour
    };
    thread_local Offsets offsets;
    const qint64 nowMs = Clock::instance().now().toMSecsSinceEpoch();
    if (offsets.ofHour.size() > 4096 || nowMs - offsets.filledAtMs > 60'000 || nowMs < offsets.filledAtMs) {
        offsets.ofHour.clear();
        offsets.filledAtMs = nowMs;
    }
    const QTime time(h, mi, sec, ms);
    const qint64 hour = wall / 3'600'000 - (wall % 3'600'000 < 0 ? 1 : 0);
    auto it = offsets.ofHour.find(hour);
    if (it == offsets.ofHour.end()) {
        const QDateTime first(date, QTime(h, 0), Qt::LocalTime);
        const QDateTime last(date, QTime(h, 59, 59, 999), Qt::LocalTime);
        std::optional<int> offset;
        if (first.isValid() && last.isValid() && first.offsetFromUtc() == last.offsetFromUtc()) offset = first.offsetFromUtc();
        it = offsets.ofHour.emplace(hour, offset).first;
    }
    if (it->second) return QDateTime::fromMSecsSinceEpoch(wall - qint64(*it->second) * 1000, Qt::OffsetFromUTC, *it->second);
    const QDateTime exact(date, time, Qt::LocalTime);
    if (!exact.isValid()) return std::nullopt;
    return exact;
}

QDateTime parseDateTime(const QString &value) {
    if (const auto written = parseWrittenForm(value)) return *written;
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(value, Qt::ISODate);
    return parsed;
}

QDateTime nowLocal() { return Clock::instance().now().toLocalTime(); }

// A cloud date: the database's timestamp type or ISO text; anything else is the reading moment.
QDateTime cloudDate(const firebase::Map &data, QStringView key) {
    const firebase::Value *value = data.find(key);
    if (!value) return nowLocal();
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
    if (value->isDouble()) return QString::number(value->toDouble(), 'g', 17);
    return std::nullopt;
}

qint64 cloudTimeIndex(const firebase::Map &data) {
    const firebase::Value *value = data.find(u"timeIndex");
    if (!value) return 0;
    if (value->isInteger()) return value->toInteger();
    if (value->isDouble()) {
        const double d = value->toDouble();
        return std::isfinite(d) && std::fabs(d) < 9.0e18 ? qint64(d) : 0;
    }
    if (value->isString()) {
        bool ok = false;
        const qint64 parsed = value->toString().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

Json nullableText(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); }
Json textOrNull(const QString &v) { return v.isEmpty() ? Json(nullptr) : Json(v.toStdString()); }

}  // namespace

Highlight Highlight::fromJson(const Json &row) {
    HighlightRowFields f;
    f.id = fieldOf(row, "id");
    f.firestoreId = fieldOf(row, "firestore_id");
    f.sessionId = fieldOf(row, "session_id");
    f.sessionFirestoreId = fieldOf(row, "session_firestore_id");
    f.timestamp = fieldOf(row, "timestamp");
    f.timeIndex = fieldOf(row, "time_index");
    f.rawQuote = fieldOf(row, "raw_quote");
    f.cleanedQuote = fieldOf(row, "cleaned_quote");
    f.title = fieldOf(row, "title");
    f.mainIdea = fieldOf(row, "main_idea");
    f.summary = fieldOf(row, "summary");
    f.aiInsight = fieldOf(row, "ai_insight");
    f.createdAt = fieldOf(row, "created_at");
    return fromRow(f);
}

Highlight Highlight::fromRow(const HighlightRowFields &row) {
    using Kind = HighlightField::Kind;
    Highlight h;
    h.localId = idText(row.id);
    h.firestoreId = idText(row.firestoreId).value_or(QString());
    h.localSessionId = idText(row.sessionId);
    h.sessionFirestoreId = idText(row.sessionFirestoreId).value_or(QString());
    if (row.timestamp.kind != Kind::Text) throw std::invalid_argument("Highlight timestamp is not text");
    h.timestamp = parseDateTime(row.timestamp.text);
    if (!h.timestamp.isValid()) throw std::invalid_argument("Highlight timestamp is not a date-time");
    switch (row.timeIndex.kind) {
    case Kind::Integer: h.timeIndex = row.timeIndex.integer; break;
    case Kind::Real: {
        // A REAL column: the whole milliseconds, when it is a number at all.
        const double value = row.timeIndex.real;
        if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) throw std::invalid_argument("Highlight time_index is out of range");
        h.timeIndex = qint64(value);
        break;
    }
    case Kind::Text: {
        bool ok = false;
        h.timeIndex = row.timeIndex.text.toLongLong(&ok);
        if (!ok) throw std::invalid_argument("Highlight time_index is not a decimal integer");
        break;
    }
    default: throw std::invalid_argument("Highlight time_index is missing");
    }
    h.rawQuote = text(row.rawQuote);
    h.cleanedQuote = text(row.cleanedQuote);
    h.title = text(row.title);
    const bool noMainIdea = row.mainIdea.kind == Kind::Missing || row.mainIdea.kind == Kind::Null;
    h.mainIdea = noMainIdea ? text(row.summary) : text(row.mainIdea);
    h.aiInsight = text(row.aiInsight);
    if (row.createdAt.kind == Kind::Text) h.createdAt = parseDateTime(row.createdAt.text);
    if (!h.createdAt.isValid()) h.createdAt = nowLocal();
    return h;
}

QString Highlight::dateTimeText(const QDateTime &value) {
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
    auto orNull = [](const QString &v) { return v.isNull() ? firebase::Value(nullptr) : firebase::Value(v); };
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
    if (id) copy.localId = std::move(id);
    if (cloudId) copy.firestoreId = std::move(*cloudId);
    if (sessionCloudId) copy.sessionFirestoreId = std::move(*sessionCloudId);
    return copy;
}
