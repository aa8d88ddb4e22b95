/*
 * Connects the topic chat pane, its store and the topic notes background to the App's services.
 * Start-up installs one set of weak service pointers, and a pane environment copies that set when
 * it is made, so the install has to come first. The pane then talks to an adapter over its copy,
 * whose helper coroutines test a service before using it and answer with nothing, throw or report
 * an error when it is gone. For a question, the background is built from the topic's sessions and
 * the notes index, and the message service sends the question with the context and the earlier
 * exchanges it is given.
 */
#include "shell/topic_chat_wiring.h"
#include "shell/picker_visibility_wiring.h"
#include "shell/topic_overview_wiring.h"

#include "core/prompts/quick_prompt_resolver.h"
#include "core/topic_overview/topic_overview_response.h"
#include "features/chat/message_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_history_controller.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/prompt_usage_service.h"
#include "features/settings/picker_visibility_service.h"
#include "features/topics/topic_context_text.h"
#include "features/topics/topic_selection.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "shell/dashboard_controller.h"
#include "shell/topic_notes_context.h"
#include "features/attachments/ports.h"
#include "features/attachments/session_notes_cloud_fill.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/session_notes_index.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "shell/file_context_wiring.h"
#include "shell/prompt_translation_wiring.h"
#include "core/config/platform_init.h"

#include <QPointer>
#include <QUuid>

#include <stdexcept>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

// Empty when there is no Firebase app. The uid is read afresh on each call, so a change of account
// shows at the next one.
QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The session type that governs the topic's prompts: its dominant type, else the dashboard's.
std::optional<MeetingType> topicMeetingType(DashboardController *board, const Topic &topic) {
    // Trimmed, so a stored type of blanks counts as none and the dashboard's type is used instead.
    const QString stored = topic.dominantSessionType.value_or(QString()).trimmed();
    const QString key = !stored.isEmpty() ? stored : (board ? board->currentMeetingType().meetingType : QString());
    // Without a dashboard, or while its list is empty, the imported prompts are searched instead,
    // so a stored type can still be found.
    QList<MeetingType> candidates = board ? board->meetingTypes() : QList<MeetingType>();
    if (candidates.isEmpty()) candidates = importedPrompts();
    for (const MeetingType &type : candidates)
        if (type.meetingType == key) return type;
    // Reached when the key is in no candidate, for example a stored type that is no longer listed.
    // The dashboard's whole current type then stands in for it; nullopt is left for no dashboard
    // or an empty current type.
    if (board && !board->currentMeetingType().isEmpty()) return board->currentMeetingType();
    return std::nullopt;
}

// Gives the keys of the sessions whose index entries may be used: those the loader returned, and
// those known to the index alone. With candidates A and B, a loader that returns only A, and index
// entries A, B, C and "local:7", the result is A and C. The arguments are taken by value so that
// the coroutine's frame owns them across the wait.
QCoro::Task<QSet<QString>> uploadableSessionKeys(std::vector<nlohmann::ordered_json> candidates, bool uploadableOnly,
                                                 std::vector<nlohmann::ordered_json> entries) {
    QCoro::Task<std::vector<nlohmann::ordered_json>> loading = loadTopicOverviewSessions(candidates, uploadableOnly);
    const std::vector<nlohmann::ordered_json> loaded = co_await std::move(loading);
    QSet<QString> keys;
    QSet<QString> localKeys;
    for (const auto &s : candidates) localKeys.insert(topic_notes_context::sessionKey(s));
    for (const auto &s : loaded) keys.insert(topic_notes_context::sessionKey(s));
    for (const auto &entry : entries) {
        const QString key = topic_notes_context::sessionKey(entry);
        // A candidate the loader left out must not come back in through its index entry, hence the
        // test against `localKeys`. An entry with a "local:" key is not added here either; it
        // counts only if the loader returned that session.
        if (!key.startsWith(QLatin1String("local:")) && !localKeys.contains(key)) keys.insert(key);
    }
    co_return keys;
}

