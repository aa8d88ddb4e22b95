/*
 * Holds the choices that narrow the session list, tests sessions against them, and saves and
 * restores them as JSON. Name tables tie the enums to their stored words, so toJson and fromJson
 * share one spelling. fromJson refuses malformed values but builds its result through the ordinary
 * constructor, which drops repeated types and accepts a reversed day range; isValid reports such a
 * range. A filter has no setters, so withSessionTypes returns a changed copy.
 */
#include "core/models/session_filter.h"

#include <QDateTime>
#include <QTimeZone>

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<SessionSortType, const char *>, 3> kSortNames{{
    {SessionSortType::MostRecent, "mostRecent"},
    {SessionSortType::Oldest, "oldest"},
    {SessionSortType::GroupedByDate, "groupedByDate"},
}};
// toJson writes these words and fromJson looks them up, so renaming one makes filters saved with
// the old word fail to load. The row count in the type must match the rows: a spare row would hold
// a null name, which valueOf would compare as text.
constexpr std::array<std::pair<TopicFilter, const char *>, 2> kTopicNames{{
    {TopicFilter::Any, "any"},
    {TopicFilter::NoTopicOnly, "noTopicOnly"},
}};
constexpr std::array<std::pair<DurationBucket, const char *>, 4> kDurationNames{{
    {DurationBucket::UpTo30, "upTo30"},
    {DurationBucket::M30to60, "m30to60"},
    {DurationBucket::M60to120, "m60to120"},
    {DurationBucket::Over120, "over120"},
}};

template <class E, std::size_t N>
QString nameOf(const std::array<std::pair<E, const char *>, N> &table, E value) {
    for (const auto &[v, name] : table) {
        if (v == value) return QString::fromLatin1(name);
    }
    // A value without a row gives empty text, not an error, so a new enumerator needs its row
    // here.
    return {};
}

template <class E, std::size_t N>
E valueOf(const std::array<std::pair<E, const char *>, N> &table, const std::string &name) {
    for (const auto &[v, n] : table) {
        // The match is exact, including case: "any" is found, while "Any" throws.
        if (name == n) return v;
    }
    throw SessionFilterFormatError("Unknown value: " + name);
}

// Pads with zeros, so 5 March 2024 becomes 2024-03-05. parseDay reads this form back.
QString dayText(const QDate &d) {
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QDate parseDay(const std::string &text) {
    const QStringList parts = QString::fromStdString(text).split(u'-');
    // A leading minus adds an empty part, so negative years are refused here. Padding is not
    // required: 2024-3-5 has three parts and is accepted.
    if (parts.size() != 3) throw SessionFilterFormatError("Invalid date string: " + text);
    bool okY = false, okM = false, okD = false;
    const int y = parts[0].toInt(&okY), m = parts[1].toInt(&okM), d = parts[2].toInt(&okD);
    if (!okY || !okM || !okD) throw SessionFilterFormatError("Invalid date string: " + text);
    const QDate date(y, m, d);
    // The range tests alone would let 2024-02-30 through; date.isValid() is what refuses a day its
    // month does not have.
    if (m < 1 || m > 12 || d < 1 || d > 31 || !date.isValid()) {
        throw SessionFilterFormatError("Invalid date components: " + text);
    }
    return date;
}

}  // namespace

QString sessionSortTypeText(SessionSortType type) { return "SessionSortType." + nameOf(kSortNames, type); }
QString topicFilterName(TopicFilter topic) { return nameOf(kTopicNames, topic); }
QString durationBucketName(DurationBucket bucket) { return nameOf(kDurationNames, bucket); }

bool durationBucketMatches(DurationBucket bucket, qint64 d) {
    switch (bucket) {
    // The upper ends are exclusive, so 29 falls here and 30 in the next bucket. From 1 upwards
    // each number has exactly one bucket, while 0 and negative numbers have none.
    case DurationBucket::UpTo30: return d >= 1 && d <= 29;
    case DurationBucket::M30to60: return d >= 30 && d <= 59;
    case DurationBucket::M60to120: return d >= 60 && d <= 119;
    case DurationBucket::Over120: return d >= 120;
    }
    return false;
}

SessionFilter::SessionFilter(TopicFilter topic, QStringList sessionTypes, std::optional<DurationBucket> duration,
                             std::optional<QDate> dateFrom, std::optional<QDate> dateTo)
    : topic_(topic), duration_(duration), dateFrom_(dateFrom), dateTo_(dateTo) {
    for (const QString &t : sessionTypes) {
        // The first of equal entries stays, so A, B, A becomes A, B. operator== depends on this.
        if (!sessionTypes_.contains(t)) sessionTypes_ << t;
    }
}

bool SessionFilter::isEmpty() const {
    // True exactly when no test in matches can refuse a session.
    return topic_ == TopicFilter::Any && sessionTypes_.isEmpty() && !duration_ && !dateFrom_ && !dateTo_;
}

