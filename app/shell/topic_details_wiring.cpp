// The topic details screen's view of the App: the topic controller, the session history store,
// the highlight store, the callable functions, the live session and the clipboard.
#include "shell/topic_details_wiring.h"

#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "shell/topic_overview_wiring.h"
#include "shell/topic_chat_wiring.h"
#include "shell/sharing_wiring.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/accounts/user_repository.h"
#include "features/cloud/callable_service.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_ai/todo_export_service.h"
#include "features/topic_details/topic_details_overlay_state.h"
#include "features/history/ports.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/topics/topic_context_text.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_overview_service.h"
#include "features/topics/topic_selection.h"
#include "features/sharing/share_service.h"
#include "features/sharing/teammate_share_records.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// How a team topic's session is read: the member's own rows from the session history store, a
// teammate's as the team projects it.
SharedTopicDelegate::SessionReads teamSessionReads(QPointer<SessionHistoryController> sessionStore, QPointer<SharedTopicController> teamTopics) {
    using SessionMap = nlohmann::ordered_json;
    // The reads capture weak pointers, so the set can outlive the services, and each tests its
    // pointer when it is called. The two reads of stored rows answer nullopt when the store is
    // gone; reading a teammate's session and clearing the topic throw instead.
    SharedTopicDelegate::SessionReads reads;
    reads.ownRow = [sessionStore](QString firestoreId) -> std::optional<SessionMap> {
        SessionHistoryController *history = sessionStore;
        // An empty id must not get to the search, where it would match a row whose stored cloud id
        // is an empty string.
        if (!history || firestoreId.isEmpty()) return std::nullopt;
        const std::string wanted = firestoreId.toStdString();
        for (const SessionListRow &listed : history->sessions()) {
            // Just the three fields the tests need are picked; the full row is converted to JSON
            // once, for the row that matches.
            const SessionMap row = listed.pick({"firestore_id", "firestoreId", "is_shared"});
            // When the picked row has both spellings, `firestore_id` decides and `firestoreId` is
            // not looked at. A value that is not a string skips the row.
            const auto cloud = row.contains("firestore_id") ? row.find("firestore_id") : row.find("firestoreId");
            if (cloud == row.end() || !cloud->is_string() || cloud->get_ref<const std::string &>() != wanted) continue;
            const auto shared = row.find("is_shared");
            // The flag may arrive as a JSON boolean or as the number 1, and the two do not compare
            // equal, so both are tested. A row with false, 0, null or no flag counts as the
            // member's own.
            if (shared != row.end() && (*shared == SessionMap(true) || *shared == SessionMap(1))) continue;
            return listed.toJson();
        }
        return std::nullopt;
    };
    reads.fullSession = [sessionStore](std::optional<qint64> localId, QString firestoreId) -> QCoro::Task<std::optional<SessionMap>> {
        // This lambda is a coroutine, and its captures live in the lambda object, not in the
        // coroutine's frame. The local copy is made before the first wait, so the task keeps a
        // valid pointer even if `reads` is destroyed meanwhile.
        QPointer<SessionHistoryController> history = sessionStore;
        if (!history) co_return std::nullopt;
        // A missing local id and an empty cloud id are both passed as nullopt, so an empty string
        // is not looked up as an id. The last argument, the sharing owner, is left out because
        // these are the member's own rows.
        const std::optional<QVariant> local = localId ? std::optional<QVariant>(QVariant::fromValue(*localId)) : std::nullopt;
        auto loading = history->getFullSessionData(local, firestoreId.isEmpty() ? std::nullopt : std::optional<QString>(firestoreId), std::nullopt);
        co_return co_await std::move(loading);
    };
    reads.teammateSession = [teamTopics](QString orgId, QString topicId, QString ownerUid, QString sessionId) -> QCoro::Task<SessionMap> {
        // Copied to a local for the same reason as in `fullSession`: the capture does not belong
        // to the coroutine's frame.
        QPointer<SharedTopicController> team = teamTopics;
        // Thrown and not answered with an empty session, so the caller can tell an unavailable
        // team from a session without content.
        if (!team) throw std::runtime_error("Team topics are not available");
        auto reading = team->service().session(orgId, topicId, ownerUid, sessionId);
        const firebase::Map answer = co_await std::move(reading);
        const sharing::SharedSessionProjection p = sharing::parseSharedSessionProjection(answer, {ownerUid, sessionId});
        SessionMap turns = SessionMap::array();
        for (const SessionMap &segment : p.transcriptSegments) {
            // A speaker id of -1 marks a timing gap and not a person. Such a segment gets an empty
            // speaker name whatever its label, `isTimingGap` true and both times 0.0; other turns
            // carry no time fields. A segment without a speaker id counts as speaker 0.
            const qint64 speaker = segment.value("speakerId", qint64(0));
            SessionMap turn{{"speakerId", speaker},
                            {"speakerName", speaker == -1 ? std::string() : segment.value("speakerLabel", std::string())},
                            {"text", segment.value("text", std::string())}};
            if (speaker == -1) {
                turn["isTimingGap"] = true;
                turn["startTime"] = 0.0;
                turn["endTime"] = 0.0;
            }
            turns.push_back(std::move(turn));
        }
        // The projection is put into a session row's shape. `transcript_segments` is the turns
        // array dumped to a JSON string, while `user_todos` stays a JSON value, so a reader has to
        // parse the first and not the second.
        SessionMap out{{"transcript", p.transcript.toStdString()},
                       {"transcript_segments", turns.dump()},
                       {"recap", p.recap.toStdString()},
                       {"meeting_minutes", p.meetingMinutes.toStdString()},
                       {"session_notes", p.sessionNotes.toStdString()},
                       {"user_todos", SessionMap(p.userTodos)}};
        co_return out;
    };
    reads.clearTeamTopic = [sessionStore](QVariant sessionId, QString topicId, QString orgId) -> QCoro::Task<void> {
        QPointer<SessionHistoryController> history = sessionStore;
        if (!history) throw std::runtime_error("The session store is not available");
        // The update names no new topic but marks the topic as provided, which is what separates
        // clearing it from leaving it alone. The expected topic and team ids go along so the store
        // knows which filing is meant, and `rethrowOnError` lets a failed write reach the caller.
        SessionHistoryController::SessionUpdate update;
        update.topicIdWasProvided = true;
        update.expectedTopicFirestoreId = topicId;
        update.expectedTopicOrgId = orgId;
        update.rethrowOnError = true;
        auto writing = history->updateSession(std::move(sessionId), std::move(update));
        co_await std::move(writing);
    };
    return reads;
}

