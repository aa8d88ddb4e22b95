/*
 * Stands in for the services behind the session details overlay, so a test can set what the
 * overlay reads and inspect what it asks for. Plain getters return public members. The to-do,
 * edit, deletion and audio calls note their arguments first, then wait on a gate or throw where
 * the test asked for it, so a held or failed call can still be seen. With a store set, the session
 * list, session reads, to-do writes, session edits and some audio writes go to it, while the rest
 * stays scripted. Writing a member directly emits no signal; the setters that emit do so after
 * storing the new value.
 */
#pragma once

// The overlay's sources with every value set by the test. Reads of one session come from maps the
// test fills, or from a real session history store when one is given; a read can be held on a gate
// until the test opens it.
#include "features/history/session_history_controller.h"
#include "core/ai/llm_exception.h"
#include "features/session_details/session_details_sources.h"
#include "runtime/async_event.h"

#include <QPointer>
#include <QVariant>

#include <map>
#include <memory>
#include <stdexcept>

namespace rozi::test {

// The gates work with QCoro tasks, which start running at the call: the code before the first wait
// has run by the time the caller gets the task back.
class ScriptedSources final : public SessionDetailsSources {
public:
    using Json = nlohmann::ordered_json;

    std::optional<QString> activeId;
    bool remote = false;
    bool running = false;
    bool paused = false;
    int generation = 0;
    LiveTranscript live;
    std::set<QString> processingKeys;
    bool syncMode = false;
    std::optional<Json> followed;
    bool remotePaused = false;
    std::vector<Json> list;
    std::optional<Json> current;
    std::optional<Json> selected;
    std::set<QString> highlightKeys;  // local or cloud ids with highlights
    DesktopLayoutMode layoutMode = DesktopLayoutMode::Balanced;
    std::vector<session_details::MeetingTypeCandidate> types;
    // Signed in by default; clear it for an account without a user.
    std::optional<QString> uid = QStringLiteral("user-a");
    // Makes reading the user id throw, which differs from an empty uid that is returned normally.
    bool accountUnreadable = false;
    bool aiAuthorized = true;

    // Reads: a real store when set, else the scripted rows and full maps.
    SessionHistoryController *store = nullptr;
    // Holds integer local ids alone; a session known by a text id goes into fullByKey.
    std::map<qint64, Json> rows;
    std::map<QString, Json> fullByKey;  // by cloud id, else local id text
    std::shared_ptr<AsyncEvent> gate;   // when set, every read waits for it
    // Both counters go up before the gate and the lookup, so held and failed reads count too.
    int localReads = 0;
    int fullReads = 0;

    std::optional<QString> activeSessionId() const override { return activeId; }
    bool isRemoteSession() const override { return remote; }
    bool isSessionActive() const override { return running; }
    bool isSessionPaused() const override { return paused; }
    int engineGeneration() const override { return generation; }
    LiveTranscript liveTranscript() const override { return live; }
    bool isProcessingInBackground(const QString &key) const override { return processingKeys.count(key) > 0; }
    bool isRealtimeSyncMode() const override { return syncMode; }
    std::optional<Json> followedSession() const override { return followed; }
    bool isRemotePaused() const override { return remotePaused; }
    // The caller gets a reference, so the converted rows have to live in a member. Each call
    // without a store refills heldList, and a reference kept from an earlier call then shows the
    // new rows.
    const SessionList &sessions() const override { return store ? store->sessions() : (heldList = toRowList(list)); }
    // Mutable because the const getter above fills it.
    mutable SessionList heldList;
    std::optional<Json> currentSession() const override { return current; }
    std::optional<Json> selectedSession() const override { return selected; }
    // Either id is enough: a session listed under its cloud id is also found when its local id is
    // unknown here.
    bool hasHighlightsForSession(const QString &localId, const QString &cloudId) const override {
        return highlightKeys.count(localId) > 0 || highlightKeys.count(cloudId) > 0;
    }
    DesktopLayoutMode desktopLayoutMode() const override { return layoutMode; }
    std::vector<session_details::MeetingTypeCandidate> meetingTypeCandidates() const override { return types; }
    bool isAiProcessingAuthorized() const override { return aiAuthorized; }
    std::optional<QString> signedInUserId() const override {
        if (accountUnreadable) throw std::runtime_error("account unreadable");
        return uid;
    }
    // A key without an entry gives no step at all, not an empty text.
    std::map<QString, QString> steps;  // processing steps by session key
    std::optional<QString> processingStep(const QString &key) const override {
        const auto it = steps.find(key);
        return it == steps.end() ? std::nullopt : std::optional<QString>(it->second);
    }