// The service is tested here as well as where the function is handed out, because it can be
// destroyed between the two. A missing service gives no vector and raises no error.
QCoro::Task<std::optional<QuantizedEmbedding>> embedTopicQuestion(QPointer<ContextRetrievalService> retrieval, QString question,
                                                                   std::chrono::milliseconds allowance) {
    if (!retrieval) co_return std::nullopt;
    QCoro::Task<std::optional<QuantizedEmbedding>> embedding = retrieval->queryVector(std::move(question), allowance);
    co_return co_await std::move(embedding);
}

// The topic's earlier sessions: the whole history of a small topic, the newest sessions and the
// excerpts the session notes index finds for the question in a large one.
QCoro::Task<QString> topicBackground(TopicNotesSources notes, Topic topic, std::vector<nlohmann::ordered_json> sessions, bool uploadableOnly,
                                     QString question, QString overviewText) {
    // The sessions the loader gives are the uploadable ones; a session only the index holds came from the cloud.
    auto keys = [sessions, uploadableOnly](std::vector<nlohmann::ordered_json> entries) -> QCoro::Task<QSet<QString>> {
        // The lambda is not a coroutine itself: it copies `sessions` into the by-value parameters
        // of the call, so the returned task does not need the lambda to stay alive. Copying and
        // not moving also lets it be called more than once.
        return uploadableSessionKeys(sessions, uploadableOnly, std::move(entries));
    };
    // Nothing is loaded until the loader is called. It holds its own copy of the sessions, apart
    // from the one in `keys`.
    auto loader = [sessions, uploadableOnly]() { return loadTopicOverviewSessions(sessions, uploadableOnly); };
    QCoro::Task<QString> building =
        topicNotesBackground(std::move(topic), std::move(loader), std::move(keys), uploadableOnly, std::move(question), std::move(overviewText),
                             std::move(notes));
    co_return co_await std::move(building);
}

// A personal topic's notes when its chat opens: the cloud fill (forced once the last pass is over an
// hour old) and then the topic's local sessions into the notes index, and the embedding queue woken.
// It starts after the opening screen's first frames (the index pass reads every session of the
// topic; a question asked meanwhile brings the index up to date itself).
QCoro::Task<void> refreshTopicNotes(TopicNotesSources notes, Topic topic) {
    // The pointers in `notes` can go null during this wait and the later ones, so each is tested
    // only when its turn comes.
    co_await Clock::instance().sleep(std::chrono::milliseconds(300));
    // Empty for a topic that exists only on this device; the cloud fill is then skipped.
    const QString cloudId = topic.firestoreId.value_or(QString());
    if (!cloudId.isEmpty()) {
        if (QPointer<SessionNotesCloudFill> fill = notes.cloudFill) {
            // Waited for before the index pass below, so that the pass and the embedding queue run
            // after whatever the fill brought in. An exception from any step ends the coroutine,
            // and the steps after it do not run.
            QCoro::Task<void> filling = fill->fillTopicForChat(cloudId);
            co_await std::move(filling);
        }
    }
    if (QPointer<SessionNotesIndex> index = notes.index) {
        // An empty cloud id is passed as nullopt, so the index is given either a real id or none.
        QCoro::Task<int> reconciling = index->reconcileLocalTopic(cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId), topic.id);
        co_await std::move(reconciling);
    }
    if (QPointer<SessionNotesEmbeddingQueue> queue = notes.embedding) {
        QCoro::Task<void> waking = queue->wake();
        co_await std::move(waking);
    }
}

// A missing store is an exception and not an empty item, so a caller that awaits the task cannot
// mistake an unsaved item for a saved one.
QCoro::Task<TopicChatItem> saveItem(QPointer<TopicChatService> service, TopicChatItem item) {
    if (!service) throw std::runtime_error("The topic chat store is not available");
    QCoro::Task<TopicChatItem> saving = service->saveChatItem(std::move(item));
    co_return co_await std::move(saving);
}