// One slot for the whole process, created at first use. A new key replaces one that was not picked
// up.
std::optional<QString> &pendingSession() {
    static std::optional<QString> pending;
    return pending;
}

// Whether a session row is filed under the topic, by its local or its cloud id.
bool belongsToTopic(const nlohmann::ordered_json &session, const Topic &topic) {
    const auto local = session.find("topic_id");
    const auto cloud = session.find("topic_firestore_id");
    // Either id is enough. A topic with local id 4 and cloud id "abc" matches a row with
    // `topic_id` 4 and no cloud id, and also a row with `topic_id` 9 and cloud id "abc". A null or
    // missing id in the row matches nothing.
    const bool byLocal = topic.id && local != session.end() && local->is_number_integer() && local->get<qint64>() == *topic.id;
    // The test for an empty cloud id keeps a topic without one from claiming rows whose cloud id
    // is an empty string.
    const bool byCloud = topic.firestoreId && !topic.firestoreId->isEmpty() && cloud != session.end() && cloud->is_string() &&
                         QString::fromStdString(cloud->get<std::string>()) == *topic.firestoreId;
    return byLocal || byCloud;
}

// The open screens told of a new pending session.
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> &pendingListeners() {
    // There is no unsubscribe: a listener counts as gone once its context object is destroyed and
    // the pointer reads null. Such entries are swept out at the next subscription or the next
    // `setPendingTopicSession`.
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> listeners;
    return listeners;
}

