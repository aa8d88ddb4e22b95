#pragma once

// The to-dos of all sessions of a topic as one view: an entry per usable to-do with its due date
// read from the free text of `dueDate` relative to the day of its meeting ("tomorrow" in a
// 2 March meeting is 3 March), and the sections grouped by due date or by session. A pure
// computation over the values it is given.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

// One session's part of the view, as its caller reads it from the saved session.
struct TopicTodoSession {
    QString id;  // the session's key: its cloud id, else its local id (a blank one gives no entries)
    QString title;
    std::optional<nlohmann::ordered_json> date;  // when it was held, as the session holds it (ISO text); none unknown
    std::optional<QString> todoListJson;   // the stored to-do list as JSON text; none when it has none
    nlohmann::ordered_json session;        // handed back on its entries, never read here
};

struct TopicTodoEntry {
    QString key;               // "<session>:id:<todo id>", or "<session>:index:<position>" without an id
    nlohmann::ordered_json todo;  // the normalised copy
    nlohmann::ordered_json session;
    QString sessionId;
    QString sessionTitle;
    std::optional<QDate> sessionDate;
    int sessionIndex = 0;
    int todoIndex = 0;  // position in the stored list, skipped elements counted
    std::optional<QString> todoId;
    std::optional<QString> rawDueDate;
    std::optional<QDateTime> resolvedDueDate;  // the due day's local midnight (its first moment)
    bool completed = false;
};

enum class TopicTodoSectionKind { Overdue, Today, NextSevenDays, Later, NoSpecificDate, Session, Completed };
enum class TopicTodoOrganization { DueDate, Session };

struct TopicTodoSection {
    TopicTodoSectionKind kind;
    std::vector<TopicTodoEntry> entries;
    QString sessionId;     // sections of kind Session only
    QString sessionTitle;  // sections of kind Session only
};

class TopicTodoProjection {
public:
    // `localeName` ("en_US") orders numeric dates and reads month names; `today` is cut to its day.
    TopicTodoProjection(QString localeName, const std::vector<TopicTodoSession> &sessions, const QDateTime &today);

    const QString &localeName() const { return localeName_; }
    const QDateTime &today() const { return today_; }
    const std::vector<TopicTodoEntry> &entries() const { return entries_; }
    std::vector<TopicTodoSection> sections(TopicTodoOrganization organization, bool includeCompleted) const;
    int completedCount() const;
    bool hasResolvedOpenDueDates() const;

    // The due date of a free-text phrase for a meeting held on `sessionDate`; none when it cannot
    // be read (a recurring "every …" included).
    static std::optional<QDateTime> resolveDueDate(const std::optional<QString> &raw, const std::optional<QDate> &sessionDate,
                                                   const QString &localeName);

private:
    QString localeName_;
    QDateTime today_;
    std::vector<TopicTodoEntry> entries_;
};