    // To-do writes: through the real store (asking for failures) when set, else recorded.
    struct TodoWrite {
        // One of "list", "completion" or "clear-due". The to-do id is empty for a list, and the
        // value is null for a cleared due date.
        QString op;
        Json sessionId;
        QString todoId;
        Json value;
    };
    std::vector<TodoWrite> todoWrites;
    // Looked at without a store, by list and completion writes; clearing a due date ignores it.
    bool failTodoWrites = false;
    // Exports wait on this gate as well.
    std::shared_ptr<AsyncEvent> todoGate;  // when set, every completion write waits for it
    // While empty, a regeneration answers with nothing instead of failing.
    std::optional<Json> regenerated;  // what a regeneration answers
    int regenerations = 0;
    // Turns a JSON id into the form the store takes: 42 becomes a 64-bit integer and "abc" a
    // string. Other kinds, null included, make the JSON library throw.
    static QVariant storeId(const Json &id) {
        if (id.is_number_integer()) return QVariant::fromValue(id.get<qint64>());
        return QVariant(QString::fromStdString(id.get<std::string>()));
    }
    // The arguments are taken by value because the task can outlive the caller's temporaries while
    // it is suspended.
    QCoro::Task<void> updateUserTodos(Json sessionId, Json todos) override {
        todoWrites.push_back({QStringLiteral("list"), sessionId, {}, todos});
        if (store) co_return co_await store->updateUserTodos(storeId(sessionId), todos, std::nullopt, true);
        if (failTodoWrites) throw std::runtime_error("write failed");
    }
    QCoro::Task<void> setTodoCompletion(Json sessionId, QString todoId, bool completed) override {
        // Noted before the wait, so a test can see that the write has begun while it is still
        // held.
        todoWrites.push_back({QStringLiteral("completion"), sessionId, todoId, Json(completed)});
        // The local pointer keeps the event alive if the test resets or replaces the gate during
        // the wait. The other gated calls do the same.
        if (auto g = todoGate) co_await *g;
        if (store) co_return co_await store->setTodoCompletion(storeId(sessionId), todoId, completed, true);
        if (failTodoWrites) throw std::runtime_error("write failed");
    }
    // The export: each call recorded, answered `exportAnswer` after `todoGate` (none: it throws).
    struct ExportCall {
        // The cloud id is empty when the caller passed none; the local id and the whole to-do are
        // kept as JSON for comparison.
        std::optional<QString> cloudId;
        Json sessionId;
        Json todo;
        QString userId;
    };
    std::vector<ExportCall> exports;
    // Three outcomes: true, false, or empty, which throws. It is read after the gate, so a test
    // can choose the outcome while the export is held.
    std::optional<bool> exportAnswer = true;
    QCoro::Task<bool> exportSingleTodo(std::optional<QString> cloudId, Json sessionId, Json todo, QString userId) override {
        exports.push_back({cloudId, sessionId, todo, userId});
        if (auto g = todoGate) co_await *g;
        if (!exportAnswer) throw std::runtime_error("webhook down");
        co_return *exportAnswer;
    }
    // Without a store this is recorded and succeeds at once, with no gate.
    QCoro::Task<void> clearTodoDueDateOverride(Json sessionId, QString todoId) override {
        todoWrites.push_back({QStringLiteral("clear-due"), sessionId, todoId, Json()});
        if (store) co_return co_await store->clearTodoDueDateOverride(storeId(sessionId), todoId);
    }
    QCoro::Task<std::optional<Json>> regenerateTodosForSession(int, std::optional<QString>, std::optional<Json>, Json,
                                                               QString) override {
        ++regenerations;
        // A local copy is given away, so the scripted answer is still there for the next
        // regeneration.
        std::optional<Json> answer = regenerated;
        co_return answer;
    }