// The prompt context of a topic's overview: with cloud sync on (an own topic), only the sessions
// that may go to the cloud, with their type and count; otherwise every listed session, the topic's
// stored type first. At most 25 sessions, with their recaps and notes, within the context budget.
QCoro::Task<TopicOverviewTabModel::GenerationContext> overviewContext(Topic topic, std::vector<nlohmann::ordered_json> sessions,
                                                                      bool inviteShared) {
    TopicOverviewTabModel::GenerationContext context;
    // A topic shared by invitation is not limited to uploadable sessions, whatever the cloud-sync
    // setting says.
    context.uploadableOnly = !inviteShared && topicOverviewUploadableOnly();
    // `sessions` is not moved away here because its size is still needed for the count below.
    QCoro::Task<std::vector<nlohmann::ordered_json>> loading = loadTopicOverviewSessions(sessions, context.uploadableOnly);
    std::vector<nlohmann::ordered_json> loaded = co_await std::move(loading);
    // The two branches count different lists. With 12 sessions listed and 10 loaded, the count is
    // 10 here and 12 in the other branch. Here the type is also worked out from the loaded
    // sessions alone, so the topic's stored type, which may rest on sessions that stay on the
    // device, is not used.
    if (context.uploadableOnly) {
        context.sessionType = session_record::dominantSessionType(session_record::recordsOf(loaded));
        context.sessionCount = int(loaded.size());
    } else {
        // Trimmed, so a stored type of blanks counts as none and the type is worked out from the
        // loaded sessions.
        const QString stored = topic.dominantSessionType.value_or(QString()).trimmed();
        context.sessionType =
            stored.isEmpty() ? session_record::dominantSessionType(session_record::recordsOf(loaded)) : std::optional<QString>(stored);
        context.sessionCount = int(sessions.size());
    }
    // The last use of `loaded`, which is moved away here; the type and the count above have to be
    // taken first.
    context.text = topic_context_text::combine(topic_context_text::limitContext(std::move(loaded), std::nullopt, std::nullopt),
                                               topic.topicContext.value_or(QString()), topic.description.value_or(QString()), topic.name);
    co_return context;
}

// The overview tab over the topic overview service, the topic controller (which stores it), the
// clipboard and the user's language; a service gone reads as absent.
class AppOverviewSources final : public TopicOverviewTabModel::Sources {
public:
    AppOverviewSources(QPointer<TopicOverviewService> overviews, QPointer<TopicController> ownTopics, QPointer<UserRepository> users)
        : overviews_(std::move(overviews)), ownTopics_(std::move(ownTopics)), users_(std::move(users)) {}

    // True whichever services are present. A missing one shows only when it is needed: streaming
    // and generating throw, and storing answers false.
    bool generates() override { return true; }
    bool readsContext() override { return true; }
    QCoro::Task<TopicOverviewTabModel::GenerationContext> context(Topic topic, std::vector<nlohmann::ordered_json> sessions, bool inviteShared) override {
        return overviewContext(std::move(topic), std::move(sessions), inviteShared);
    }
    QCoro::Task<TopicOverviewResponse> stream(std::optional<QString> type, int count, QString context, QString name,
                                              std::function<void(const TopicOverviewStreamUpdate &)> onUpdate, std::shared_ptr<AsyncEvent> stop) override {
        return streamOverview(overviews_, std::move(type), count, std::move(context), std::move(name), std::move(onUpdate), std::move(stop));
    }
    QCoro::Task<TopicOverviewResponse> generate(std::optional<QString> type, int count, QString context, QString name) override {
        return generateOverview(overviews_, std::move(type), count, std::move(context), std::move(name));
    }
    QCoro::Task<bool> store(Topic topic, QString json, QDateTime time) override {
        return storeOverview(ownTopics_, std::move(topic), std::move(json), std::move(time));
    }
    void copyText(QString text) override {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    QString languageCode() override {
        UserRepository *users = users_;
        // English stands in when there is no user repository or it holds no language yet.
        return users && !users->currentLanguage().isEmpty() ? users->currentLanguage() : QStringLiteral("en");
    }

private:
    // Static, with the service passed in as its own weak pointer, so the running task does not use
    // `this` and can outlive the sources object. The same holds for the two helpers below.
    static QCoro::Task<TopicOverviewResponse> streamOverview(QPointer<TopicOverviewService> service, std::optional<QString> type, int count,
                                                             QString context, QString name,
                                                             std::function<void(const TopicOverviewStreamUpdate &)> onUpdate,
                                                             std::shared_ptr<AsyncEvent> stop) {
        // Thrown inside the coroutine, so the error reaches the caller when it awaits the task and
        // not at the call.
        if (!service) throw std::runtime_error("The topic overview service is not available");
        auto streaming = service->streamOverview(std::move(type), count, std::move(context), std::move(name), std::move(onUpdate), std::move(stop));
        co_return co_await std::move(streaming);
    }
    static QCoro::Task<TopicOverviewResponse> generateOverview(QPointer<TopicOverviewService> service, std::optional<QString> type, int count,
                                                               QString context, QString name) {
        if (!service) throw std::runtime_error("The topic overview service is not available");
        auto generating = service->generateOverview(std::move(type), count, std::move(context), std::move(name));
        co_return co_await std::move(generating);
    }
    static QCoro::Task<bool> storeOverview(QPointer<TopicController> topics, Topic topic, QString json, QDateTime time) {
        // False means not stored, so the tab can tell a missing controller from a saved overview
        // without handling an exception.
        if (!topics) co_return false;
        TopicController::TopicEdit edit;
        // Only the overview and its time are set in the edit; the topic's other fields are left
        // out of it.
        edit.cachedOverview = std::move(json);
        edit.overviewUpdatedAt = std::move(time);
        auto updating = topics->updateTopic(std::move(topic), std::move(edit));
        co_return co_await std::move(updating);
    }

    QPointer<TopicOverviewService> overviews_;
    QPointer<TopicController> ownTopics_;
    QPointer<UserRepository> users_;
};

}  // namespace

