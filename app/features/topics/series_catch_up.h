#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/topics/calendar_topic_matcher.h"
#include "features/topics/topic_ports.h"

namespace SQLite {
class Database;
}

// After a session is filed under an own topic, the earlier occurrences of its recurring calendar
// event that were never filed can follow it in one action; also the name proposed for a topic made
// from a session (its calendar event's title, else its own title when it is not live).
class SeriesCatchUp {
public:
    // The stored filing of one session.
    struct StoredSession {
        qint64 id = 0;
        std::optional<QString> firestoreId;
        QString date;
        std::optional<qint64> topicId;
        std::optional<QString> topicFirestoreId;
        std::optional<QString> topicOrgId;
        std::optional<QString> calendarContextJson;
        bool isFiled() const { return topicId || topicFirestoreId || topicOrgId; }
    };
    // What the catch-up reads and asks of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        // The session database when it is open, else null.
        virtual SQLite::Database *database() const = 0;
        // Files one saved session (a cloud id, else the local id in decimal) under the topic.
        virtual QCoro::Task<void> assignSession(QString sessionIdentifier, Topic topic) = 0;
        // The calendar's cleaning of a title (at most 200 characters); none when nothing is left.
        virtual std::optional<QString> cleanTitle(const QString &title) const = 0;
        // The topic as the topic list holds it now (renamed, uploaded meanwhile); none once it is
        // deleted.
        virtual std::optional<Topic> currentTopic(const Topic &topic) const = 0;
    };

    // A null `sources` is refused (std::invalid_argument).
    explicit SeriesCatchUp(std::shared_ptr<Sources> sources);

    // The session's cloud id when it has one, else its local id in decimal.
    static std::optional<QString> identifier(const nlohmann::ordered_json &session);
    // The stored row of a session of the signed-in user: by cloud id, else (a decimal identifier) by local id.
    std::optional<StoredSession> session(const QString &sessionIdentifier) const;
    // The earlier unfiled sessions of the same recurring event, newest first. Throws on an
    // unreadable calendar context.
    std::vector<CalendarSessionRow> earlierUnfiledInSeries(const QString &sessionIdentifier) const;
    // Whether the topic takes part: an own topic of the signed-in user.
    bool eligible(const std::optional<Topic> &topic) const;
    // The earlier unfiled occurrences to offer; none on any error (logged).
    std::vector<CalendarSessionRow> candidates(const QString &sessionIdentifier, const std::optional<Topic> &topic) const;
    // Files the candidates that are still unfiled, one at a time, under the topic as it is listed
    // at each step; a failure calls `onFailure` and the walk goes on; a topic deleted meanwhile
    // ends the walk as a failure. Returns how many were filed.
    QCoro::Task<int> moveAll(std::vector<CalendarSessionRow> candidates, Topic topic, std::function<void()> onFailure);
    // The proposed topic name for a session, its stored calendar context taking part.
    std::optional<QString> topicNameForSession(const nlohmann::ordered_json &session) const;
    // The same from the session map alone. Throws on errors other than undecodable context text.
    static std::optional<QString> suggestedTopicNameForSession(const nlohmann::ordered_json &session,
                                                               const std::function<std::optional<QString>(QString)> &cleanTitle);

private:
    std::function<std::optional<QString>(QString)> titleCleaning() const;

    std::shared_ptr<Sources> sources_;
};
