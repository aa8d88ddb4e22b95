/*
 * Looks up the earlier sessions of a recurring calendar event that carry no topic, and files them
 * under a topic the user owns. candidates() checks the topic, then earlierUnfiledInSeries() goes
 * from the session's stored row to the series id in its calendar context and queries for older
 * rows. That list may be stale by the time moveAll() runs, so moveAll() asks again for the topic,
 * the user and the row before it files one. A second path proposes a topic name, laying the stored
 * calendar context over the session map. Both paths reach the user and the database through
 * sources_.
 */
#include "features/topics/series_catch_up.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QPointer>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Null and whitespace-only text both give none, so a blank topic_firestore_id or topic_org_id does
// not make isFiled() true. Other text comes back untrimmed.
std::optional<QString> text(const SQLite::Column &column) {
    if (column.isNull()) return std::nullopt;
    const QString value = QString::fromStdString(column.getString());
    return value.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// Goes by the stored type, not the look of the value: 12 stored as an integer gives 12, while null
// or the text "12" gives none.
std::optional<qint64> integer(const SQLite::Column &column) {
    if (column.isInteger()) return column.getInt64();
    return std::nullopt;
}

// A calendar context from a map or its JSON text; undecodable text counts as none.
std::optional<Json> contextOf(const SessionRecord &session) {
    if (!session.calendarContextAsStored) return std::nullopt;
    Json context = *session.calendarContextAsStored;
    // topicNameForSession() hands the stored column over as a JSON string, so text has to be
    // decoded before the object check below.
    if (context.is_string()) {
        std::optional<Json> decoded = JsonVariant::parseText<Json>(context.get<std::string>());
        if (!decoded) return std::nullopt;
        context = std::move(*decoded);
    }
    return context.is_object() ? std::optional<Json>(context) : std::nullopt;
}

// The calendar event's title, else the session's own title when it is not live.
std::optional<QString> suggestedTopicName(const SessionRecord &session, const std::function<std::optional<QString>(QString)> &cleanTitle) {
    // An empty result counts as no name, which lets the search fall from the calendar title to the
    // session's own.
    const auto cleaned = [&](const std::optional<QString> &value) -> std::optional<QString> {
        if (!value) return std::nullopt;
        // Without a cleaner only whitespace is tidied: "  Weekly   sync " becomes "Weekly sync".
        std::optional<QString> name = cleanTitle ? cleanTitle(*value) : std::optional<QString>(value->simplified());
        if (!name || name->isEmpty()) return std::nullopt;
        return name;
    };
    if (const std::optional<Json> context = contextOf(session)) {
        const Json &title = session_helpers::field(*context, "title");
        if (std::optional<QString> name = cleaned(title.is_string() ? std::optional<QString>(QString::fromStdString(title.get<std::string>()))
                                                                    : std::nullopt))
            return name;
    }
    if (session.activeAsOne) return std::nullopt;
    return cleaned(session.titleText);
}

}  // namespace

SeriesCatchUp::SeriesCatchUp(std::shared_ptr<Sources> sources) : sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("SeriesCatchUp needs its sources");
}

std::function<std::optional<QString>(QString)> SeriesCatchUp::titleCleaning() const {
    // The lambda holds its own share of the sources, so it stays usable after this object is gone.
    return [sources = sources_](QString title) { return sources->cleanTitle(title); };
}

// Gives the form that session() takes back. A cloud id that is empty or not text is passed over
// for the local id.
std::optional<QString> SeriesCatchUp::identifier(const Json &session) {
    const SessionRecord r = session_record::recordOf(session);
    if (r.firestoreIdIsText && r.firestoreId && !r.firestoreId->isEmpty()) return *r.firestoreId;
    if (r.localId) return QString::number(*r.localId);
    return std::nullopt;
}

std::optional<SeriesCatchUp::StoredSession> SeriesCatchUp::session(const QString &sessionIdentifier) const {
    const QString uid = sources_->currentUid();
    SQLite::Database *db = sources_->database();
    if (uid.isEmpty() || !db || sessionIdentifier.isEmpty()) return std::nullopt;
    // `where` is one of the two literals below and the identifier itself is bound. The caller's
    // `bind` fills parameter 1, so the user id must stay parameter 2; it keeps another account's
    // row from matching.
    const auto read = [&](const char *where, auto bind) -> std::optional<StoredSession> {
        SQLite::Statement q(*db, std::string("SELECT id, firestore_id, date, topic_id, topic_firestore_id, topic_org_id, calendar_context_json "
                                             "FROM sessions WHERE ") + where + " AND user_id = ? LIMIT 1");
        bind(q);
        q.bind(2, uid.toStdString());
        if (!q.executeStep()) return std::nullopt;
        StoredSession row;
        row.id = q.getColumn(0).getInt64();
        row.firestoreId = text(q.getColumn(1));
        row.date = QString::fromStdString(q.getColumn(2).getString());
        row.topicId = integer(q.getColumn(3));
        row.topicFirestoreId = text(q.getColumn(4));
        row.topicOrgId = text(q.getColumn(5));
        // Unlike the ids above, an empty text is kept here; earlierUnfiledInSeries() tests for it
        // before parsing.
        row.calendarContextJson = q.getColumn(6).isNull() ? std::nullopt : std::optional<QString>(QString::fromStdString(q.getColumn(6).getString()));
        return row;
    };
    bool isLocal = false;
    // The number test decides the column: "42" is looked up as row id 42, "a1b2" as a cloud id.
    const qint64 localId = sessionIdentifier.toLongLong(&isLocal);
    if (isLocal) return read("id = ?", [&](SQLite::Statement &q) { q.bind(1, static_cast<int64_t>(localId)); });
    return read("firestore_id = ?", [&](SQLite::Statement &q) { q.bind(1, sessionIdentifier.toStdString()); });
}