namespace {

// The services start-up named for the topic details screens; none until it did.
std::shared_ptr<const TopicDetailsServices> &installedTopicDetailsServices() {
    // Starts as an empty set and not as a null pointer, so the functions below can dereference it
    // before start-up; the services in it then read as absent.
    static std::shared_ptr<const TopicDetailsServices> services = std::make_shared<TopicDetailsServices>();
    return services;
}

}  // namespace

void installTopicDetailsServices(std::shared_ptr<const TopicDetailsServices> services) {
    // Null is refused because `topicSessionRows` and `appEnvironment` dereference the installed
    // pointer without a test.
    if (!services) throw std::invalid_argument("the topic details screen needs the App's services");
    installedTopicDetailsServices() = std::move(services);
}

// Collects the topic's rows from the list the history store holds in memory. Without a store the
// result is empty, the same as for a topic with no sessions.
std::vector<nlohmann::ordered_json> topicSessionRows(const Topic &topic) {
    std::vector<nlohmann::ordered_json> rows;
    // Each row is first tested on its two topic fields alone and converted to full JSON only if it
    // belongs.
    if (SessionHistoryController *history = installedTopicDetailsServices()->store)
        for (const SessionListRow &session : history->sessions())
            if (belongsToTopic(session.pick({"topic_id", "topic_firestore_id"}), topic)) rows.push_back(session.toJson());
    // Sorts by the date text in descending order, which is newest first as long as a later date
    // has the greater text. A row without a date string compares as empty and goes last, and rows
    // with equal dates keep the store's order.
    std::stable_sort(rows.begin(), rows.end(), [](const nlohmann::ordered_json &a, const nlohmann::ordered_json &b) {
        const auto da = a.find("date"), db = b.find("date");
        const std::string ta = da != a.end() && da->is_string() ? da->get<std::string>() : std::string();
        const std::string tb = db != b.end() && db->is_string() ? db->get<std::string>() : std::string();
        return ta > tb;
    });
    return rows;
}

// Keeps the session a topic screen should open and tells the open screens. An empty key clears the
// slot and calls no listener.
void setPendingTopicSession(const QString &sessionKey) {
    if (sessionKey.isEmpty()) pendingSession().reset();
    else pendingSession() = sessionKey;
    auto &listeners = pendingListeners();
    // Done before the early return, so entries of closed screens are swept out even when the key
    // is only being cleared.
    std::erase_if(listeners, [](const auto &listener) { return listener.first.isNull(); });
    if (!pendingSession()) return;
    const auto current = listeners;  // a listener may open or close screens
    // Both tests are repeated for each listener, because the one before may have closed this
    // screen or taken the key. With three screens open, if the second clears the pending key, the
    // third is not called.
    for (const auto &[context, changed] : current)
        if (context && pendingSession()) changed();
}
// Reading does not use up the key; whoever opens the session has to call
// `clearPendingTopicSession`, or the key is offered again.
std::optional<QString> pendingTopicSession() { return pendingSession(); }
void clearPendingTopicSession() { pendingSession().reset(); }

