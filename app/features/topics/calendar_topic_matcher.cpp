/*
 * Finds the topic that earlier sessions of a calendar event were filed under, by searching the
 * calendar context JSON stored with each session. query() makes a coarse LIKE search over the raw
 * JSON text, bySeries() and byTitle() narrow its rows by the parsed fields, and matchOn() settles
 * on one topic or none. match() collects its inputs from Sources, runs matchOn() on a pool thread
 * with a connection of its own, and waits for the answer or the time limit, whichever comes first.
 */
#include "features/topics/calendar_topic_matcher.h"

#include "core/text/search_text_fold.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace calendar_session_source {

namespace {

// The text as it stands inside stored JSON, with the LIKE wildcards and the escape made literal.
std::string likePattern(const QString &text) {
    // dump() escapes the text as JSON does, and the surrounding quotes are cut off. For a"b_c the
    // inner text is a\"b_c, and the finished pattern is %a\\"b\_c%.
    std::string inner = Json(text.toStdString()).dump();
    inner = inner.substr(1, inner.size() - 2);
    std::string out = "%";
    for (char c : inner) {
        if (c == '\\') out += "\\\\";
        else if (c == '%' || c == '_') {
            out += '\\';
            out += c;
        } else out += c;
    }
    return out + "%";
}

// A missing or null field is none, while a value of another type throws, which makes query() skip
// that row.
std::optional<QString> optionalText(const Json &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw std::invalid_argument("calendar context field of the wrong type");
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QString> nonEmpty(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    return Topic::normalizedId(QString::fromStdString(c.getString()));
}

}  // namespace

std::vector<CalendarSessionRow> query(SQLite::Database &db, const QString &uid, const QString &text, std::optional<int> limit,
                                      std::optional<Before> before) {
    // An empty text would become the pattern %%, which matches every stored context.
    if (uid.isEmpty() || text.isEmpty()) return {};
    // LIKE folds ASCII only: text outside ASCII is compared through the search fold on both sides,
    // so a title differing only in such capitals is still a candidate for the callers' own checks.
    const bool fold = !search_text_fold::isAscii(text);
    // Must precede the statement below, since SQLite resolves function names when it prepares the
    // SQL.
    if (fold) search_text_fold::ensureRegistered(db.getHandle());
    const std::string context =
        fold ? std::string(search_text_fold::kSqlFunction) + "(calendar_context_json)" : std::string("calendar_context_json");
    std::string sql = "SELECT id, firestore_id, date, topic_id, topic_firestore_id, topic_org_id, calendar_context_json FROM sessions "
                      "WHERE " + context + " LIKE ? ESCAPE '\\' AND user_id = ?";
    // Mirrors the sort order, so paging neither repeats nor drops sessions of equal date. With
    // local id 7 as the mark, a session of the same date qualifies up to id 6.
    if (before) sql += " AND (date < ? OR (date = ? AND id < ?))";
    sql += " ORDER BY date DESC, id DESC";
    if (limit) sql += " LIMIT ?";
    SQLite::Statement q(db, sql);
    // Placeholders are positional: the binds must follow the order in which the SQL was assembled,
    // with the date bound twice.
    int at = 1;
    q.bind(at++, likePattern(fold ? search_text_fold::fold(text) : text));
    q.bind(at++, uid.toStdString());
    if (before) {
        q.bind(at++, before->date.toStdString());
        q.bind(at++, before->date.toStdString());
        q.bind(at++, static_cast<int64_t>(before->localId));
    }
    // A limit of 0 becomes 1 and 80 becomes 50; without a limit all matching rows are read.
    if (limit) q.bind(at++, std::clamp(*limit, 1, 50));
    std::vector<CalendarSessionRow> rows;
    while (q.executeStep()) {
        // Caught per row, so one unreadable context does not cost the others. Skipped rows still
        // count towards the SQL limit, so fewer may come back.
        try {
            const std::optional<Json> context = JsonVariant::parseText<Json>(q.getColumn(6).getString());
            if (!context || !context->is_object()) continue;
            CalendarSessionRow row;
            row.localId = q.getColumn(0).getInt64();
            row.id = nonEmpty(q.getColumn(1)).value_or(QString::number(row.localId));
            // A topic id that is neither an integer nor NULL discards the whole row, rather than
            // letting it pass as unfiled.
            if (q.getColumn(3).isInteger()) row.topicId = q.getColumn(3).getInt64();
            else if (!q.getColumn(3).isNull()) throw std::invalid_argument("topic id of the wrong type");
            row.topicFirestoreId = nonEmpty(q.getColumn(4));
            row.topicOrgId = nonEmpty(q.getColumn(5));
            row.recurringEventId = optionalText(*context, "recurringEventId");
            row.title = optionalText(*context, "title");
            rows.push_back(std::move(row));
        } catch (const std::exception &) {
            logger().d(QStringLiteral("Skipping Session with unreadable calendar context"));
        }
    }
    return rows;
}

std::vector<CalendarSessionRow> bySeries(SQLite::Database &db, const QString &uid, const QString &recurringEventId) {
    std::vector<CalendarSessionRow> rows = query(db, uid, recurringEventId, 50);
    // LIKE also finds the id inside a longer id or in another field, so the parsed field is
    // compared exactly. The 50 rows are counted before this filter.
    std::erase_if(rows, [&](const CalendarSessionRow &r) { return r.recurringEventId != recurringEventId; });
    return rows;
}

std::vector<CalendarSessionRow> byTitle(SQLite::Database &db, const QString &uid, const QString &cleanedTitle) {
    if (cleanedTitle.isEmpty()) return {};
    std::vector<CalendarSessionRow> rows = query(db, uid, cleanedTitle, 50);
    // Titles are compared whole and without regard to case: a stored " Weekly Sync " equals weekly
    // sync, but Weekly Sync 2 does not.
    const QString wanted = cleanedTitle.toLower();
    std::erase_if(rows, [&](const CalendarSessionRow &r) { return !r.title || r.title->trimmed().toLower() != wanted; });
    return rows;
}

}  // namespace calendar_session_source