    QCoro::Task<Json> getSession(qint64 localId) override {
        ++localReads;
        if (auto g = gate) co_await *g;
        if (store) co_return co_await store->getSession(localId);
        // Looked up after the gate, so rows changed while the read was held are the ones it finds.
        // An unknown id throws, unlike the full read below, which answers empty.
        const auto it = rows.find(localId);
        if (it == rows.end()) throw std::runtime_error("Session not found");
        Json row = it->second;  // a copy: the promise moves what it is given
        co_return row;
    }
    QCoro::Task<std::optional<Json>> getFullSessionData(std::optional<Json> localId, std::optional<QString> cloudId,
                                                        std::optional<QString> sharedOwnerId) override {
        ++fullReads;
        if (auto g = gate) co_await *g;
        if (store) {
            // An id that is neither an integer nor a string stays empty here, so the store then
            // has just the cloud id to go by.
            std::optional<QVariant> local;
            if (localId && localId->is_number_integer()) local = QVariant::fromValue(localId->get<qint64>());
            else if (localId && localId->is_string()) local = QString::fromStdString(localId->get<std::string>());
            co_return co_await store->getFullSessionData(local, cloudId, sharedOwnerId);
        }
        // A cloud id that is missing or empty falls back to the local id's text: integer 7 is
        // looked up as "7". A string id is taken as it is, because dumping it would add quotes to
        // the key.
        QString key = cloudId.value_or(QString());
        if (key.isEmpty() && localId) key = QString::fromStdString(localId->is_string() ? localId->get<std::string>() : localId->dump());
        const auto it = fullByKey.find(key);
        // A session the test did not script is answered as not found, without an error.
        if (it == fullByKey.end()) co_return std::nullopt;
        std::optional<Json> full = it->second;  // a copy: the promise moves what it is given
        co_return full;
    }

    // Edits: saved through the real store when set (failures thrown back), else only recorded.
    std::optional<std::vector<SessionContext>> contexts;
    std::optional<std::vector<CustomSessionType>> customTypes;
    // Each identifier with the patch as the caller passed it, copied before the store flag is
    // added.
    std::vector<std::pair<Json, SessionPatch>> updates;
    // Checked before the store is reached, so a failed edit leaves the store unchanged. The live
    // topic write reads this error too.
    std::optional<QString> failUpdatesWith;  // every edit fails with this error
    std::shared_ptr<AsyncEvent> updateGate;  // when set, every edit waits for it

    std::vector<Json> topicRefreshes;
    std::optional<QString> failTopicRefreshWith;

    // Notes the session first, so a refresh that fails is still in topicRefreshes.
    QCoro::Task<void> refreshTopicStatsForSession(Json session) override {
        topicRefreshes.push_back(session);
        if (failTopicRefreshWith) throw std::runtime_error(failTopicRefreshWith->toStdString());
        co_return;
    }
    std::optional<std::vector<SessionContext>> savedSessionContexts() const override { return contexts; }
    std::optional<std::vector<CustomSessionType>> customSessionTypes() const override { return customTypes; }
    QCoro::Task<void> updateSession(Json identifier, SessionPatch update) override {
        updates.emplace_back(identifier, update);
        if (auto g = updateGate) co_await *g;
        if (failUpdatesWith) throw std::runtime_error(failUpdatesWith->toStdString());
        // Without a store the edit ends here: recorded, with the scripted rows and lists left as
        // they were.
        if (!store) co_return;
        // Asks the store to throw on failure, so the overlay's own error handling is what gets
        // tested.
        update.rethrowOnError = true;
        const QVariant id = identifier.is_number_integer() ? QVariant::fromValue(identifier.get<qint64>())
                                                           : QVariant(QString::fromStdString(identifier.get<std::string>()));
        co_await store->updateSession(id, std::move(update));
    }