namespace {

// The screen's view of the App: each service held weakly, as start-up registered it.
class AppTopicDetailsSources final : public TopicDetailsSources {
public:
    AppTopicDetailsSources(QPointer<TopicController> ownTopics, QPointer<CallableService> callables, QPointer<SharedTopicController> teamTopics,
                           QPointer<SessionHistoryController> sessionStore, QPointer<HighlightController> highlightStore,
                           QPointer<SessionController> liveSession, QPointer<UserRepository> userRepository, QPointer<TodoExportService> todoExports)
        : ownTopics_(std::move(ownTopics)), callables_(std::move(callables)), teamTopics_(std::move(teamTopics)),
          sessionStore_(std::move(sessionStore)), highlightStore_(std::move(highlightStore)), liveSession_(std::move(liveSession)),
          userRepository_(std::move(userRepository)), todoExports_(std::move(todoExports)) {}

    std::vector<Topic> topics() override {
        TopicController *topics = ownTopics_;
        return topics ? topics->topics() : std::vector<Topic>();
    }
    // The topic's local rows and, with cloud sync on, the server's listing, page by page.
    QCoro::Task<TopicSessionLoad> loadOwnSessions(Topic topic, PageCallback onPage) override {
        // Without a topic controller the load goes back as it was constructed, with no rows and no
        // page reported.
        TopicSessionLoad load;
        QPointer<TopicController> topics = ownTopics_;
        if (!topics) co_return load;
        auto listing = topics->getOwnedTopicSessions(topic.firestoreId, topic.id, std::move(onPage));
        owned_topic_sessions::Rows rows = co_await std::move(listing);
        // The rows are handed on even when part of the load failed. `partial` then says so, and
        // `complete` is taken from the listing separately, so a short list need not be read as the
        // whole topic.
        load.rows = std::move(rows.rows);
        load.partial = rows.loadFailed;
        load.complete = rows.complete;
        co_return load;
    }
    QCoro::Task<void> updateTopicStats(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        QPointer<TopicController> topics = ownTopics_;
        if (!topics) co_return;
        // The local id wins when both are given, and the cloud id is used only without one. With
        // neither, or with an empty cloud id, nothing is counted.
        if (localId) {
            auto counting = topics->updateTopicStats(*localId, false);
            co_await std::move(counting);
        } else if (cloudId && !cloudId->isEmpty()) {
            auto counting = topics->updateTopicStatsByFirestoreId(*cloudId, false);
            co_await std::move(counting);
        }
    }
    QCoro::Task<bool> deleteTopic(Topic topic) override {
        QPointer<TopicController> topics = ownTopics_;
        if (!topics) co_return false;
        auto deleting = topics->deleteTopic(std::move(topic));
        co_return co_await std::move(deleting);
    }
    QCoro::Task<bool> updateTopic(Topic baseline, TopicSettingsUpdatePayload payload) override {
        QPointer<TopicController> topics = ownTopics_;
        if (!topics) co_return false;
        // Only the fields the settings screen can change are copied into the edit; `baseline` goes
        // along as the topic they apply to.
        TopicController::TopicEdit edit;
        edit.name = payload.name;
        edit.description = payload.description;
        edit.color = payload.color;
        edit.iconName = payload.iconName;
        // Clearing is sent as an empty string, because nullopt means the edit names no context. If
        // the payload asks for clearing and also carries the text "x", the result is the empty
        // string: clearing wins.
        edit.newTopicContext = payload.clearTopicContext ? std::optional<QString>(QString()) : payload.topicContext;
        edit.newTopicContextUpdatedAt = payload.topicContextUpdatedAt;
        auto updating = topics->updateTopic(std::move(baseline), std::move(edit));
        co_return co_await std::move(updating);
    }
    QCoro::Task<std::optional<Topic>> setUseOtherSessions(Topic topic, bool useOtherSessions) override {
        // The weak pointer is copied into the coroutine's frame, so the body does not need this
        // object after a wait. A missing controller gives nullopt, which the caller must read as
        // not saved.
        QPointer<TopicController> topics = ownTopics_;
        if (!topics) co_return std::nullopt;
        auto saving = topics->setUseOtherSessions(std::move(topic), useOtherSessions);
        co_return co_await std::move(saving);
    }
    std::optional<QString> topicFileParentId(const Topic &topic) override {
        return topic_selection::topicFileParentId(topic, currentUid());
    }
    // Unlike `topicFileParentId`, which answers at once from the topic and the uid, this goes
    // through the topic controller and has to be awaited. Nullopt means there is no id to file
    // under.
    QCoro::Task<std::optional<QString>> ensureTopicFileParentId(Topic topic) override {
        QPointer<TopicController> topics = ownTopics_;
        if (!topics) co_return std::nullopt;
        auto reserving = topics->ensureFileParentId(std::move(topic));
        co_return co_await std::move(reserving);
    }