namespace {

// Resolves a row to one of the user's own topics; rows filed under a team topic, and topics that
// are shared or belong to an organization, give none. The first topic in the list that fits by any
// id wins.
std::optional<Topic> eligibleTopic(const CalendarSessionRow &row, const std::vector<Topic> &topics) {
    if (row.topicOrgId) return std::nullopt;
    if (!row.topicId && !row.topicFirestoreId) return std::nullopt;
    for (const Topic &t : topics) {
        if (t.orgId || t.isShared) continue;
        // The row's id is tested first because two empty optionals compare equal, which would
        // match a topic that has no id either.
        if (row.topicId && t.id == row.topicId) return t;
        if (row.topicFirestoreId && (t.firestoreId == row.topicFirestoreId || t.syncDocId == row.topicFirestoreId)) return t;
    }
    return std::nullopt;
}

// One common id is enough. The cloud ids are compared crosswise, so a firestoreId of x on one side
// matches a syncDocId of x on the other.
bool sameTopic(const Topic &a, const Topic &b) {
    if (a.id && b.id && *a.id == *b.id) return true;
    for (const std::optional<QString> &id : {Topic::normalizedId(a.firestoreId), Topic::normalizedId(a.syncDocId)})
        if (id && (Topic::normalizedId(b.firestoreId) == id || Topic::normalizedId(b.syncDocId) == id)) return true;
    return false;
}

// Held by shared pointer from both the coroutine and the worker, so a worker finishing after the
// timeout still has a place for its answer.
struct MatchJob {
    AsyncEvent done;
    std::optional<TopicMatch> result;
    QString failure;  // the error's type name
};

}  // namespace

std::optional<TopicMatch> CalendarTopicMatcher::matchOn(SQLite::Database &db, const QString &uid, const std::vector<Topic> &topics,
                                                        const QString &recurringEventId, const std::optional<QString> &cleanedTitle) {
    if (!recurringEventId.isEmpty()) {
        for (const CalendarSessionRow &row : calendar_session_source::bySeries(db, uid, recurringEventId)) {
            if (!row.isFiled()) continue;
            // The newest filed occurrence decides alone.
            const std::optional<Topic> topic = eligibleTopic(row, topics);
            // Returns instead of looking further: if the newest filed occurrence lies in a team
            // topic, neither an older occurrence nor the title is consulted. Only a series with no
            // filed occurrence falls through to the title.
            if (!topic) return std::nullopt;
            return TopicMatch{*topic, TopicMatchKind::series};
        }
    }
    if (!cleanedTitle) return std::nullopt;
    const QString lowered = cleanedTitle->toLower();
    if (lowered.isEmpty() || lowered == QLatin1String("untitled event")) return std::nullopt;
    std::vector<CalendarSessionRow> rows = calendar_session_source::byTitle(db, uid, *cleanedTitle);
    // Unfiled sessions count here too. If the newest of the two has no topic, there is no match,
    // even when the older one is filed.
    if (rows.size() < 2) return std::nullopt;
    const std::optional<Topic> newer = eligibleTopic(rows[0], topics);
    const std::optional<Topic> older = eligibleTopic(rows[1], topics);
    if (!newer || !older || !sameTopic(*newer, *older)) return std::nullopt;
    return TopicMatch{*newer, TopicMatchKind::title};
}

