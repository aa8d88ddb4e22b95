#include "features/topics/session_topic_context.h"

#include "features/topics/shared_topic_controller.h"
#include "features/history/ports.h"
#include "core/text/model_output_sanitizer.h"
#include "core/topic_overview/topic_overview_response.h"
#include "features/topics/topic_context_text.h"
#include "features/topics/topic_selection.h"
#include "runtime/logger.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

using Json = nlohmann::ordered_json;

namespace {

// Live suggestions read at most this many of the newest earlier sessions.
constexpr int kSuggestionSessions = 5;

Json column(const SQLite::Column &c) {
    if (c.isNull()) return nullptr;
    if (c.isInteger()) return c.getInt64();
    if (c.isFloat()) return c.getDouble();
    return c.getString();
}

struct SessionRow {
    qint64 id = 0;
    std::optional<QString> firestoreId;
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
};

std::optional<QString> trimmedText(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    return Topic::normalizedId(QString::fromStdString(c.getString()));
}

std::optional<SessionRow> readSession(SQLite::Database &db, const QString &uid, const std::optional<qint64> &localId,
                                      const std::optional<QString> &cloudId) {
    const char *select = "SELECT id, firestore_id, topic_id, topic_firestore_id, topic_org_id FROM sessions WHERE user_id = ? AND ";
    SQLite::Statement q(db, std::string(select) + (localId ? "id = ?" : "firestore_id = ?") + " LIMIT 1");
    q.bind(1, uid.toStdString());
    if (localId) q.bind(2, static_cast<int64_t>(*localId));
    else q.bind(2, cloudId->toStdString());
    if (!q.executeStep()) return std::nullopt;
    SessionRow row;
    row.id = q.getColumn(0).getInt64();
    row.firestoreId = trimmedText(q.getColumn(1));
    // A row found by local id that now names another cloud document is not the session asked for.
    if (cloudId && row.firestoreId && *row.firestoreId != *cloudId) throw std::logic_error("Session destination identity changed");
    if (q.getColumn(2).isInteger()) row.topicId = q.getColumn(2).getInt64();
    else if (!q.getColumn(2).isNull()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(q.getColumn(2).getString()).trimmed().toLongLong(&ok);
        if (ok) row.topicId = parsed;
    }
    row.topicFirestoreId = trimmedText(q.getColumn(3));
    row.topicOrgId = trimmedText(q.getColumn(4));
    return row;
}

// Whether the topic's other sessions may feed its sessions, as its row stores the choice.
bool usesOtherSessions(SQLite::Database &db, const QString &uid, const Topic &topic) {
    SQLite::Statement q(db, "SELECT use_other_sessions, use_other_sessions_changed_at FROM topics WHERE user_id = ? AND id = ? LIMIT 1");
    q.bind(1, uid.toStdString());
    q.bind(2, static_cast<int64_t>(topic.id.value_or(-1)));
    if (!q.executeStep()) return false;
    const Json row = {{"use_other_sessions", column(q.getColumn(0))}, {"use_other_sessions_changed_at", column(q.getColumn(1))}};
    return Topic::decodeOwnedUseOtherSessions(row) == true;
}

// The user's own listed topic the session is filed under: by its local id first, else by its
// cloud id (or the id reserved for it).
std::optional<Topic> ownTopicOf(const std::vector<Topic> &topics, const QString &uid, const SessionRow &session) {
    std::optional<Topic> topic;
    for (const Topic &t : topics) {
        if (!t.isOwn() || t.userId != uid) continue;
        const bool byLocal = session.topicId && t.id == session.topicId;
        const bool byCloud = session.topicFirestoreId && (Topic::normalizedId(t.firestoreId) == session.topicFirestoreId ||
                                                          Topic::normalizedId(t.syncDocId) == session.topicFirestoreId);
        if (byLocal || (!session.topicId && byCloud)) return t;
        if (byCloud && !topic) topic = t;
    }
    return topic;
}

// The topic's sessions of this user, newest first, each session once (twin rows share a cloud id).
std::vector<Json> topicSessions(SQLite::Database &db, const QString &uid, const Topic &topic) {
    // A topic without a cloud id is found by its local id alone, never by an empty cloud id.
    const std::optional<QString> cloudId = Topic::normalizedId(topic.firestoreId);
    SQLite::Statement q(db, std::string("SELECT id, firestore_id, title, date, duration, recap, meeting_minutes FROM sessions WHERE "
                                        "user_id = ? AND topic_org_id IS NULL AND (topic_id = ?") +
                                (cloudId ? " OR topic_firestore_id = ?" : "") + ") ORDER BY date DESC");
    q.bind(1, uid.toStdString());
    q.bind(2, static_cast<int64_t>(topic.id.value_or(-1)));
    if (cloudId) q.bind(3, cloudId->toStdString());
    std::vector<Json> sessions;
    std::set<std::string> seen;
    static const char *const keys[] = {"id", "firestore_id", "title", "date", "duration", "recap", "meeting_minutes"};
    while (q.executeStep()) {
        Json session = Json::object();
        for (int i = 0; i < 7; ++i) session[keys[i]] = column(q.getColumn(i));
        const SessionRecord r = session_record::recordOf(session);
        const std::string identity = r.firestoreIdIsText && !r.firestoreId->isEmpty() ? r.firestoreId->toStdString()
                                                                                       : "local:" + std::to_string(r.localId.value());
        if (!seen.insert(identity).second) continue;
        sessions.push_back(std::move(session));
    }
    return sessions;
}

// The team topic a session is filed under, as the member's own team lists it now; none when the
// session names another organisation or a topic the team no longer lists.
std::optional<SharedTopic> listedTeamTopic(SharedTopicController *team, const SessionRow &session) {
    if (!team || !session.topicOrgId || !session.topicFirestoreId || team->access().orgId != session.topicOrgId) return std::nullopt;
    return team->topicById(*session.topicFirestoreId);
}

// Whether the team topic lets its other sessions feed this one: the member's confirmed choice when
// newer than the listing's.
bool teamUsesOtherSessions(SharedTopicController &team, const QString &orgId, const SharedTopic &topic) {
    return team.effectiveSessionChoice(orgId, topic.topicId, topic.useOtherSessions.value_or(true), topic.useOtherSessionsChangedAt).value;
}

}  // namespace