    // Frame: the topics of the header, and the live session's topic writes.
    topics::TopicAssignmentPort *topics = nullptr;
    std::vector<std::optional<qint64>> liveTopicWrites;
    // Borrowed: the test owns the port and must keep it alive while the overlay uses it. It is
    // null until set.
    topics::TopicAssignmentPort *topicAssignment() const override { return topics; }
    // Records the local id alone, does not wait on updateGate, and fails with the same error as
    // the session edits.
    QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64> localId, std::optional<QString>,
                                                      std::optional<QString>) override {
        liveTopicWrites.push_back(localId);
        if (failUpdatesWith) throw std::runtime_error(failUpdatesWith->toStdString());
        co_return;
    }
    // Frame: the stored chat share and layout mode, as the split's drags write them.
    double chatFraction = 0.5;
    // One entry per write, repeats included, so a test can tell a single write from several.
    std::vector<DesktopLayoutMode> modeWrites;
    double desktopChatFraction() const override { return chatFraction; }
    // Stores before emitting, because a listener that reads the fraction back must get the new
    // value. The number is kept as given, with no limits applied.
    void setDesktopChatFraction(double fraction) override {
        chatFraction = fraction;
        emit desktopChatFractionChanged();
    }
    void setDesktopLayoutMode(DesktopLayoutMode mode) override {
        modeWrites.push_back(mode);
        layoutMode = mode;
        emit desktopLayoutModeChanged();
    }
    // Recaps and detailed notes made on request: the scripted answers, each request and save
    // recorded; a generation can be held on its gate.
    Json recapResult = Json::parse(R"({"title":"Scripted title","recap":"## Overview\n\nScripted recap.","user_todos":[]})");
    std::vector<MeetingSummaryRequest> recapRequests;
    struct RecapSave {
        Json sessionId;
        QString recap;
        std::optional<QString> title;
    };
    // Filled in step with recapSaveTeams: the entry at an index there is the team of the save at
    // the same index here.
    std::vector<RecapSave> recapSaves;
    std::vector<std::optional<TeamArtifactTopic>> recapSaveTeams;
    std::shared_ptr<AsyncEvent> recapGate;
    QString minutesAnswer = QStringLiteral("# Weekly sync\n\nScripted notes.");
    QString minutesPartial = QStringLiteral("# Partial");  // streamed before the answer
    std::optional<QString> failMinutesWith;  // the generation throws an LLM error of this kind
    std::shared_ptr<AsyncEvent> minutesGate;  // when set, every notes generation waits for it
    std::vector<MeetingMinutesRequest> minutesRequests;
    std::vector<std::pair<Json, QString>> minutesSaves;
    // Lines up by index with minutesSaves.
    std::vector<std::optional<TeamArtifactTopic>> minutesSaveTeams;
    MinutesSaveOutcome minutesOutcome = MinutesSaveOutcome::saved;
    // The generations report that the topic material drew on team history; a recap save answers this
    // (false: the team artefact was discarded).
    bool teamHistoryUsed = false;
    bool recapSaveAnswer = true;
    std::map<QString, QString> backgroundDrafts;

    // The order matters to tests: the request is recorded, the history notice and the partial text
    // go out, and then the gate holds the answer. A test holding the gate can therefore look at
    // the overlay with "Partial recap" already streamed.
    QCoro::Task<Json> generateManualRecap(MeetingSummaryRequest request) override {
        recapRequests.push_back(request);
        if (teamHistoryUsed && request.onTeamHistoryUsed) request.onTeamHistoryUsed();
        if (request.onPartial) request.onPartial(QStringLiteral("Partial recap"));
        if (auto g = recapGate) co_await *g;
        // Copied after the gate, so a result changed while the generation is held is the one
        // delivered, and the script stays in place for the next request.
        Json answer = recapResult;
        co_return answer;
    }
    // The save is recorded even when the answer is false.
    QCoro::Task<bool> saveManualRecap(Json sessionId, QString recap, std::optional<QString> title,
                                      std::optional<TeamArtifactTopic> team) override {
        recapSaves.push_back({sessionId, recap, title});
        recapSaveTeams.push_back(team);
        co_return recapSaveAnswer;
    }
    QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request) override {
        minutesRequests.push_back(request);
        if (teamHistoryUsed && request.onTeamHistoryUsed) request.onTeamHistoryUsed();
        if (request.onPartial) request.onPartial(minutesPartial);
        if (auto g = minutesGate) co_await *g;
        // Thrown after the partial text and the gate, so the overlay meets the error with part of
        // the notes already received.
        if (failMinutesWith) throw LLMException(QStringLiteral("scripted failure"), false, *failMinutesWith);
        QString answer = minutesAnswer;
        co_return answer;
    }
    // The unnamed argument is dropped; the tests see the session, the text and the team.
    QCoro::Task<MinutesSaveOutcome> saveMinutes(Json sessionId, QString minutes, std::optional<QString>,
                                                std::optional<TeamArtifactTopic> team) override {
        minutesSaves.emplace_back(sessionId, minutes);
        minutesSaveTeams.push_back(team);
        co_return minutesOutcome;
    }
    std::map<QString, QString> backgroundRecapDrafts() const override { return backgroundDrafts; }