    QCoro::Task<nlohmann::ordered_json> callSharedTopicSessions(nlohmann::ordered_json payload) override {
        QPointer<CallableService> callables = callables_;
        // Thrown and not answered with an empty listing, so the screen does not take a missing
        // client for a topic without sessions. An error from the call itself also passes through
        // to the caller.
        if (!callables) throw std::runtime_error("no cloud functions client");
        // The payload is turned into cloud values for the call and the answer back into plain
        // JSON, so the screen deals with JSON in both directions.
        auto calling = callables->callValue(QStringLiteral("getSharedTopicSessions"), session_history_sql::toCloudValue(payload));
        const firebase::Value answer = co_await std::move(calling);
        co_return tolerant_snapshot_read::plainJson(answer);
    }

    std::optional<Topic> teamTopic(QString topicId) override {
        SharedTopicController *team = teamTopics_;
        // Nullopt covers a missing controller, team topics that are not available, and, below, a
        // topic the team does not list.
        if (!team || !team->available()) return std::nullopt;
        const std::optional<SharedTopic> topic = team->topicById(topicId);
        if (!topic) return std::nullopt;
        return SharedTopicDelegate(team, *topic).presentation();
    }
    // Makes the delegate one visit of the screen works through. The screen passes it back to
    // `loadTeamSessions`, so what the delegate keeps carries over between listings. Null when the
    // topic is not listed.
    std::shared_ptr<topics::TeamTopicVisit> teamDelegate(QString topicId) override {
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        if (!topic) return nullptr;
        return std::make_shared<SharedTopicDelegate>(teamTopics_.data(), *topic);
    }
    // The visit's delegate (else one made for this listing) drops the rows when the account or the
    // topic moves, and keeps the keys of the sessions it listed for the private overview.
    QCoro::Task<std::vector<SessionMap>> loadTeamSessions(QString topicId, std::shared_ptr<topics::TeamTopicVisit> delegate) override {
        // A delegate made here lasts for this listing alone. The shared pointer sits in the
        // coroutine's frame, so the delegate stays alive until the rows have arrived.
        if (!delegate) {
            const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
            if (!topic) co_return std::vector<SessionMap>();
            delegate = std::make_shared<SharedTopicDelegate>(teamTopics_.data(), *topic);
        }
        auto listing = delegate->loadSessions();
        co_return co_await std::move(listing);
    }
    bool teamRestricted(QString topicId) override {
        // A topic that is not listed reads as not restricted; callers that need to know whether it
        // exists have to ask `teamTopic`.
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        return topic && topic->isRestricted();
    }
    bool teamSessionReadOnly(QString topicId, const SessionMap &session) override {
        // The default is the strict one: a session of a topic that is no longer listed is
        // read-only.
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        return !topic || SharedTopicDelegate(teamTopics_.data(), *topic).isReadOnlySession(session, teamSessionReads(sessionStore_, teamTopics_));
    }
    QCoro::Task<std::optional<SessionMap>> hydrateTeamSession(QString topicId, SessionMap session) override {
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        if (!topic) co_return std::nullopt;
        // The delegate is passed as a shared pointer to a static function, so the task can hold it
        // while it waits. The object made here has no other owner.
        auto loading = SharedTopicDelegate::hydrateSession(std::make_shared<SharedTopicDelegate>(teamTopics_.data(), *topic), std::move(session),
                                                           teamSessionReads(sessionStore_, teamTopics_));
        co_return co_await std::move(loading);
    }
    bool canRemoveTeamSession(QString topicId, const SessionMap &session) override {
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        // A topic that is not listed allows no removal.
        return topic && SharedTopicDelegate(teamTopics_.data(), *topic).canRemove(session);
    }
    QCoro::Task<bool> removeTeamSession(QString topicId, SessionMap session) override {
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        // The topic is looked up again and not taken from an earlier `canRemoveTeamSession`, since
        // it may have left the list in between. False then means nothing was removed.
        if (!topic) co_return false;
        auto removing = SharedTopicDelegate::removeSession(std::make_shared<SharedTopicDelegate>(teamTopics_.data(), *topic), std::move(session),
                                                           teamSessionReads(sessionStore_, teamTopics_));
        co_return co_await std::move(removing);
    }
    bool teamCanManage(QString topicId) override {
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        // The right to manage is answered with the right to delete; there is no separate test for
        // editing.
        return topic && SharedTopicDelegate(teamTopics_.data(), *topic).canDelete();
    }
    QCoro::Task<bool> saveTeamTopic(QString topicId, Topic edited) override {
        // The weak pointer and the id are passed on as they are, with no lookup in the listing
        // here, unlike in the neighbouring methods.
        return SharedTopicDelegate::saveListedDraft(teamTopics_, std::move(topicId), std::move(edited));
    }
    QCoro::Task<bool> deleteTeamTopic(QString topicId) override {
        const std::optional<SharedTopic> topic = listedTeamTopic(topicId);
        // False when the topic is not listed, and no delete is started.
        if (!topic) co_return false;
        auto deleting = SharedTopicDelegate::remove(std::make_shared<SharedTopicDelegate>(teamTopics_.data(), *topic));
        co_return co_await std::move(deleting);
    }