QString topics::teamPromptText(const QString &text, TeamTextKind kind) {
    const int limit = kind == TeamTextKind::name ? 200 : kind == TeamTextKind::note ? 20000 : int(topic_context_text::kHardLimit);
    return PromptSanitizer::sanitize(text, limit);
}

Topic topics::teamPromptTopic(Topic topic) {
    if (topic.isOwn()) return topic;
    topic.name = teamPromptText(topic.name, TeamTextKind::name);
    if (topic.description) topic.description = teamPromptText(*topic.description, TeamTextKind::note);
    if (topic.topicContext) topic.topicContext = teamPromptText(*topic.topicContext, TeamTextKind::note);
    return topic;
}

nlohmann::ordered_json topics::teamPromptSession(nlohmann::ordered_json row) {
    if (!row.is_object()) return nlohmann::ordered_json::object();
    const auto clean = [&row](const char *key, TeamTextKind kind) {
        const auto found = row.find(key);
        if (found == row.end() || !found->is_string()) return;
        *found = teamPromptText(QString::fromStdString(found->get<std::string>()), kind).toStdString();
    };
    clean("title", TeamTextKind::name);
    clean("duration", TeamTextKind::name);  // a text duration is shown as written
    clean("recap", TeamTextKind::body);
    clean("meeting_minutes", TeamTextKind::body);
    return row;
}