// Translates the pane's request and callbacks into those of the session chat and waits until the
// message service has finished. A missing service is reported through `onError`, if that is set,
// and the task then ends normally, so the caller must not count on an exception for it.
QCoro::Task<void> sendQuestion(QPointer<MessageService> service, TopicChatPaneModel::SendRequest request,
                               TopicChatPaneModel::SendCallbacks callbacks) {
    if (!service) {
        if (callbacks.onError) callbacks.onError(QStringLiteral("An unexpected error occurred. Please try again."), false, std::nullopt, std::nullopt);
        co_return;
    }
    SessionChatInputs inputs;
    // `historyTimesMs` runs parallel to `history` by index but may be shorter. With three
    // exchanges and two times, the third exchange keeps the timestamp its constructor gave it.
    for (std::size_t i = 0; i < request.history.size(); ++i) {
        auto exchange = std::make_shared<QuestionAnswerModel>(request.history[i].first, request.history[i].second);
        if (i < request.historyTimesMs.size()) exchange->timestamp = request.historyTimesMs[i];
        inputs.history.push_back(std::move(exchange));
    }
    // Set for every topic question, even when `topicContext` is empty.
    inputs.topicContextIncluded = true;
    inputs.prompt = request.prompt;
    inputs.sessionType = request.sessionType;
    inputs.topicContext = request.topicContext;
    inputs.topicId = request.topicId;
    inputs.topicFirestoreId = request.topicFirestoreId;
    inputs.topicFileParentId = request.topicFileParentId;
    inputs.isSendCurrent = request.isCurrent;
    // Copied field by field because the two callback structs are different types; a callback added
    // to the pane's struct reaches the service only if it is copied here too.
    SessionChatCallbacks forwarded;
    forwarded.onPartial = callbacks.onPartial;
    forwarded.onFollowUps = callbacks.onFollowUps;
    forwarded.onComplete = callbacks.onComplete;
    forwarded.onError = callbacks.onError;
    forwarded.onCancelled = callbacks.onCancelled;
    QCoro::Task<void> sending = service->sendMessage(std::move(inputs), std::move(forwarded));
    co_await std::move(sending);
}

}  // namespace

// Packs the topic, the question and the caller's two functions into `Inputs` and `Services` and
// leaves the choice of text to `build`. Callers supply their own session loader and key filter, so
// this does not depend on where their sessions come from.
QCoro::Task<QString> topicNotesBackground(Topic topic, std::function<QCoro::Task<std::vector<nlohmann::ordered_json>>()> loadSessions,
                                          std::function<QCoro::Task<QSet<QString>>(std::vector<nlohmann::ordered_json>)> uploadableKeys,
                                          bool uploadableOnly, QString question, QString overviewText, TopicNotesSources notes) {
    // The values in `inputs` are fixed for the whole build. `speechBusy` is one reading taken now,
    // false without an embedding queue, and does not change if the state changes during the build.
    topic_notes_context::Inputs inputs;
    inputs.loadSessions = std::move(loadSessions);
    // The notes upkeep's own test, which start-up made over the live session.
    inputs.speechBusy = notes.embedding && notes.embedding->speechBusyNow();
    inputs.uploadableOnly = uploadableOnly;
    inputs.question = std::move(question);
    // Only the ids and the shared flag go along, not the whole topic.
    inputs.topic = topic_notes_context::TopicRef{topic.id, topic.firestoreId, topic.orgId, topic.isShared};
    inputs.overview = overviewText;
    topic_notes_context::Services services;
    services.index = notes.index;
    // At question time the fill keeps its daily limit; the chat's opening forces a stale one.
    services.startCloudFill = [fillService = notes.cloudFill](QString topicCloudId) {
        if (SessionNotesCloudFill *fill = fillService)
            fireAndForget(fill->fillTopic(std::move(topicCloudId), false), QStringLiteral("[TopicNotes] cloud fill failed"),
                          FailureLogLevel::Warning);
    };
    services.captureTimeEmbedding = PlatformInit::isCaptureTimeEmbeddingSupported();
    // The question is embedded by the retrieval service; without it the excerpts are found by keywords only.
    if (notes.retrieval)
        services.queryVector = [retrieval = notes.retrieval](QString question,
                                                             std::chrono::milliseconds allowance) -> QCoro::Task<std::optional<QuantizedEmbedding>> {
            // The task is returned and not awaited, so this lambda is no coroutine and `retrieval`
            // is copied into the frame of `embedTopicQuestion`. The task therefore stays valid
            // after the lambda is destroyed.
            return embedTopicQuestion(retrieval, std::move(question), allowance);
        };
    // A large topic chat may start the search model's download.
    services.noteBigTopicChat = [] { attachments::noteBigTopicChat(); };
    services.uploadableKeys = std::move(uploadableKeys);
    QCoro::Task<QString> building = topic_notes_context::build(std::move(inputs), std::move(services));
    co_return co_await std::move(building);
}

