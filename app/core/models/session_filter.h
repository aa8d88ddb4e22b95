#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// The order of the session list; the stored form is the position.
enum class SessionSortType { MostRecent = 0, Oldest = 1, GroupedByDate = 2 };
enum class TopicFilter { Any, NoTopicOnly };
// Length buckets of a session's duration in whole minutes.
enum class DurationBucket { UpTo30, M30to60, M60to120, Over120 };

QString sessionSortTypeText(SessionSortType type);
QString topicFilterName(TopicFilter topic);
QString durationBucketName(DurationBucket bucket);
bool durationBucketMatches(DurationBucket bucket, qint64 minutes);

// A stored filter that cannot be read.
struct SessionFilterFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The filter of the session list: topic, built-in session types, duration bucket and a day range.
// What the filter judges of a session, as the session mapping reads it.
struct SessionFilterFacts {
    bool shared = false;                 // shown as shared with the user
    bool filed = false;                  // filed under a topic (by local or cloud id)
    std::optional<QString> sessionType;  // the type only when held as text
    std::optional<qint64> duration;      // seconds, only when held as a whole number
    std::optional<QString> date;         // the local date-time only when held as text
};

class SessionFilter {
public:
    SessionFilter() = default;
    SessionFilter(TopicFilter topic, QStringList sessionTypes, std::optional<DurationBucket> duration = std::nullopt,
                  std::optional<QDate> dateFrom = std::nullopt, std::optional<QDate> dateTo = std::nullopt);

    TopicFilter topic() const { return topic_; }
    // In insertion order, without repeats.
    const QStringList &sessionTypes() const { return sessionTypes_; }
    std::optional<DurationBucket> duration() const { return duration_; }
    std::optional<QDate> dateFrom() const { return dateFrom_; }
    std::optional<QDate> dateTo() const { return dateTo_; }

    bool isEmpty() const;
    // False only when both days are set and the first is after the last.
    bool isValid() const;
    int activeCount() const;

    // The stored JSON object; session types sorted, absent fields left out.
    nlohmann::ordered_json toJson() const;
    // Throws SessionFilterFormatError on malformed input.
    static SessionFilter fromJson(const nlohmann::ordered_json &json);

    SessionFilter withSessionTypes(QStringList types) const;
    bool matches(const SessionFilterFacts &session) const;

    // The session types compare as a set: their order plays no part.
    bool operator==(const SessionFilter &other) const;

private:
    TopicFilter topic_ = TopicFilter::Any;
    QStringList sessionTypes_;
    std::optional<DurationBucket> duration_;
    std::optional<QDate> dateFrom_;
    std::optional<QDate> dateTo_;
};