namespace {

// The signed-in user's row of a session with its open database, or none: no database, another
// account signed in while it opened, or no such session.
struct OpenedSession {
    SQLite::Database *db;
    SessionRow row;
};

QCoro::Task<std::optional<OpenedSession>> openSession(std::shared_ptr<SessionTopicContext::Sources> sources, QString uid,
                                                      std::optional<qint64> localId, std::optional<QString> cloudId) {
    auto opening = sources->database();
    SQLite::Database *db = co_await std::move(opening);
    if (!db || sources->currentUid() != uid) co_return std::nullopt;
    std::optional<SessionRow> row = readSession(*db, uid, localId, cloudId);
    if (!row) co_return std::nullopt;
    co_return OpenedSession{db, std::move(*row)};
}

using topics::TeamTextKind;
using topics::teamPromptText;

// What the user wrote on the team topic; with nothing written, an artifact still learns from its
// name and description what the meeting belongs to, while other requests get nothing. Teammates
// write all of it, so none of it may open or close a section of the prompt.
QString authoredTeamContext(const SharedTopic &topic, topics::SessionContextPurpose purpose) {
    const QString context = teamPromptText(topic.contextText.value_or(QString()), TeamTextKind::note);
    const QString description = teamPromptText(topic.description.value_or(QString()), TeamTextKind::note);
    const QString name = teamPromptText(topic.name, TeamTextKind::name);
    if (purpose == topics::SessionContextPurpose::artifact) return topic_context_text::authoredWithNameLines(context, description, name);
    return topic_context_text::combine(QString(), context, description, name);
}

// The team's material for a session filed under a team topic. The team answers with its context
// text and the earlier sessions the member may draw on; those are used only once the member has
// seen the notice that team sessions build on each other.
QCoro::Task<QString> teamSessionTopicContext(std::shared_ptr<SessionTopicContext::Sources> sources, QString uid, SessionRow session,
                                             std::optional<QString> cloudId, topics::SessionContextPurpose purpose,
                                             std::function<void()> onTeamHistoryUsed) {
    QPointer<SharedTopicController> team = sources->teamTopics();
    const std::optional<SharedTopic> topic = listedTeamTopic(team, session);
    if (!topic) co_return QString();
    const QString authored = authoredTeamContext(*topic, purpose);
    const QString orgId = *session.topicOrgId;
    const std::optional<QString> sessionCloudId = session.firestoreId ? session.firestoreId : cloudId;
    // The live session's cached context never asks the team.
    if (purpose == topics::SessionContextPurpose::liveCache || !sessionCloudId || !teamUsesOtherSessions(*team, orgId, *topic))
        co_return authored;

    auto reading = team->sessionContext(orgId, *sessionCloudId, topic->topicId, uid);
    const std::optional<SharedTopicContext> answer = co_await std::move(reading);
    if (sources->currentUid() != uid) co_return QString();
    if (!answer) co_return authored;
    if (!answer->sessions.empty()) {
        if (!team) co_return authored;
        auto asking = team->ensureBuildNoticeSeen(uid);
        const bool seen = co_await std::move(asking);
        if (sources->currentUid() != uid) co_return QString();
        if (!seen) co_return authored;
    }
    std::vector<Json> sessions;
    sessions.reserve(answer->sessions.size());
    for (const firebase::Map &row : answer->sessions) {
        Json s = Json::object();
        s["date"] = row.value(QStringLiteral("date")).toString().toStdString();
        s["title"] = row.value(QStringLiteral("title")).toString().toStdString();
        for (const char *key : {"recap", "meeting_minutes"}) s[key] = row.value(QString::fromLatin1(key)).toString().toStdString();
        sessions.push_back(topics::teamPromptSession(std::move(s)));
    }
    const std::optional<int> maxSessions =
        purpose == topics::SessionContextPurpose::suggestions ? std::optional<int>(kSuggestionSessions) : std::nullopt;
    const QString history = topic_context_text::limitContext(std::move(sessions), maxSessions, std::nullopt);
    if (!history.isEmpty() && onTeamHistoryUsed) onTeamHistoryUsed();
    // The team's context text stands for the topic's own.
    const QString combined = topic_context_text::combine(history, teamPromptText(answer->contextText, TeamTextKind::note),
                                                         teamPromptText(topic->description.value_or(QString()), TeamTextKind::note),
                                                         teamPromptText(topic->name, TeamTextKind::name));
    co_return combined.isEmpty() ? authored : combined;
}

}  // namespace

SessionTopicContext::SessionTopicContext(std::shared_ptr<Sources> sources) : sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("SessionTopicContext needs its sources");
}

SessionTopicContext::Forwarding::Forwarding(std::shared_ptr<Sources> base) : base_(std::move(base)) {
    if (!base_) throw std::invalid_argument("SessionTopicContext::Forwarding needs a base");
}

QCoro::Task<QString> SessionTopicContext::sessionTopicContext(std::optional<QString> cloudId, std::optional<qint64> localId,
                                                              topics::SessionContextPurpose purpose, std::function<void()> onTeamHistoryUsed) {
    // The sources are shared: the coroutine must not reach back into the object after a wait.
    QCoro::Task<QString> building = contextFor(sources_, std::move(cloudId), localId, purpose, std::move(onTeamHistoryUsed), QString(), {});
    co_return co_await std::move(building);
}