    // The recovery and live cards.
    std::optional<QString> finalizingKey;
    QString route = QStringLiteral("local");
    bool localAiReady = true;
    std::vector<qint64> retries;
    // Has three states: on, off and, while empty, not decided.
    std::optional<bool> cloudProcessing;
    bool autoMinutes = false;
    std::optional<QString> finalizingSessionKey() const override { return finalizingKey; }
    QString llmApi() const override { return route; }
    bool isLocalAiProcessReady() const override { return localAiReady; }
    void retryPostProcessing(qint64 localId) override { retries.push_back(localId); }
    std::optional<bool> aiCloudProcessingEnabled() const override { return cloudProcessing; }
    bool autoMinutesEnabled() const override { return autoMinutes; }
    // Settings tab: session types, the live session, following, deletion and links.
    std::vector<MeetingType> dashboardTypes;
    std::set<QString> hiddenTypes;  // left out by the picker filter unless selected
    // One change of the live session's type, with its three arguments kept as passed.
    struct LiveType {
        std::optional<QString> sessionType;
        std::optional<QString> customId;
        std::optional<CustomSessionTypeSnapshot> snapshot;
    };
    std::vector<LiveType> liveTypes;
    std::vector<SessionContextSnapshot> liveContexts;
    // Emptied as a whole by forceStopSync, so after a stop no id counts as synced, whichever
    // session the test had in mind.
    std::set<QString> syncedIds;  // cloud ids followed live from another device
    int syncStops = 0;
    int activeClears = 0;
    std::vector<qint64> localDeletions;
    std::vector<QString> cloudDeletions;
    Deletion deletionAnswer = Deletion::Deleted;
    // Shared by local and cloud deletions, and checked after the gate, so a failure can be
    // released at a chosen moment.
    std::optional<QString> failDeletionsWith;
    std::shared_ptr<AsyncEvent> deletionGate;  // when set, every deletion waits for it
    std::vector<QUrl> openedLinks;
    bool linksOpen = true;
    std::vector<bool> helpOpened;  // true: the contexts article