std::vector<CalendarSessionRow> SeriesCatchUp::earlierUnfiledInSeries(const QString &sessionIdentifier) const {
    const std::optional<StoredSession> stored = session(sessionIdentifier);
    if (!stored) return {};
    Json context = Json::object();
    if (stored->calendarContextJson && !stored->calendarContextJson->isEmpty()) {
        std::optional<Json> decoded = JsonVariant::parseText<Json>(stored->calendarContextJson->toStdString());
        // Broken text is an error here, whereas contextOf() takes it as no context. candidates()
        // turns the throw into a logged empty list.
        if (!decoded) throw std::runtime_error("the calendar context is not JSON");
        context = std::move(*decoded);
    }
    const Json &series = session_helpers::field(context, "recurringEventId");
    if (!series.is_string() || series.get<std::string>().empty()) return {};
    const QString seriesId = QString::fromStdString(series.get<std::string>());
    SQLite::Database *db = sources_->database();
    if (!db) return {};
    std::vector<CalendarSessionRow> rows = calendar_session_source::query(*db, sources_->currentUid(), seriesId, std::nullopt,
                                                                          calendar_session_source::Before{stored->date, stored->id});
    // Whatever the query matched, only rows with exactly this series id and no topic are offered.
    std::erase_if(rows, [&](const CalendarSessionRow &r) { return r.recurringEventId != seriesId || r.isFiled(); });
    return rows;
}

bool SeriesCatchUp::eligible(const std::optional<Topic> &topic) const {
    const QString uid = sources_->currentUid();
    // The empty check matters when nobody is signed in: a topic with an empty userId would
    // otherwise equal the empty uid.
    return topic && !topic->orgId && !topic->isShared && !uid.isEmpty() && topic->userId == uid;
}

std::vector<CalendarSessionRow> SeriesCatchUp::candidates(const QString &sessionIdentifier, const std::optional<Topic> &topic) const {
    if (!eligible(topic)) return {};
    try {
        std::vector<CalendarSessionRow> rows = earlierUnfiledInSeries(sessionIdentifier);
        // eligible() reads the signed-in user afresh, so rows found for one account are not
        // returned once another has taken its place.
        if (!eligible(topic)) return {};
        return rows;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not look up earlier meeting Sessions"), e);
        return {};
    }
}

// The list and the topic are taken by value to outlast the waits, but sources_ is read again after
// them, so this object must live until the task ends. With five candidates, one filed meanwhile
// and one whose filing throws, the result is 3 and `onFailure` runs once.
QCoro::Task<int> SeriesCatchUp::moveAll(std::vector<CalendarSessionRow> candidates, Topic topic, std::function<void()> onFailure) {
    int moved = 0;
    for (const CalendarSessionRow &candidate : candidates) {
        // Filing the previous session may have taken a while. The fresh copy replaces `topic`, so
        // a rename or a new cloud id reaches the next assignment.
        std::optional<Topic> listed = sources_->currentTopic(topic);
        if (!listed) {
            // No session goes under a topic that is gone.
            logger().w(QStringLiteral("Could not move an earlier meeting Session: the Topic was deleted"));
            if (onFailure) onFailure();
            break;
        }
        topic = std::move(*listed);
        // A change of user, or a topic that became shared, ends the walk quietly: no `onFailure`,
        // and the sessions already moved stay counted.
        if (!eligible(topic)) break;
        const QString uid = sources_->currentUid();
        try {
            const std::optional<StoredSession> stored = session(QString::number(candidate.localId));
            // A row that vanished or was filed since the list was made is skipped without counting
            // as moved or failed. The uid comparison covers a change of account while the row was
            // being read.
            if (sources_->currentUid() != uid || !stored || stored->isFiled()) continue;
            auto assigning = sources_->assignSession(stored->firestoreId.value_or(QString::number(stored->id)), topic);
            co_await std::move(assigning);
            // Reached only when the assignment finished without throwing.
            ++moved;
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Could not move an earlier meeting Session"), e);
            if (onFailure) onFailure();
        }
    }
    co_return moved;
}

std::optional<QString> SeriesCatchUp::suggestedTopicNameForSession(const Json &session,
                                                                   const std::function<std::optional<QString>(QString)> &cleanTitle) {
    return suggestedTopicName(session_record::recordOf(session), cleanTitle);
}

std::optional<QString> SeriesCatchUp::topicNameForSession(const Json &sessionMap) const {
    try {
        SessionRecord merged = session_record::recordOf(sessionMap);
        // The stored context replaces the map's, while the title and live state still come from
        // the map. A session without an identifier, a row or a stored context keeps what its map
        // holds.
        if (const std::optional<QString> id = identifier(sessionMap))
            if (const std::optional<StoredSession> stored = session(*id))
                if (stored->calendarContextJson) merged.calendarContextAsStored = Json(stored->calendarContextJson->toStdString());
        return suggestedTopicName(merged, titleCleaning());
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not read calendar title for Topic prefill"), e);
        try {
            // A failed database read need not cost the name: the map alone is tried, and only a
            // second failure gives none.
            return suggestedTopicNameForSession(sessionMap, titleCleaning());
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
}