    std::vector<SessionMap> historySessions() override {
        SessionHistoryController *history = sessionStore_;
        return history ? toJsonList(history->sessions()) : std::vector<SessionMap>();
    }
    void subscribeHistory(QObject *context, std::function<void()> changed) override {
        // The connection ends when `context` is destroyed. If the store is missing now, nothing is
        // connected, and a store that appears later is not followed.
        if (SessionHistoryController *history = sessionStore_)
            QObject::connect(history, &SessionHistoryController::sessionsChanged, context, changed);
    }
    QCoro::Task<std::optional<SessionMap>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId,
                                                       std::optional<QString> sharedOwnerId) override {
        QPointer<SessionHistoryController> history = sessionStore_;
        if (!history) co_return std::nullopt;
        // The local id is wrapped for the store, and a missing one stays nullopt, so the store can
        // go by the cloud id. `sharedOwnerId` is passed along unchanged.
        const std::optional<QVariant> local = localId ? std::optional<QVariant>(QVariant::fromValue(*localId)) : std::nullopt;
        auto loading = history->getFullSessionData(local, std::move(cloudId), std::move(sharedOwnerId));
        co_return co_await std::move(loading);
    }
    bool isActiveSession(const SessionMap &session) override {
        SessionController *live = liveSession_;
        SessionHistoryController *history = sessionStore_;
        // A session counts as active only while the live session runs and the history store has a
        // current one; otherwise no row does.
        if (!live || !live->isActive() || !history || !history->currentSession()) return false;
        const auto a = session.find("id");
        const auto b = history->currentSession()->find("id");
        // The ids are compared as JSON text, so the type counts: 7 matches 7 but not the string
        // "7". A row without an id is not active.
        return a != session.end() && b != history->currentSession()->end() && a->dump() == b->dump();
    }
    std::optional<QString> pendingSessionId() override { return pendingTopicSession(); }
    void clearPendingSessionId() override { clearPendingTopicSession(); }
    void subscribePendingSession(QObject *context, std::function<void()> changed) override {
        // Subscribing does not report a key that is already pending; a screen that has just opened
        // has to read `pendingSessionId` itself. Each call adds an entry, so a screen that
        // subscribes twice is called twice.
        auto &listeners = pendingListeners();
        std::erase_if(listeners, [](const auto &listener) { return listener.first.isNull(); });
        listeners.emplace_back(QPointer<QObject>(context), std::move(changed));
    }