QCoro::Task<QString> SessionTopicContext::sessionChatTopicContext(std::optional<QString> cloudId, std::optional<qint64> localId, QString question,
                                                                  std::vector<topics::SessionIds> alsoWrittenTo) {
    QCoro::Task<QString> building = contextFor(sources_, std::move(cloudId), localId, topics::SessionContextPurpose::chat, [] {}, std::move(question),
                                               std::move(alsoWrittenTo));
    co_return co_await std::move(building);
}

QCoro::Task<std::optional<QString>> SessionTopicContext::sessionPrepNote(std::optional<QString> cloudId, std::optional<qint64> localId) {
    const std::shared_ptr<Sources> sources = sources_;
    const QString uid = sources->currentUid();
    cloudId = Topic::normalizedId(cloudId);
    if (uid.isEmpty() || (!cloudId && !localId)) co_return std::nullopt;
    try {
        QCoro::Task<std::optional<OpenedSession>> opening = openSession(sources, uid, localId, cloudId);
        const std::optional<OpenedSession> opened = co_await std::move(opening);
        if (!opened) co_return std::nullopt;
        SQLite::Database *db = opened->db;
        const std::optional<SessionRow> session = opened->row;
        if (!session || session->topicOrgId || (!session->topicId && !session->topicFirestoreId)) co_return std::nullopt;
        const std::optional<Topic> topic = ownTopicOf(sources->topics(), uid, *session);
        if (!topic || !topic->id || !topic->cachedOverview || topic->cachedOverview->trimmed().isEmpty() || !usesOtherSessions(*db, uid, *topic))
            co_return std::nullopt;
        // Results that may reach the cloud show only an overview made from what may go there.
        std::map<qint64, std::optional<int>> decisions;
        if (sources->keepsUploadDecisions()) {
            auto deciding = sources->uploadDecisions({session->id}, uid);
            decisions = co_await std::move(deciding);
            if (sources->currentUid() != uid) co_return std::nullopt;
        }
        const auto own = decisions.find(session->id);
        const bool keptHere = own != decisions.end() && own->second == 0;
        if (!keptHere && !TopicOverviewResponse::isUploadableSource(topic->cachedOverview)) co_return std::nullopt;
        const std::optional<TopicOverviewResponse> overview = TopicOverviewResponse::tryParse(*topic->cachedOverview);
        if (!overview || !overview->prepNote || !overview->prepNote->hasContent() || overview->prepNote->bullets.isEmpty()) co_return std::nullopt;
        co_return overview->prepNote->formatForChat(topic->name).trimmed();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("TopicContextLoader: Failed to read the topic prep note"), e);
    }
    co_return std::nullopt;
}

