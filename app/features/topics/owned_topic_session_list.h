#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"
#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}

// The sessions filed under one of the user's own topics: the topic's local rows joined with the
// server's complete listing (the cloud function "getOwnedTopicSessions", read page by page), newest
// first. Sessions of team topics never appear.
namespace owned_topic_sessions {

using SessionMap = nlohmann::ordered_json;

struct Rows {
    std::vector<SessionMap> rows;  // newest first
    bool loadFailed = false;       // the local query or a cloud page failed; the rows are what was read
    bool complete = false;         // the cloud listing was read to its last page
};

// One page of the listing for a cursor (none for the first page); throws on failure.
using FetchPage = std::function<QCoro::Task<SessionMap>(std::optional<QString> cursor)>;
// The rows so far, and whether more pages are coming.
using OnPage = std::function<void(std::vector<SessionMap> rows, bool morePages)>;
// A stored to-do form laid out as a list of to-do maps, the document's `todo_state` over it when
// the document has one; none when there is no list.
using MergeTodoState = std::function<std::optional<SessionMap>(const SessionMap &document)>;

// A row reduced to the columns the list reads.
SessionMap ownedTopicListRow(const SessionMap &row);
// Of the in-memory sessions, the filing copies (`session_record::filingCopyOf`: identity and topic,
// nothing else) of those the listing of the topic
// (`topicId`, `firestoreId`) leaves out, each session's last copy standing for it as in the listing:
// the listing is the same with these as with every session's copy.
std::vector<SessionMap> memoryFilingsAgainst(const SessionList &sessions, std::optional<qint64> topicId,
                                             const std::optional<QString> &firestoreId);

// The topic's local rows of the user (no team topic rows), newest first, without transcript
// text (only whether there is one). Throws on a database error.
std::vector<SessionMap> queryOwnedTopicSessionList(SQLite::Database &db, const QString &uid, qint64 topicId);

struct Input {
    bool cloudSyncEnabled = false;
    FetchPage fetchPage;
    // The session history store's in-memory sessions: the latest word on local filing.
    std::vector<SessionMap> memorySessions;
    std::vector<SessionMap> localRows;
    std::optional<qint64> topicId;
    std::optional<QString> firestoreId;
    OnPage onPage;
    MergeTodoState mergeTodoState;
};

// One page of the listing as read: its rows by session id (team topic rows left out), the next
// cursor (none on the last page) and the partial mark. Throws std::runtime_error ("Invalid Topic
// page", "Invalid Topic row", "Invalid Topic cursor") when the page breaks its form.
struct Page {
    std::vector<std::pair<QString, SessionMap>> rows;
    std::optional<QString> nextCursor;
    bool partial = false;
};
Page readPage(const SessionMap &page);

// The bounded list: at most `limit` of the topic's sessions, newest first, from a bounded local
// query and a bounded read of the user's cloud session documents (used where every session may
// serve as background, so recaps and notes come along).

// A row's to-do list: a list cleared on this device stays cleared; otherwise a server answer's
// list, else the local list, else the cloud one (none when neither has one).
std::optional<SessionMap> chooseAuthoritativeTopicTodos(const std::optional<SessionMap> &cloudTodos,
                                                        const std::optional<SessionMap> &localTodos, bool fromServer);

// At most `limit` of the topic's local rows of the user (all columns, no team topic rows), newest
// first. Throws on a database error.
std::vector<SessionMap> queryBoundedTopicSessions(SQLite::Database &db, const QString &uid, qint64 topicId, int limit);

// One cloud session document as a row of the list, with its to-dos (`todo_state` laid over them).
struct CloudSessionRow {
    SessionMap row;
    std::optional<SessionMap> todos;
};

struct BoundedInput {
    std::vector<SessionMap> localRows;
    std::vector<CloudSessionRow> cloudRows;
    bool fromServer = false;  // the cloud documents are a server answer
    std::vector<SessionMap> memorySessions;
    std::optional<qint64> topicId;
    std::optional<QString> firestoreId;
    int limit = 0;
    MergeTodoState mergeTodoState;
};

// Cloud rows, then local rows, one row per session (the two copies merged), team rows and rows the
// in-memory sessions file elsewhere left out, newest first, at most `limit`.
std::vector<SessionMap> mergeBoundedTopicSessions(const BoundedInput &input);

// The list without the cloud listing: the local rows that the in-memory sessions do not file
// elsewhere, one per session, newest first (what the list is with cloud sync off).
std::vector<SessionMap> mergeLocalRows(const Input &input);

// The merge and paging of the list. Each page may take 20 seconds of the Clock; an invalid page,
// row or cursor, a partial page, a time-out or a failed call ends the listing as failed with the
// rows read so far.
QCoro::Task<Rows> loadOwnedTopicSessions(Input input);

}  // namespace owned_topic_sessions