namespace {

// The services start-up named for the topic chat panes; none until it did.
std::shared_ptr<const TopicChatSources> &installedTopicChatSources() {
    // Starts as an empty set and not as a null pointer, so readers can dereference it before
    // start-up has installed anything; every service in it then reads as absent.
    static std::shared_ptr<const TopicChatSources> sources = std::make_shared<TopicChatSources>();
    return sources;
}

}  // namespace

void installTopicChatSources(std::shared_ptr<const TopicChatSources> sources) {
    // Refusing null keeps the rule that the installed pointer can be dereferenced without a test,
    // which `appTopicChatSources` relies on.
    if (!sources) throw std::invalid_argument("the topic chat needs the App's services");
    // Replaces the whole set. Environments made earlier hold copies of the old pointers and do not
    // see the new ones.
    installedTopicChatSources() = std::move(sources);
}


namespace {

// Waits for the session history store to open its database. Gives nullptr when the store is
// missing at the start, is destroyed during the wait, or is still not ready afterwards.
QCoro::Task<SQLite::Database *> openedDatabase(QPointer<SessionHistoryController> store) {
    if (!store) co_return nullptr;
    QCoro::Task<void> waiting = store->waitForDatabaseReady();
    co_await std::move(waiting);
    // `store` is tested again because it can be destroyed while the coroutine is suspended. The
    // pointer handed out refers into the store, so it must not be used after the store is gone.
    co_return store && store->isDatabaseReady() ? &store->database() : nullptr;
}

// The topic chat store's database (the session history store's, once ready) and cloud-sync switch;
// a service gone reads as absent.
class AppTopicChatStoreSources final : public TopicChatService::Sources {
public:
    AppTopicChatStoreSources(SessionHistoryController *store, CloudSyncController *cloudSync) : store_(store), cloudSync_(cloudSync) {}
    QCoro::Task<SQLite::Database *> database() override { return openedDatabase(store_); }
    // A missing cloud-sync controller reads as sync switched off.
    bool cloudSyncEnabled() override { return cloudSync_ && cloudSync_->isCloudSyncEnabled(); }
    QString newId() override { return newUuid(); }

private:
    // Weak pointers, because this object is shared and can outlive both controllers.
    QPointer<SessionHistoryController> store_;
    QPointer<CloudSyncController> cloudSync_;
};

}  // namespace

std::shared_ptr<TopicChatService::Sources> topicChatServiceSources(SessionHistoryController *store, CloudSyncController *cloudSync) {
    return std::make_shared<AppTopicChatStoreSources>(store, cloudSync);
}

// Takes just the account out of the session history's default cloud access, so topic chats are
// written for the same account as the history uses by default.
std::shared_ptr<SessionHistoryAccount> topicChatAccount() { return SessionHistoryCloudAccess::appDefaults().account; }