CalendarTopicMatcher::CalendarTopicMatcher(std::shared_ptr<Sources> sources, std::chrono::milliseconds limit)
    : sources_(std::move(sources)), limit_(limit) {
    // Tests the member, because the parameter has already been moved from.
    if (!sources_) throw std::invalid_argument("CalendarTopicMatcher needs its sources");
}

QCoro::Task<std::optional<TopicMatch>> CalendarTopicMatcher::match(QString recurringEventId, QString title) const {
    // Copied into the coroutine along with the limit, so nothing after the wait touches this
    // matcher, which may be gone by then. The arguments are taken by value for the same reason.
    const std::shared_ptr<Sources> sources = sources_;
    const std::chrono::milliseconds limit = limit_;
    const qint64 started = Clock::instance().monotonicMs();
    auto crumb = [&sources, started](const char *kind) {
        sources->breadcrumb(QString::fromLatin1(kind), Clock::instance().monotonicMs() - started);
    };
    try {
        // With the setting off, the match ends without even a breadcrumb.
        if (!sources->enabled()) co_return std::nullopt;
        const std::vector<Topic> topics = sources->topics();
        if (topics.empty()) {
            crumb("no_topics");
            co_return std::nullopt;
        }
        const QString uid = sources->currentUid();
        const QString path = sources->databasePath();
        if (uid.isEmpty() || path.isEmpty()) {
            crumb("none");
            co_return std::nullopt;
        }
        const QString series = recurringEventId.trimmed();
        const std::optional<QString> cleaned = sources->cleanTitle(title);
        auto job = std::make_shared<MatchJob>();
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        // The worker receives copies only; Sources is read before this point and never used on the
        // pool thread.
        QThreadPool::globalInstance()->start([job, app, path, uid, topics, series, cleaned] {
            std::optional<TopicMatch> result;
            QString failure;
            try {
                // A writer of the main connection may hold the file for a moment; the caller stops waiting at its limit anyway.
                SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, 5000);
                result = matchOn(db, uid, topics, series, cleaned);
            } catch (const std::exception &e) {
                failure = LogError::typeNameOf(e);
                if (failure.isEmpty()) failure = QStringLiteral("exception");
            }
            if (!app) return;
            // Queued onto the application's thread, where the fields are filled before done is
            // set, so whoever it wakes reads a complete answer.
            QMetaObject::invokeMethod(
                app,
                [job, result, failure] {
                    job->result = result;
                    job->failure = failure;
                    job->done.set();
                },
                Qt::QueuedConnection);
        });
        // The wait ends at the limit; the abandoned worker's answer is never used.
        auto wake = std::make_shared<AsyncEvent>();
        // The answer and the timer set the same event, and the first one resumes the coroutine.
        // The other may fire after match() has returned, so each closure keeps the event alive.
        job->done.onSet([wake] { wake->set(); });
        Clock::instance().singleShot(limit, app, [wake] { wake->set(); });
        co_await *wake;
        // Tests done rather than wake, which tells an answer from a mere timeout.
        if (!job->done.isSet()) {
            crumb("timeout");
            co_return std::nullopt;
        }
        if (!job->failure.isEmpty()) {
            logger().w(QStringLiteral("Calendar Topic lookup failed (%1)").arg(job->failure));
            crumb("error");
            co_return std::nullopt;
        }
        const std::optional<TopicMatch> found = job->result;
        crumb(!found ? "none" : found->kind == TopicMatchKind::series ? "series" : "title");
        co_return found;
    } catch (const std::exception &e) {
        // Reached when a Sources call or starting the worker throws; errors of the lookup itself
        // arrive through job->failure.
        logger().w(QStringLiteral("Calendar Topic lookup failed (%1)").arg(LogError::typeNameOf(e)));
        crumb("error");
    }
    co_return std::nullopt;
}
