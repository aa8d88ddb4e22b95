#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/topics/topic_ports.h"

namespace SQLite {
class Database;
}

// One earlier session of the user as the calendar search reports it.
struct CalendarSessionRow {
    QString id;  // its cloud id when it has one, else its local id in decimal
    qint64 localId = 0;
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    std::optional<QString> recurringEventId;
    std::optional<QString> title;
    bool isFiled() const { return topicId || topicFirestoreId || topicOrgId; }
};

// The user's saved sessions whose stored calendar context names a text, newest first; at most
// `limit` (1 to 50) rows. Works on any connection to the session file.
namespace calendar_session_source {
// Only sessions strictly before this one (by date, then local id).
struct Before {
    QString date;
    qint64 localId = 0;
};
std::vector<CalendarSessionRow> query(SQLite::Database &db, const QString &uid, const QString &text, std::optional<int> limit,
                                      std::optional<Before> before = std::nullopt);
// The earlier occurrences of a recurring event.
std::vector<CalendarSessionRow> bySeries(SQLite::Database &db, const QString &uid, const QString &recurringEventId);
// The earlier sessions of an identically titled event; `cleanedTitle` is the calendar-cleaned title.
std::vector<CalendarSessionRow> byTitle(SQLite::Database &db, const QString &uid, const QString &cleanedTitle);
}  // namespace calendar_session_source

enum class TopicMatchKind { series, title };
struct TopicMatch {
    Topic topic;
    TopicMatchKind kind = TopicMatchKind::series;
};

// Proposes the own topic earlier meetings of a calendar event were filed under: the newest filed
// occurrence of its series decides, else the two newest sessions of an identically titled event
// must share one topic. A match gets 300 ms on a worker's read-only connection, else none.
class CalendarTopicMatcher {
public:
    // What a match reads of the App: the user, the topics, the session file, the calendar-context
    // setting, the title cleaning and the breadcrumb.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        // The session database file, empty while it is not open.
        virtual QString databasePath() const = 0;
        virtual std::vector<Topic> topics() const = 0;
        // The calendar-context setting; matching is off while it is false.
        virtual bool enabled() const = 0;
        // The calendar's cleaning of an event title (at most 200 characters), none when nothing is left.
        virtual std::optional<QString> cleanTitle(const QString &title) const = 0;
        // The crash-report breadcrumb of a match: its kind and the milliseconds it took.
        virtual void breadcrumb(const QString &kind, qint64 elapsedMs) = 0;
    };

    static constexpr std::chrono::milliseconds kDefaultLimit{300};
    // A null `sources` is refused (std::invalid_argument).
    explicit CalendarTopicMatcher(std::shared_ptr<Sources> sources, std::chrono::milliseconds limit = kDefaultLimit);

    // Never throws.
    QCoro::Task<std::optional<TopicMatch>> match(QString recurringEventId, QString title) const;

    // The match itself over one connection.
    static std::optional<TopicMatch> matchOn(SQLite::Database &db, const QString &uid, const std::vector<Topic> &topics,
                                             const QString &recurringEventId, const std::optional<QString> &cleanedTitle);

private:
    std::shared_ptr<Sources> sources_;
    std::chrono::milliseconds limit_;
};