    std::vector<MeetingType> dashboardSessionTypes() const override { return dashboardTypes; }
    QStringList filterPickerTypes(QStringList ids, QString selected) const override {
        QStringList out;
        // Keeps the given order. With types a, b and c and b hidden, the result is a and c, but
        // selecting b gives all three, so a picker does not lose its current choice.
        for (const QString &id : ids)
            if (id == selected || !hiddenTypes.count(id)) out << id;
        return out;
    }
    void applyLiveSessionType(std::optional<QString> sessionType, std::optional<QString> customId,
                              std::optional<CustomSessionTypeSnapshot> snapshot) override {
        liveTypes.push_back({sessionType, customId, snapshot});
    }
    void applyLiveSessionContext(SessionContextSnapshot snapshot) override { liveContexts.push_back(snapshot); }
    bool isSessionBeingSynced(const QString &cloudId) const override { return syncedIds.count(cloudId) > 0; }
    void forceStopSync() override {
        ++syncStops;
        syncedIds.clear();
    }
    void forceClearActiveSession() override { ++activeClears; }
    // Deletes nothing from the scripted rows or list: it records the id and gives the scripted
    // answer. A test that wants the session gone from the list calls setList.
    QCoro::Task<Deletion> deleteLocalSession(qint64 localId) override {
        localDeletions.push_back(localId);
        if (auto g = deletionGate) co_await *g;
        if (failDeletionsWith) throw std::runtime_error(failDeletionsWith->toStdString());
        co_return deletionAnswer;
    }
    // Kept in its own record, so a test can tell which of the two deletions the overlay chose.
    QCoro::Task<Deletion> deleteCloudOnlySession(QString cloudId) override {
        cloudDeletions.push_back(cloudId);
        if (auto g = deletionGate) co_await *g;
        if (failDeletionsWith) throw std::runtime_error(failDeletionsWith->toStdString());
        co_return deletionAnswer;
    }
    // The link is recorded even when linksOpen is false and the opening counts as failed.
    bool openExternalLink(const QUrl &link) override {
        openedLinks.push_back(link);
        return linksOpen;
    }
    void openSettingsHelp(bool contexts) override { helpOpened.push_back(contexts); }
    // Highlights, transcript and audio bar: highlights listed as the controller lists them (cloud
    // id given: its entries; else the local id's entries without a session cloud id); audio writes
    // through the real store when set, else recorded.
    std::vector<Highlight> highlightList;
    std::vector<Highlight> deletedHighlights;
    std::vector<Highlight> highlightsForSession(const QString &localId, const QString &cloudId) const override {
        std::vector<Highlight> out;
        // The cloud id wins when given. A highlight with local id "7" and cloud id "c1" is found
        // through "c1", but not by asking for "7" alone, since it already belongs to a cloud
        // session.
        for (const Highlight &h : highlightList) {
            if (!cloudId.isEmpty() ? h.sessionFirestoreId == cloudId
                                   : (h.localSessionId == localId && h.sessionFirestoreId.isEmpty()))
                out.push_back(h);
        }
        return out;
    }
    std::vector<Highlight> userHighlights() const override { return highlightList; }
    // Records the request and leaves highlightList as it is, so the highlight is still listed
    // afterwards.
    void deleteHighlight(Highlight highlight) override { deletedHighlights.push_back(std::move(highlight)); }
    // The owners the engagement prompts were scheduled with (null once an owner is gone).
    std::vector<QPointer<QObject>> engagementOwners;
    // The list holds guarded pointers, so it neither owns the owner nor dangles once the owner is
    // destroyed.
    void scheduleEngagementPrompts(QObject *owner) override { engagementOwners.emplace_back(owner); }
    std::vector<std::pair<QString, std::optional<QString>>> preparedAttachments;
    void prepareSessionAttachments(QString id, std::optional<QString> context) override {
        preparedAttachments.emplace_back(std::move(id), std::move(context));
    }
    // A speaker-map write answers this map when set (and fails as without a store when not).
    std::optional<SessionSpeakerMap> speakerMapAnswer;
    // Without a scripted answer the base class runs. The qualified call is needed, because a plain
    // one would come back to this override and recurse.
    QCoro::Task<SessionSpeakerMap> applySpeakerMapUpdate(Json identifier, SpeakerMapUpdate update) override {
        if (!speakerMapAnswer) co_return co_await SessionDetailsSources::applySpeakerMapUpdate(std::move(identifier), std::move(update));
        co_return *speakerMapAnswer;
    }
    std::vector<std::pair<Json, QString>> persistedAudioPaths;
    std::vector<QString> audioDeletions;  // "session:<id>" or "current"
    // Read by the path write and by both audio deletions, in each case before a store could be
    // touched.
    std::optional<QString> failAudioWritesWith;
    std::shared_ptr<AsyncEvent> audioGate;  // when set, a deletion waits for it
    // Recorded first, then failed if asked, so a test can check the path that was tried.
    QCoro::Task<void> persistAudioFilePath(Json identifier, QString path) override {
        persistedAudioPaths.emplace_back(identifier, path);
        if (failAudioWritesWith) throw std::runtime_error(failAudioWritesWith->toStdString());
        if (!store) co_return;
        // A fresh update with the audio path alone filled in, so the session's other fields are
        // not part of this edit.
        SessionHistoryController::SessionUpdate update;
        update.audioFilePath = path;
        update.rethrowOnError = true;
        co_await store->updateSession(storeId(identifier), std::move(update));
    }
    // For local id 7 the record reads "session:7". With no store the deletion succeeds after the
    // gate.
    QCoro::Task<void> deleteAudioForSession(qint64 localId) override {
        audioDeletions.push_back(QStringLiteral("session:%1").arg(localId));
        if (auto g = audioGate) co_await *g;
        if (failAudioWritesWith) throw std::runtime_error(failAudioWritesWith->toStdString());
        if (store) co_await store->deleteAudioForSession(localId);
    }
    // Recorded as "current"; it does not wait on audioGate and does not go to the store.
    QCoro::Task<void> deleteAudioForCurrentSession() override {
        audioDeletions.push_back(QStringLiteral("current"));
        if (failAudioWritesWith) throw std::runtime_error(failAudioWritesWith->toStdString());
        co_return;
    }
    bool cleanable = true;
    bool cleaning = false;
    int cleanupProgressShown = 0;
    std::vector<std::pair<qint64, std::optional<QString>>> cleanups;
    // The callback of the latest cleanup, kept so the test can call it when it wants the cleaned
    // transcript to arrive.
    OnTranscriptCleaned lastOnCleaned;
    // A session shared by someone else is refused even while cleanable is true.
    bool canCleanTranscript(const Json &, bool sharedNotOwned) const override { return cleanable && !sharedNotOwned; }
    bool isCleaningTranscript() const override { return cleaning; }
    void showCleanupProgress() override { ++cleanupProgressShown; }
    // Finishes at once without calling the callback and without touching the cleaning flag; the
    // test drives both.
    QCoro::Task<void> cleanTranscript(qint64 localId, std::optional<QString> cloudId, OnTranscriptCleaned onCleaned) override {
        cleanups.emplace_back(localId, cloudId);
        lastOnCleaned = std::move(onCleaned);
        co_return;
    }
    // Empty by default, so a download ends without a path unless the test sets one.
    std::optional<QString> iCloudDownloadAnswer;
    std::vector<std::pair<QString, QString>> iCloudDownloads;
    QCoro::Task<std::optional<QString>> downloadICloudAudio(QString cloudId, QString key) override {
        iCloudDownloads.emplace_back(cloudId, key);
        std::optional<QString> answer = iCloudDownloadAnswer;
        co_return answer;
    }

    // The header menu's recap e-mail.
    bool recapMailer = true;
    bool recapEmailsOff = false;
    // The session of each resend as it was passed, in call order.
    std::vector<Json> resentRecaps;
    bool recapEmailAvailable() const override { return recapMailer; }
    bool recapEmailsDisabled() const override { return recapEmailsOff; }
    QCoro::Task<void> resendRecapEmail(Json session) override {
        resentRecaps.push_back(std::move(session));
        co_return;
    }

    // The way to change the list during a test: the signal follows the assignment, so listeners
    // read the new entries. With a store set, sessions() still returns the store's list.
    void setList(std::vector<Json> entries) {
        list = std::move(entries);
        emit sessionsChanged();
    }
};

}  // namespace rozi::test