QCoro::Task<QString> SessionTopicContext::contextFor(std::shared_ptr<Sources> sources, std::optional<QString> cloudId, std::optional<qint64> localId,
                                                     topics::SessionContextPurpose purpose, std::function<void()> onTeamHistoryUsed,
                                                     QString question, std::vector<topics::SessionIds> alsoWrittenTo) {
    const QString uid = sources->currentUid();
    cloudId = Topic::normalizedId(cloudId);
    if (uid.isEmpty() || (!cloudId && !localId)) co_return QString();
    // What the live session keeps when its earlier sessions cannot be read: the topic's own sections.
    std::optional<QString> liveFallback;
    try {
        QCoro::Task<std::optional<OpenedSession>> opening = openSession(sources, uid, localId, cloudId);
        const std::optional<OpenedSession> opened = co_await std::move(opening);
        if (!opened) co_return QString();
        SQLite::Database *db = opened->db;
        const std::optional<SessionRow> session = opened->row;
        if (!session || (!session->topicId && !session->topicFirestoreId)) co_return QString();
        // The other sessions the result is written to, each as its row files it now; one not
        // found here is a destination of unknown topic.
        std::vector<std::optional<SessionRow>> others;
        for (const topics::SessionIds &ids : alsoWrittenTo) {
            const std::optional<QString> otherCloudId = Topic::normalizedId(ids.cloudId);
            if (!otherCloudId && !ids.localId) continue;
            if ((ids.localId && *ids.localId == session->id) || (!ids.localId && otherCloudId && otherCloudId == session->firestoreId)) continue;
            others.push_back(readSession(*db, uid, ids.localId, otherCloudId));
        }
        if (session->topicOrgId && others.empty()) {
            auto teamReading = teamSessionTopicContext(sources, uid, *session, cloudId, purpose, std::move(onTeamHistoryUsed));
            co_return co_await std::move(teamReading);
        }
        if (session->topicOrgId) {
            // Written to other sessions too: the team's own text alone, never its history.
            QPointer<SharedTopicController> team = sources->teamTopics();
            const std::optional<SharedTopic> listed = listedTeamTopic(team, *session);
            co_return listed ? authoredTeamContext(*listed, purpose) : QString();
        }
        const std::vector<Topic> listedTopics = sources->topics();
        const std::optional<Topic> topic = ownTopicOf(listedTopics, uid, *session);
        if (!topic) co_return QString();
        const QString context = topic->topicContext.value_or(QString());
        const QString description = topic->description.value_or(QString());
        // Every other destination must be filed under this same own topic.
        const bool othersShareTheTopic = std::all_of(others.begin(), others.end(), [&](const std::optional<SessionRow> &other) {
            if (!other || other->topicOrgId || (!other->topicId && !other->topicFirestoreId)) return false;
            const std::optional<Topic> theirs = ownTopicOf(listedTopics, uid, *other);
            return theirs && theirs->id == topic->id && Topic::normalizedId(theirs->firestoreId) == Topic::normalizedId(topic->firestoreId);
        });
        if (!topic->id || !othersShareTheTopic || !usesOtherSessions(*db, uid, *topic))
            co_return topic_context_text::combine(QString(), context, description, topic->name);
        if (purpose == topics::SessionContextPurpose::liveCache) liveFallback = topic_context_text::combine(QString(), context, description, topic->name);

        // A session that stays on this device may draw on every earlier session; one whose results
        // may reach the cloud only on earlier sessions that may reach it too.
        // Without the controller's lists (partial environments), the topic's local rows stand in.
        const bool readsLocalRows = !sources->hasBoundedSessions() || !sources->hasOwnedSessions();
        std::vector<Json> sessions = readsLocalRows ? topicSessions(*db, uid, *topic) : std::vector<Json>{};
        std::set<qint64> ids{session->id};
        for (const std::optional<SessionRow> &other : others) ids.insert(other->id);
        for (const Json &s : sessions) ids.insert(session_record::localIdOf(s).value());
        std::map<qint64, std::optional<int>> decisions;
        if (sources->keepsUploadDecisions()) {
            auto deciding = sources->uploadDecisions(ids, uid);
            decisions = co_await std::move(deciding);
            if (sources->currentUid() != uid) co_return QString();
        }
        // Every earlier session only when no destination's results may reach the cloud.
        const auto keptHere = [&decisions](qint64 id) {
            const auto decision = decisions.find(id);
            return decision != decisions.end() && decision->second == 0;
        };
        const bool allKeptHere = keptHere(session->id) && std::all_of(others.begin(), others.end(), [&](const std::optional<SessionRow> &other) {
                                     return keptHere(other->id);
                                 });
        const BackgroundMode mode = allKeptHere ? BackgroundMode::full : BackgroundMode::uploadableOnly;
        // The topic's sessions are listed under its cloud id, else the id reserved for it.
        const std::optional<QString> topicCloudId =
            Topic::normalizedId(topic->firestoreId) ? Topic::normalizedId(topic->firestoreId) : Topic::normalizedId(topic->syncDocId);
        std::vector<Json> loaded;
        if (mode == BackgroundMode::full && sources->hasBoundedSessions()) {
            // Every earlier session may feed it: the newest of this device's and the cloud's.
            auto listing = sources->boundedSessions(topicCloudId, topic->id, topic_context_text::kSessionsLoaded);
            loaded = co_await std::move(listing);
            if (sources->currentUid() != uid) co_return QString();
        } else if (mode == BackgroundMode::uploadableOnly && sources->hasOwnedSessions()) {
            // Of all the topic's sessions, the newest that may reach the cloud, each read whole.
            auto listing = sources->ownedSessions(topicCloudId, topic->id);
            std::vector<Json> owned = co_await std::move(listing);
            if (sources->currentUid() != uid) co_return QString();
            const auto whole = [sources](std::optional<qint64> localId, std::optional<QString> cloudId) {
                return sources->fullSession(localId, std::move(cloudId));
            };
            auto reading = topic_background_policy::uploadableSessions(std::move(owned), uid, sources->backgroundPolicy(), whole,
                                                                       [sources] { return sources->currentUid(); },
                                                                       topic_context_text::kSessionsLoaded);
            loaded = co_await std::move(reading);
            if (sources->currentUid() != uid) co_return QString();
        } else {
            for (Json &s : sessions) {
                if (int(loaded.size()) >= topic_context_text::kSessionsLoaded) break;
                if (mode == BackgroundMode::uploadableOnly) {
                    const auto decision = decisions.find(session_record::localIdOf(s).value());
                    if (decision == decisions.end() || decision->second != 1) continue;
                }
                loaded.push_back(std::move(s));
            }
        }
        if (purpose == topics::SessionContextPurpose::liveCache) {
            // Every allowed session, the live one included, oldest first and unshortened: it is
            // built once when the session starts and read by its chat from then on.
            co_return topic_context_text::combine(topic_context_text::liveContext(std::move(loaded)), context, description, topic->name);
        }
        if (purpose == topics::SessionContextPurpose::chat && sources->searchesNotes()) {
            // A chat looks through all of them, itself included, with the overview it may show.
            NotesRequest request;
            request.topic = *topic;
            request.uploadableOnly = mode == BackgroundMode::uploadableOnly;
            request.sessions = std::move(loaded);
            request.question = std::move(question);
            if (mode == BackgroundMode::full || TopicOverviewResponse::isUploadableSource(topic->cachedOverview))
                request.overview = TopicOverviewResponse::renderOverviewText(topic->cachedOverview);
            request.uploadableKeys = [uid, policy = sources->backgroundPolicy()](std::vector<Json> entries) {
                return topic_background_policy::uploadableKeys(std::move(entries), uid, policy);
            };
            auto searching = sources->notesBackground(std::move(request));
            const QString background = co_await std::move(searching);
            if (sources->currentUid() != uid) co_return QString();
            co_return topic_context_text::combine(background, context, description, topic->name);
        }
        // The session's own earlier recap never feeds its recap.
        std::vector<Json> allowed;
        qsizetype excluded = 0;
        for (Json &s : loaded) {
            // Rows of the cloud carry the document id as their id.
            const SessionRecord r = session_record::recordOf(s);
            const bool byLocal = r.localId == session->id;
            const auto namesCloud = [&session](bool isText, const std::optional<QString> &value) {
                return session->firestoreId && isText && value == *session->firestoreId;
            };
            const bool isCurrent = byLocal || namesCloud(r.firestoreIdIsText, r.firestoreId) || namesCloud(r.idIsText, r.idText);
            if (isCurrent) ++excluded;
            else allowed.push_back(std::move(s));
        }
        if (excluded > 0) logger().i(QStringLiteral("TopicContextLoader: Excluded %1 session(s) from context").arg(excluded));
        // Live suggestions draw on the newest sessions and, while it covers none of this session,
        // the topic's overview (only an uploadable one when results may reach the cloud).
        const bool forSuggestions = purpose == topics::SessionContextPurpose::suggestions;
        std::optional<QString> overview;
        if (forSuggestions && excluded == 0 &&
            (mode == BackgroundMode::full || TopicOverviewResponse::isUploadableSource(topic->cachedOverview))) {
            const QString rendered = TopicOverviewResponse::renderOverviewText(topic->cachedOverview);
            if (!rendered.trimmed().isEmpty()) overview = rendered;
        }
        const std::optional<int> maxSessions = forSuggestions ? std::optional<int>(kSuggestionSessions) : std::nullopt;
        co_return topic_context_text::combine(topic_context_text::limitContext(std::move(allowed), maxSessions, overview), context,
                                              description, topic->name);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("TopicContextLoader: Failed to load topic context"), e);
    }
    co_return liveFallback && sources->currentUid() == uid ? *liveFallback : QString();
}