    QCoro::Task<void> setTodoCompletion(QVariant sessionId, QString todoId, bool completed) override {
        QPointer<SessionHistoryController> history = sessionStore_;
        // Thrown so that a tick the store never received does not look saved to the caller.
        if (!history) throw std::runtime_error("The session history is not available");
        auto storing = history->setTodoCompletion(std::move(sessionId), std::move(todoId), completed, true);
        co_await std::move(storing);
    }
    QCoro::Task<void> updateUserTodos(QVariant sessionId, nlohmann::ordered_json todos) override {
        QPointer<SessionHistoryController> history = sessionStore_;
        // As with the completion above, a missing store is an error and not a silent success.
        if (!history) throw std::runtime_error("The session history is not available");
        auto storing = history->updateUserTodos(std::move(sessionId), std::move(todos), std::nullopt, true);
        co_await std::move(storing);
    }
    QCoro::Task<void> clearTodoDueDateOverride(QVariant sessionId, QString todoId) override {
        QPointer<SessionHistoryController> history = sessionStore_;
        // Without a store this ends quietly, unlike the two writes above, so the caller cannot
        // tell from the result that nothing was cleared.
        if (!history) co_return;
        auto clearing = history->clearTodoDueDateOverride(std::move(sessionId), std::move(todoId));
        co_await std::move(clearing);
    }
    QCoro::Task<bool> exportSingleTodo(std::optional<QString> sessionFirestoreId, QVariant sessionId, nlohmann::ordered_json todo,
                                       QString userId) override {
        QPointer<TodoExportService> exports = todoExports_;
        // Thrown, which keeps a missing export service apart from the false an export itself may
        // return.
        if (!exports) throw std::runtime_error("The to-do export is not available");
        auto exporting = exports->exportSingleTodo(std::move(sessionFirestoreId), std::move(sessionId), std::move(todo), std::move(userId));
        co_return co_await std::move(exporting);
    }

    std::vector<Highlight> highlights() override {
        HighlightController *highlights = highlightStore_;
        return highlights ? highlights->highlights() : std::vector<Highlight>();
    }
    void subscribeHighlights(QObject *context, std::function<void()> changed) override {
        // The signal's string argument is dropped, so the screen is called for every highlight
        // change and has to work out for itself whether its own sessions are affected.
        if (HighlightController *highlights = highlightStore_)
            QObject::connect(highlights, &HighlightController::highlightsChanged, context, [changed](const QString &) { changed(); });
    }
    void deleteHighlight(Highlight highlight) override {
        // Returns before the deletion is done, and a failure is only logged, so the caller gets no
        // result to act on.
        if (HighlightController *highlights = highlightStore_)
            fireAndForget(highlights->deleteHighlight(std::move(highlight)), QStringLiteral("[TopicDetails] Deleting a highlight failed"));
    }

    void copyText(QString text) override {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    QString languageCode() override {
        UserRepository *users = userRepository_;
        return users && !users->currentLanguage().isEmpty() ? users->currentLanguage() : QStringLiteral("en");
    }
    QString currentUid() override {
        // Empty when there is no Firebase app; `topicFileParentId` above then gets an empty uid.
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    bool shareLinksAvailable() override { return shareLinksAvailableForAccount(); }
    std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount) override {
        // The leading `::` calls the free function; without it the name would find this member
        // again and the call would never end. The returned function goes to the caller unchanged.
        return ::watchShareCount(std::move(type), std::move(targetId), std::move(onCount));
    }

private:
    // Looks the topic up at each call and does not cache it, so the answers above follow the
    // current listing. A topic that has left the list and a missing controller both read as
    // nullopt.
    std::optional<SharedTopic> listedTeamTopic(const QString &topicId) const {
        SharedTopicController *team = teamTopics_;
        return team ? team->topicById(topicId) : std::nullopt;
    }

    QPointer<TopicController> ownTopics_;
    QPointer<CallableService> callables_;
    QPointer<SharedTopicController> teamTopics_;
    QPointer<SessionHistoryController> sessionStore_;
    QPointer<HighlightController> highlightStore_;
    QPointer<SessionController> liveSession_;
    QPointer<UserRepository> userRepository_;
    QPointer<TodoExportService> todoExports_;
};

}  // namespace

TopicDetailsOverlayState::Environment TopicDetailsOverlayState::appEnvironment() {
    // Made by the QML engine once start-up named every service it reads: each is held weakly.
    const TopicDetailsServices &app = *installedTopicDetailsServices();
    // The chat pane's part comes from its own installed set, so `installTopicChatSources` also has
    // to run before this for the chat to have its services.
    Environment e(std::make_shared<AppTopicDetailsSources>(app.topics, app.callables, app.teamTopics, app.store, app.highlights, app.session,
                                                           app.users, app.todoExports),
                  topicChatPaneEnvironment());
    // The overview tab gets the same topic controller and user repository as the screen, so an
    // overview it stores goes to the controller the screen lists its topics from.
    e.overview = std::make_shared<AppOverviewSources>(app.overviews, app.topics, app.users);
    return e;
}