bool SessionFilter::isValid() const { return !(dateFrom_ && dateTo_ && *dateFrom_ > *dateTo_); }

int SessionFilter::activeCount() const {
    // A day range counts once whether one or both ends are set, so the result runs from 0 to 4. A
    // topic choice with both days gives 2.
    return int(topic_ == TopicFilter::NoTopicOnly) + int(!sessionTypes_.isEmpty()) + int(duration_.has_value()) +
           int(dateFrom_.has_value() || dateTo_.has_value());
}

nlohmann::ordered_json SessionFilter::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["topic"] = topicFilterName(topic_).toStdString();
    if (!sessionTypes_.isEmpty()) {
        // Sorting a copy makes filters that are equal under operator== produce the same JSON,
        // however their types were picked, and keeps the order sessionTypes() returns.
        QStringList sorted = sessionTypes_;
        sorted.sort();
        auto list = nlohmann::ordered_json::array();
        for (const QString &t : sorted) list.push_back(t.toStdString());
        json["sessionTypes"] = std::move(list);
    }
    if (duration_) json["duration"] = durationBucketName(*duration_).toStdString();
    if (dateFrom_) json["dateFrom"] = dayText(*dateFrom_).toStdString();
    if (dateTo_) json["dateTo"] = dayText(*dateTo_).toStdString();
    return json;
}

SessionFilter SessionFilter::fromJson(const nlohmann::ordered_json &json) {
    if (!json.is_object()) throw SessionFilterFormatError("Session filter prefs must be a JSON object");
    TopicFilter topic = TopicFilter::Any;
    // A missing topic means Any, but a null one throws; for the other keys null counts as missing.
    if (auto it = json.find("topic"); it != json.end()) {
        if (!it->is_string()) throw SessionFilterFormatError("topic must be text");
        topic = valueOf(kTopicNames, it->get<std::string>());
    }
    QStringList types;
    if (auto it = json.find("sessionTypes"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) throw SessionFilterFormatError("sessionTypes must be a list");
        for (const auto &t : *it) {
            if (!t.is_string()) throw SessionFilterFormatError("sessionTypes must hold text");
            types << QString::fromStdString(t.get<std::string>());
        }
    }
    std::optional<DurationBucket> duration;
    if (auto it = json.find("duration"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) throw SessionFilterFormatError("duration must be text");
        duration = valueOf(kDurationNames, it->get<std::string>());
    }
    std::optional<QDate> from, to;
    // Both days go through the same checks, with the pointer choosing which variable receives the
    // result.
    for (auto [key, target] : {std::pair{"dateFrom", &from}, std::pair{"dateTo", &to}}) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_string()) throw SessionFilterFormatError(std::string("Invalid date string: ") + key);
        *target = parseDay(it->get<std::string>());
    }
    return SessionFilter(topic, types, duration, from, to);
}

bool SessionFilter::operator==(const SessionFilter &other) const {
    if (topic_ != other.topic_ || duration_ != other.duration_ || dateFrom_ != other.dateFrom_ || dateTo_ != other.dateTo_ ||
        sessionTypes_.size() != other.sessionTypes_.size()) {
        return false;
    }
    // With equal sizes and no repeats on either side, checking one direction is enough to prove
    // the sets equal.
    for (const QString &t : sessionTypes_)
        if (!other.sessionTypes_.contains(t)) return false;
    return true;
}

SessionFilter SessionFilter::withSessionTypes(QStringList types) const {
    return SessionFilter(topic_, std::move(types), duration_, dateFrom_, dateTo_);
}

bool SessionFilter::matches(const SessionFilterFacts &session) const {
    if (topic_ == TopicFilter::NoTopicOnly && (session.shared || session.filed)) return false;
    // Once any type is chosen, a session without a type is refused.
    if (!sessionTypes_.isEmpty() && (!session.sessionType || !sessionTypes_.contains(*session.sessionType))) return false;
    if (duration_ && (!session.duration || *session.duration < 1 || !durationBucketMatches(*duration_, *session.duration)))
        return false;
    // Without a range the date is never looked at, so sessions with a missing or unreadable date
    // still pass.
    if (!dateFrom_ && !dateTo_) return true;
    if (!session.date) return false;
    const QDateTime when = QDateTime::fromString(*session.date, Qt::ISODateWithMs);
    if (!when.isValid()) return false;
    // Days are judged in the local zone, so a time stored with another zone may fall on a
    // neighbouring day.
    const QDateTime local = when.toLocalTime();
    // A day's first moment, not 00:00, which a clock change may skip.
    if (dateFrom_ && local < dateFrom_->startOfDay()) return false;
    // The last day is included whole: for 5 March, 23:59:59.999 passes and the first moment of 6
    // March does not. A reversed range therefore matches nothing.
    if (dateTo_ && !(local < dateTo_->addDays(1).startOfDay())) return false;
    return true;
}