QCoro::Task<topics::SessionTopicScopeKey> SessionTopicContext::sessionTopicScopeKey(std::optional<QString> cloudId,
                                                                                     std::optional<qint64> localId) {
    using Key = topics::SessionTopicScopeKey;
    const std::shared_ptr<Sources> sources = sources_;
    const QString uid = sources->currentUid();
    cloudId = Topic::normalizedId(cloudId);
    if (uid.isEmpty() || (!cloudId && !localId)) co_return Key{};
    try {
        QCoro::Task<std::optional<OpenedSession>> opening = openSession(sources, uid, localId, cloudId);
        const std::optional<OpenedSession> opened = co_await std::move(opening);
        if (!opened) co_return Key{};
        SQLite::Database *db = opened->db;
        const std::optional<SessionRow> session = opened->row;
        if (!session) co_return Key{};
        Key key;
        key.userId = uid;
        key.sessionId = session->id;
        key.sessionCloudId = session->firestoreId.value_or(QString());
        key.topicId = session->topicId;
        key.topicCloudId = session->topicFirestoreId.value_or(QString());
        key.topicOrgId = session->topicOrgId.value_or(QString());
        if (session->topicOrgId) {
            // A team topic's results stand while the team still lists it with the same choice.
            QPointer<SharedTopicController> team = sources->teamTopics();
            const std::optional<SharedTopic> listed = listedTeamTopic(team, *session);
            key.choice = !listed                                                        ? Key::Choice::unlisted
                         : teamUsesOtherSessions(*team, *session->topicOrgId, *listed) ? Key::Choice::history
                                                                                         : Key::Choice::own;
            co_return key;
        }
        std::optional<Topic> topic;
        for (const Topic &t : sources->topics())
            if (t.isOwn() && t.userId == uid && ((session->topicId && t.id == session->topicId) ||
                                                 (session->topicFirestoreId && Topic::normalizedId(t.firestoreId) == session->topicFirestoreId)))
                topic = t;
        const bool useOthers = topic && topic->id && usesOtherSessions(*db, uid, *topic);
        key.choice = useOthers ? Key::Choice::history : Key::Choice::own;
        if (useOthers && sources->keepsUploadDecisions()) {
            auto deciding = sources->uploadDecisions({session->id}, uid);
            const std::map<qint64, std::optional<int>> decisions = co_await std::move(deciding);
            if (sources->currentUid() != uid) co_return Key{};
            const auto own = decisions.find(session->id);
            key.reach = own != decisions.end() && own->second == 0 ? Key::Reach::full : Key::Reach::uploadableOnly;
        }
        co_return key;
    } catch (const std::exception &e) {
        // A session whose identity changed reads as a scope of its own.
        logger().w(QStringLiteral("Session Topic scope unavailable (%1)").arg(LogError::typeNameOf(e)));
        Key unread;
        unread.unavailable = true;
        co_return unread;
    }
}