TopicChatSources appTopicChatSources() {
    // A copy, since the installed set is const and shared; filling in `pickers` below changes this
    // copy alone.
    TopicChatSources sources = *installedTopicChatSources();
    // The picker store start-up named, where the installed sources carry none.
    if (!sources.pickers) sources.pickers = picker_visibility_wiring::pickerVisibility();
    return sources;
}

namespace {

// The pane over the App's services it was made with.
class AppTopicChatPaneSources final : public TopicChatPaneModel::Sources {
public:
    explicit AppTopicChatPaneSources(TopicChatSources app) : app_(std::move(app)) {}

    QString currentUid() override { return signedInUid(); }
    void followSignIn(QObject *context, std::function<void()> changed) override {
        // The connection ends when `context` is destroyed. With no Firebase app at the time of the
        // call nothing is connected, and it is not tried again later.
        if (firebase::FirebaseApp *app = firebase::FirebaseApp::instance())
            QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, std::move(changed));
    }
    QString newId() override { return newUuid(); }
    bool uploadableOnly() override { return topicOverviewUploadableOnly(); }
    std::function<void()> watchHistory(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                       std::function<void(std::vector<TopicChatItem>)> onList, std::function<void(QString)> onError) override {
        // The caller owns the watch through the returned function and has to call it to stop the
        // listing.
        TopicChatService *service = app_.store;
        // A do-nothing function is returned and not an empty one, so the caller can call it
        // without a test. Neither `onList` nor `onError` runs in this case.
        if (!service) return [] {};
        // `release()` gives up the unique pointer's ownership and the QPointer does not take it
        // over, so from here the watch lives until `deleteLater` below, or until other code
        // destroys it.
        QPointer<TopicChatWatch> watch(service->watchChatHistory(topicId, std::move(topicFirestoreId)).release());
        // Both signals are connected before `start()`, so a list or an error emitted during
        // `start()` itself is not lost. The watch is also the context object, so the connections
        // end with it.
        QObject::connect(watch.data(), &TopicChatWatch::listed, watch.data(), [onList](const std::vector<TopicChatItem> &items) { onList(items); });
        QObject::connect(watch.data(), &TopicChatWatch::failed, watch.data(), [onError](const QString &error) { onError(error); });
        watch->start();
        // `deleteLater` puts the deletion off to the event loop, which allows stopping the watch
        // from inside one of its own callbacks. Calling the function again does no harm: once the
        // watch is deleted the pointer is null.
        return [watch] {
            if (watch) watch->deleteLater();
        };
    }
    // The leading `::` picks the helper at the top of the file; without it the name would find
    // this member, which takes one argument.
    QCoro::Task<TopicChatItem> saveItem(TopicChatItem item) override { return ::saveItem(app_.store, std::move(item)); }
    QCoro::Task<QString> background(Topic topic, std::vector<nlohmann::ordered_json> sessions, bool uploadableOnly, QString question,
                                    QString overviewText) override {
        return topicBackground(app_.notes, std::move(topic), std::move(sessions), uploadableOnly, std::move(question), std::move(overviewText));
    }
    QString combine(const QString &background, const Topic &topic) override {
        // Missing topic fields are passed as empty strings, so a topic with a name alone can still
        // be combined.
        return topic_context_text::combine(background, topic.topicContext.value_or(QString()), topic.description.value_or(QString()), topic.name);
    }
    QString overviewText(const std::optional<QString> &stored) override { return TopicOverviewResponse::renderOverviewText(stored); }
    bool overviewIsUploadable(const std::optional<QString> &stored) override { return TopicOverviewResponse::isUploadableSource(stored); }
    QCoro::Task<void> send(TopicChatPaneModel::SendRequest request, TopicChatPaneModel::SendCallbacks callbacks) override {
        return sendQuestion(app_.messages, std::move(request), std::move(callbacks));
    }
    QList<QuickPromptOption> quickPrompts(const Topic &topic, const std::vector<nlohmann::ordered_json> &) override {
        // An exception while resolving costs the pane only its quick prompts: it is logged and an
        // empty list is returned.
        try {
            const std::optional<MeetingType> type = topicMeetingType(app_.dashboard, topic);
            if (!type) return {};
            // Stays nullopt without a prompt controller, which the resolver can tell apart from a
            // controller that holds no prompts.
            std::optional<std::vector<CustomPrompt>> custom;
            if (app_.prompts) custom = app_.prompts->prompts();
            // Stays empty without a picker store, so no prompt is passed on as hidden. Hidden
            // prompts are looked up under the key of the resolved type, not under the topic.
            QSet<QString> hidden;
            if (PickerVisibilityService *pickers = app_.pickers) {
                const QStringList list = pickers->visibility().hiddenPromptsFor(type->meetingType);
                hidden = QSet<QString>(list.begin(), list.end());
            }
            // The held translations are asked for on each call and not kept, so the list is built
            // from what is held at that moment.
            const PromptTranslationLookup::QuickPromptTexts texts = PromptTranslationLookup(heldPromptTranslations()).quickPromptTexts(type->meetingType);
            return resolveQuickPrompts(custom, texts.friendly, hidden, *type, texts.shortTexts, app_.promptUsage.data());
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error resolving topic quick prompts"), e);
            return {};
        }
    }
    // Uses the same choice of type as the quick prompts, so a question is sent under the type
    // whose prompts the pane offers.
    std::optional<QString> sessionType(const Topic &topic, const std::vector<nlohmann::ordered_json> &) override {
        const std::optional<MeetingType> type = topicMeetingType(app_.dashboard, topic);
        return type ? std::optional<QString>(type->meetingType) : std::nullopt;
    }
    std::optional<MeetingType> meetingType(const Topic &topic) override { return topicMeetingType(app_.dashboard, topic); }
    std::vector<CustomPrompt> customPrompts() override { return app_.prompts ? app_.prompts->prompts() : std::vector<CustomPrompt>(); }
    void recordUsage(QString typeId, QString promptKey) override {
        // Not waited for: using a prompt goes on even if the count cannot be stored, and a failure
        // is logged as a warning.
        if (PromptUsageService *usage = app_.promptUsage)
            fireAndForget(usage->recordUsage(std::move(typeId), std::move(promptKey)), QStringLiteral("Failed to record prompt usage"),
                          FailureLogLevel::Warning);
    }
    // The signed-in uid is read at the time of the call, so the answer may change with the
    // account.
    std::optional<QString> fileParentId(const Topic &topic) override { return topic_selection::topicFileParentId(topic, signedInUid()); }
    QCoro::Task<void> refreshNotes(Topic topic) override { return refreshTopicNotes(app_.notes, std::move(topic)); }
    SharedTask<void> prepareFiles(QString parentId) override { return attachments::prepareTopicFiles(std::move(parentId)); }
    QCoro::Task<void> waitForFiles(SharedTask<void> preparation) override { return attachments::waitForPreparation(std::move(preparation)); }
    void followTranslations(QObject *context, std::function<void()> changed) override { followPromptTranslations(context, std::move(changed)); }

private:
    TopicChatSources app_;
};

}  // namespace

// Reads the installed services now. An environment made before start-up installs them keeps its
// empty set.
TopicChatPaneModel::Environment topicChatPaneEnvironment() { return topicChatPaneEnvironment(appTopicChatSources()); }

TopicChatPaneModel::Environment topicChatPaneEnvironment(const TopicChatSources &app) {
    TopicChatPaneModel::Environment env(std::make_shared<AppTopicChatPaneSources>(app));
    // The translations held at this moment go in as the starting value; later changes are
    // announced through `followTranslations`.
    env.translations = heldPromptTranslations();
    return env;
}