QCoro::Task<std::optional<QString>> SessionTopicContext::topicFileParentIdForSession(std::optional<QString> cloudId,
                                                                                     std::optional<qint64> localId) {
    const std::shared_ptr<Sources> sources = sources_;
    const QString uid = sources->currentUid();
    cloudId = Topic::normalizedId(cloudId);
    if (!localId && cloudId) {
        bool numeric = false;
        const qint64 parsed = cloudId->toLongLong(&numeric);
        if (numeric) {
            localId = parsed;
            cloudId.reset();
        }
    }
    if (uid.isEmpty() || (!cloudId && !localId)) co_return std::nullopt;
    try {
        QCoro::Task<std::optional<OpenedSession>> opening = openSession(sources, uid, localId, cloudId);
        const std::optional<OpenedSession> opened = co_await std::move(opening);
        if (!opened) co_return std::nullopt;
        const std::optional<SessionRow> session = opened->row;
        if (!session) co_return std::nullopt;
        Json row = Json::object();
        if (session->topicId) row["topic_id"] = *session->topicId;
        if (session->topicFirestoreId) row["topic_firestore_id"] = session->topicFirestoreId->toStdString();
        if (session->topicOrgId) row["topic_org_id"] = session->topicOrgId->toStdString();
        // Team topics are never the user's own, so their files are not the session's.
        const std::optional<Topic> topic = topic_selection::resolveSessionTopic(sources->topics(), row);
        if (!topic) co_return std::nullopt;
        co_return topic_selection::topicFileParentId(*topic, uid);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Failed to resolve the Session Topic file owner"), e);
        co_return std::nullopt;
    }
}
