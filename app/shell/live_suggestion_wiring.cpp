/*
 * Adapts the running App's services to the two interfaces the live suggestions draw on: one
 * answers a suggestion cycle's questions, the other those of the timer that starts cycles through
 * analyze(). The adapters keep QPointers and test them at use, so a service that is gone turns
 * into a default, an empty result or a thrown error, depending on the question. The suggestion
 * settings and the alerts come through a holder that must exist at construction, though its
 * pointers may still be empty then. Answers that take a wait can outlive the user or topic they
 * were made for, so a topic scope carries its own stillCurrent test. The remaining functions hook
 * up the live chat, follow-up taps, the alert's menu and the off switch with callbacks that also
 * hold weak pointers.
 */
#include "shell/live_suggestion_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/live_topic_context.h"

#include "core/config/remote_config_service.h"
#include "core/config/settings.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/ai_processing_controller.h"
#include "core/ai/llm_request.h"
#include "features/assistant/llm_service.h"
#include "features/attachments/ports.h"
#include "features/attachments/reference_answer_service.h"
#include "features/chat/chat_input_rules.h"
#include "features/chat/conversation_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/capture/audio_manager.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/history/session_history_controller.h"
#include "features/topics/session_topic_context.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "features/meeting_ai/ports.h"
#include "features/live_session/session_controller.h"
#include "core/ai/llm_exception.h"
#include "features/notifications/notification_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/engines/whisper_engine.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "shell/live_session_wiring.h"
#include "shell/session_notes_wiring.h"
#include "shell/topics_wiring.h"
#include "ui/theme/toast_service.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <stdexcept>

namespace live_suggestion_wiring {

namespace {

// Without a Firebase app the answer is an empty string, which liveTopicScope treats as nobody
// signed in. Callers detect a change of user by comparing two of these strings.
QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// Brings ids to one text form, whether the row stores them as text or as an integer: 42 and "42"
// both give "42", which can then be compared with QString::number of a topic's id. A missing key,
// a null, a fraction or a boolean gives an empty string.
QString jsonText(const nlohmann::ordered_json &row, const char *key) {
    // The key is tested first because at() throws for a key that is not there.
    if (!row.is_object() || !row.contains(key)) return {};
    const auto &v = row.at(key);
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer()) return QString::number(v.get<qint64>());
    return {};
}

// Copies the fields as text, so a cycle can keep them across its waits while the store moves on to
// another session. No current session gives nullopt, which is different from a row whose fields
// are empty.
std::optional<QVariantMap> currentRow(const QPointer<SessionHistoryController> &store) {
    if (!store || !store->currentSession()) return std::nullopt;
    const SessionMap &row = *store->currentSession();
    QVariantMap out;
    out.insert(QStringLiteral("id"), jsonText(row, "id"));
    out.insert(QStringLiteral("firestore_id"), jsonText(row, "firestore_id"));
    out.insert(QStringLiteral("transcript_summary_state"), jsonText(row, "transcript_summary_state"));
    return out;
}

// The live session's topic as its row files it now: the topic ids of the current session, or none.
std::pair<QString, QString> currentTopicIds(const QPointer<SessionHistoryController> &store) {
    if (!store || !store->currentSession()) return {};
    const SessionMap &row = *store->currentSession();
    return {jsonText(row, "topic_id"), jsonText(row, "topic_firestore_id")};
}

// The own topic of that local id or cloud id as the topic list holds it now.
std::optional<Topic> listedOwnTopic(const QPointer<TopicController> &topics, const QString &topicId, const QString &topicCloudId) {
    if (!topics) return std::nullopt;
    // Either id is enough for a match, and the first match wins. An empty id is left out of the
    // comparison; otherwise an empty cloud id would match a topic that has no cloud id either.
    for (const Topic &t : topics->topics())
        if ((!topicId.isEmpty() && t.id && QString::number(*t.id) == topicId) ||
            (!topicCloudId.isEmpty() && Topic::normalizedId(t.firestoreId) == topicCloudId))
            return t;
    return std::nullopt;
}

// The topic material of the live session's suggestions: its topic's text and, when the topic lets
// its other sessions feed it, the newest of them. A result stands while the same user is signed in,
// the session stays under that topic and an own topic keeps its choice.
QCoro::Task<FeedbackTopicScope> liveTopicScope(SuggestionServices services, std::optional<QVariantMap> row) {
    FeedbackTopicScope scope;
    const QString uid = signedInUid();
    // Each early return below hands back the scope in this state: no topic name, no context
    // reader, and valid for as long as the signed-in user does not change.
    scope.stillCurrent = [uid] { return signedInUid() == uid; };
    if (!row || uid.isEmpty()) co_return scope;
    const QString cloudText = row->value(QStringLiteral("firestore_id")).toString().trimmed();
    // The flag tells a real id from a failed conversion: "17" gives 17 with the flag set, while an
    // empty or non-numeric text gives 0 with the flag cleared, so that 0 is never used as a local
    // id.
    bool numeric = false;
    const qint64 local = row->value(QStringLiteral("id")).toString().toLongLong(&numeric);
    const std::optional<QString> cloudId = cloudText.isEmpty() ? std::nullopt : std::optional<QString>(cloudText);
    const std::optional<qint64> localId = numeric ? std::optional<qint64>(local) : std::nullopt;
    // The topic is looked up by cloud id or local id; a row with neither has nothing to ask with.
    if (!cloudId && !localId) co_return scope;
    const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
    QCoro::Task<topics::SessionTopicScopeKey> keying = source->sessionTopicScopeKey(cloudId, localId);
    const topics::SessionTopicScopeKey key = co_await std::move(keying);
    // The user may have changed during the wait, so the uid is compared again before the key is
    // used. In that case the scope returned is already stale, since its stillCurrent compares with
    // the earlier uid.
    if (signedInUid() != uid || key.unavailable || !key.hasTopic()) co_return scope;
    const QString topicId = key.topicId ? QString::number(*key.topicId) : QString(), topicCloudId = key.topicCloudId;
    const bool team = key.isTeam();
    const bool history = key.choice == topics::SessionTopicScopeKey::Choice::history;
    // Set only when the topic's choice is to draw on its other sessions; the same flag is captured
    // below to notice when an own topic's choice changes.
    scope.usesTopicBackground = history;
    if (team) {
        // A team topic's name passes through teamPromptText before it goes into the scope, while
        // an own topic's name is taken as it is. A topic missing from its list leaves the name
        // unset but still gets a stillCurrent test and a context reader.
        if (SharedTopicController *shared = services.teamTopics.data())
            if (const std::optional<SharedTopic> listed = shared->topicById(topicCloudId))
                scope.topicName = topics::teamPromptText(listed->name, topics::TeamTextKind::name);
    } else if (const std::optional<Topic> own = listedOwnTopic(services.topics, topicId, topicCloudId)) {
        scope.topicName = own->name;
    }
    // Replaces the user-only test set at the top. It runs after this coroutine has finished, so it
    // captures copies and weak pointers and reads the store and the topic list afresh on each
    // call.
    scope.stillCurrent = [store = services.store, topicList = services.topics, uid, topicId, topicCloudId, team, history] {
        if (signedInUid() != uid) return false;
        // Moved to another topic, or out of it, meanwhile: what was made for this one is dropped.
        const std::pair<QString, QString> now = currentTopicIds(store);
        // One matching id keeps the result. With topicId "5" and no cloud id, a row that still
        // says "5" passes and a row that now says "7" fails. Empty ids do not count as a match, so
        // a session that has left its topic, or a store that is gone, fails too.
        if (!(!topicId.isEmpty() && now.first == topicId) && !(!topicCloudId.isEmpty() && now.second == topicCloudId)) return false;
        // The choice compared below is read from the list of own topics, so a team topic is judged
        // by the user and the topic ids alone.
        if (team) return true;
        // A topic the list does not hold reads as one that does not build on its sessions, as the
        // scope key reads it, so a topic gone from the list does not drop every later suggestion.
        const std::optional<Topic> own = listedOwnTopic(topicList, topicId, topicCloudId);
        // If the scope was built with history and the user then turns the choice off, false is
        // compared with true and the result is dropped. If it was built without history, a topic
        // that is off, unset or unlisted compares equal and the result stands.
        return (own && own->useOtherSessions == true) == history;
    };
    // The topic's text is read when the cycle calls this, not while the scope is being resolved.
    // The lambda is a coroutine whose captures stay in the closure and not in the coroutine's
    // frame; they are used only to start the read, before the wait.
    scope.context = [source, cloudId, localId]() -> QCoro::Task<QString> {
        QCoro::Task<QString> reading = source->sessionTopicContext(cloudId, localId, topics::SessionContextPurpose::suggestions, [] {});
        co_return co_await std::move(reading);
    };
    co_return scope;
}

// Falls back to English twice: the code stays "en" when there is no user repository, and a code
// without an English name in the table gives "English". The caller therefore gets a name unless
// the repository's read throws.
QCoro::Task<QString> preferredLanguageName(QPointer<UserRepository> users) {
    QString code = QStringLiteral("en");
    if (users) {
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        code = co_await std::move(reading);
    }
    const QString name = language_tables::englishName(code);
    co_return name.isEmpty() ? QStringLiteral("English") : name;
}

// A missing controller is an error here, not a default, so a cycle cannot carry on with a made-up
// type. An existing session whose type is unset or empty counts as business_meetings.
QString effectiveSessionType(const QPointer<SessionController> &session) {
    if (!session) throw std::runtime_error("SessionController not registered");
    if (session->currentSessionType() && !session->currentSessionType()->isEmpty()) return *session->currentSessionType();
    return QStringLiteral("business_meetings");
}

}  // namespace

QString failureDescriptionForKind(const QString &kind) {
    const AppLocalizations l = LocalizationManager::currentOrEnglish();
    // Starts from the resolver's shared table and adds the local-AI kinds; insert replaces an
    // entry already under the same key, so these texts win. The table is built on each call, so
    // the texts follow the language in use at that moment.
    QMap<QString, QString> texts = LlmErrorMessageResolver::pccDescriptions(l);
    texts.insert(QStringLiteral("local_worker_temporarily_unavailable"), l.localAiTemporarilyUnavailableError());
    texts.insert(QStringLiteral("local_capacity_evidence_unavailable"), l.localAiMemoryCouldNotBeDetermined());
    texts.insert(QStringLiteral("local_capacity_insufficient"), l.localAiModelNeedsMoreMemory());
    return LlmErrorMessageResolver::descriptionTextForKind(texts, kind, l.unexpectedError());
}

// The request is taken by value so that its messages and currency test stay alive in the
// coroutine's frame while the gateway is being created. The gateway is held there as well until
// the answer has arrived.
QCoro::Task<QString> sendThroughGateway(FeedbackModelRequest request) {
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    Request body;
    body.maxTokens = request.maxTokens;
    // Kept in step with the non-streaming call below, which returns the whole answer as one
    // string.
    body.stream = false;
    for (const FeedbackMessage &m : request.messages) body.messages.push_back(Message{m.role, m.content});
    LlmRequestScopeArgs scope;
    // The cycle's own currency test and withdrawal event travel with the request, so the gateway
    // can apply them while the answer is still on its way.
    scope.isCurrent = request.isCurrent;
    scope.invalidated = request.invalidated;
    QCoro::Task<QString> sending = gateway->sendRequestNoStream(request.intent, std::move(body), scope);
    co_return co_await std::move(sending);
}

namespace {

// The App's sources of a suggestion cycle: the services given at composition, each read at use (a
// service not there reads as absent); the suggestion settings' owner and the alerts, made after
// the cycle's service, are found when used. The coroutines copy what they need before their first
// wait.
class AppLiveSuggestionSources final : public LiveSuggestionSources {
public:
    explicit AppLiveSuggestionSources(const SuggestionServices &services) : s_(services) {
        // Checked once here because later() dereferences the holder without a test. The struct's
        // default is an empty holder, so only a holder explicitly set to null ends up in this
        // throw.
        if (!s_.later) throw std::invalid_argument("live suggestions: no holder of the later services");
    }

    // ---- the live session
    bool isSessionStopping() override { return s_.session && s_.session->isStopping(); }
    // The member hides the free function of the same name, so the namespace has to be spelled out
    // to reach the overload that takes the store.
    std::optional<QVariantMap> currentRow() override { return live_suggestion_wiring::currentRow(s_.store); }
    QMetaObject::Connection watchCurrentRow(QObject *context, std::function<void()> changed) override {
        // The context object is the receiver, so Qt drops the connection when that object is
        // destroyed. Without a store the caller gets an invalid connection, which tests as false.
        return s_.store ? QObject::connect(s_.store, &SessionHistoryController::currentSessionChanged, context, std::move(changed))
                        : QMetaObject::Connection();
    }
    std::optional<FeedbackEngineView> engine() override {
        // The host's streaming engines are not available on this platform: the session's engine is
        // the App's Whisper engine.
        if (!s_.whisper) return std::nullopt;
        FeedbackEngineView view;
        // The id changes when the session's binding generation does: generation 3 gives
        // "whisper#3" and the next one "whisper#4", although the engine object may be the same. A
        // reader comparing ids can thus tell text of one binding from text of another. Without a
        // session the number is 0.
        view.id = QStringLiteral("whisper#") + QString::number(s_.session ? s_.session->speechEngineBindingGeneration() : 0);
        view.fullText = s_.whisper->transcriptOutput();
        view.temporaryText = s_.whisper->transcriptParts().temp;
        return view;
    }
    // Turns a count of milliseconds into seconds. Converting to double before dividing keeps the
    // fraction: 90500 gives 90.5, where integer division would give 90.
    double sessionSeconds() override { return s_.session ? double(s_.session->elapsedWithoutPauses().count()) / 1000.0 : 0.0; }
    // Throws when the session controller is gone, unlike the neighbouring reads, which fall back
    // to a default.
    QString sessionType() override { return effectiveSessionType(s_.session); }
    std::optional<CustomSessionTypeSnapshot> customSessionType() override {
        return s_.session ? s_.session->currentCustomSessionTypeSnapshot() : std::nullopt;
    }
    std::optional<QString> analyticsSessionId() override { return s_.session ? s_.session->analyticsSessionId() : std::nullopt; }

    // ---- the language model and its failures
    QString provider() override { return Settings::instance().llmAPI(); }
    qint64 remoteInt(const QString &key) override { return RemoteConfigService::instance().getInt(key); }
    QCoro::Task<QString> send(FeedbackModelRequest request) override { return sendThroughGateway(std::move(request)); }
    QString errorKind(const std::exception_ptr &error) override { return LlmErrorMessageResolver::kindFor(error); }
    // Rethrows the stored exception to learn its type, since an exception_ptr cannot be inspected
    // directly. The pointer must hold an exception. Anything other than an LLMException has no
    // code and gives nullopt.
    std::optional<QString> errorCode(const std::exception_ptr &error) override {
        try {
            std::rethrow_exception(error);
        } catch (const LLMException &llm) {
            return llm.code();
        } catch (...) {
            return std::nullopt;
        }
    }
    QString failureDescription(const QString &kind) override { return failureDescriptionForKind(kind); }
    QString failureTitle() override { return LocalizationManager::currentOrEnglish().error(); }
    // Counts the application's top-level windows whether or not they are visible, so a hidden main
    // window still counts as a screen.
    bool hasScreen() override { return !QGuiApplication::topLevelWindows().isEmpty(); }
    void showErrorToast(const QString &title, const QString &description) override {
        ToastService::showError(title, ToastService::described(description));
    }
    QCoro::Task<void> withShownHistory(ScopedAction action) override {
        return attachments::withReferenceScope([action = std::move(action)](std::optional<ReferenceShownHistory> history) {
            std::optional<FeedbackReferenceHistory> view;
            // Converts the attachments' history into the cycle's own type, field by field. When
            // there is no history the action still runs and receives nullopt.
            if (history) view = FeedbackReferenceHistory{history->prompt, history->isCurrent, history->invalidated, history->retainSources};
            return action(std::move(view));
        });
    }

    // ---- the request's context
    QString userDisplayName() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    }
    QCoro::Task<QString> preferredLanguageName() override { return live_suggestion_wiring::preferredLanguageName(s_.users); }
    QCoro::Task<std::optional<QString>> transcriptLanguageName() override {
        const QPointer<STTProviderManager> stt = s_.speechProviders;
        QPointer<UserRepository> users = s_.users;
        // The result nullopt means that no transcript language is named. That happens when the
        // provider detects the language itself, and also below when the code has no English name;
        // unlike preferredLanguageName, this does not put English in its place.
        if (stt && stt->selectedProviderAutoDetectsLanguage()) co_return std::nullopt;
        QString code = QStringLiteral("en");
        if (users) {
            QCoro::Task<QString> reading = users->getCurrentUserMeetingLanguage();
            code = co_await std::move(reading);
        }
        const QString name = language_tables::englishName(code);
        co_return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    }
    // The row is left unnamed because the context is built from the transcript text alone.
    FeedbackTranscriptContext transcriptContext(const QString &transcript, const std::optional<QVariantMap> &) override {
        const TranscriptContext context = meeting_ai::liveTranscriptContext(transcript);
        return FeedbackTranscriptContext{context.text, context.isSummarized, context.originalLength};
    }
    void maintainSummary() override { meeting_ai::maintainTranscriptSummary(); }
    std::vector<FeedbackChatItem> chatItems() override {
        std::vector<FeedbackChatItem> items;
        if (!s_.liveChat) return items;
        // Items without a question get an empty one, and welcome messages are kept with their flag
        // so that the reader can tell them from real answers.
        for (const ChatItemPtr &item : s_.liveChat->conversationHistory())
            items.push_back(FeedbackChatItem{item->question.value_or(QString()), item->answer, item->isWelcomeMessage});
        return items;
    }
    QCoro::Task<void> waitForAttachments(QString cloudId) override {
        // An empty id is turned into nullopt, so the wait is not asked for a session whose id is
        // the empty string.
        return attachments::waitForLiveSession(cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId));
    }
    QCoro::Task<FeedbackTopicScope> resolveTopicScope(std::optional<QVariantMap> row) override { return liveTopicScope(s_, std::move(row)); }
    QString vocabularyBlock() override {
        return vocabularyContextPrompt(QStringLiteral("correctly spelled and recognized when analyzing the transcript"));
    }
    QCoro::Task<QString> notesBlock() override { return session_notes_wiring::liveFeedbackNotesSegment(); }
    QCoro::Task<QString> photosBlock(QString cloudId, int budget, attachments::ShownPassagesRecorder record) override {
        return attachments::sessionPhotosPromptForSession(std::move(record), std::move(cloudId), budget);
    }
    QCoro::Task<QString> documentsBlock(QString cloudId, QString recentTalk, QString sessionType, int budget,
                                        attachments::ShownPassagesRecorder record) override {
        // The session's own files, its saved context's and its topic's.
        std::optional<QString> contextId;
        // Read before the first wait; after the topic lookup below, the coroutine works only with
        // its own parameters and locals.
        if (s_.session && s_.session->currentSessionContextSnapshot()) contextId = s_.session->currentSessionContextSnapshot()->referenceContextId();
        std::optional<QString> topicParentId;
        // The topic's files are looked up by cloud id. A session without one skips the lookup, and
        // its topic parent stays unset.
        if (!cloudId.isEmpty()) {
            try {
                QCoro::Task<std::optional<QString>> finding = appSessionTopicContext()->topicFileParentIdForSession(cloudId, std::nullopt);
                topicParentId = co_await std::move(finding);
            } catch (const std::exception &e) {
                // The suggestion goes on with the session's and its context's files.
                logger().w(QStringLiteral("[Suggestions] The session's topic files could not be found"), e);
            }
        }
        QCoro::Task<QString> reading = attachments::suggestionDocumentsPromptForSession(
            std::move(cloudId), std::move(contextId), std::move(topicParentId), std::move(recentTalk), std::move(record), std::move(sessionType), budget);
        co_return co_await std::move(reading);
    }
    QCoro::Task<CompanyPrompt> companyContext(QString recentTalk, QString sessionType, int budget) override {
        return attachments::companyPromptForSession(QStringLiteral("suggestions"), std::move(recentTalk), budget, true, std::move(sessionType));
    }

    // ---- where a shown suggestion goes
    QCoro::Task<QString> addSuggestion(QString message, QStringList followups, std::optional<QString> shortText) override {
        QPointer<ConversationHistoryController> chat = s_.liveChat;
        // Throws because the caller expects the id of the added message, and an empty string would
        // look like a result. Webhook events and analytics, by contrast, are skipped quietly when
        // their service is gone.
        if (!chat) throw std::runtime_error("ConversationHistoryController not registered");
        QCoro::Task<QString> adding = chat->addSystemMessageStreaming(message, followups, shortText);
        co_return co_await std::move(adding);
    }
    void logSuggestionShown(const QString &analyticsId, const QString &bucket) override {
        if (s_.analytics)
            fireAndForget(s_.analytics->logLiveSuggestionShown(analyticsId, bucket), QStringLiteral("live_suggestion_shown failed"),
                          FailureLogLevel::Warning);
    }
    QCoro::Task<void> createSuggestionEvent(FeedbackSuggestionEvent event) override {
        QPointer<WebhookEventService> webhooks = s_.webhookEvents;
        // A missing webhook service counts as nothing to do, so the cycle continues without an
        // error.
        if (!webhooks) co_return;
        QCoro::Task<void> creating = webhooks->createSuggestionEvent(event.localSessionId, event.message, event.cloudSessionId,
                                                                     event.sessionType, event.suggestionId);
        co_await std::move(creating);
    }
    // Read from the settings' controller on each call, so a change by the user applies to the next
    // question. Until start-up has named the controller, or once it is gone, the default frequency
    // stands in.
    int threshold() override {
        const FeedbackController *feedback = later().settings;
        return feedback ? feedback->feedbackFrequency() : FeedbackController::kDefaultFrequency;
    }
    bool notificationsEnabled() override {
        const FeedbackController *feedback = later().settings;
        // A controller that is not there reads as notifications off, so no alert is sent on the
        // strength of a setting nobody could read.
        return feedback && feedback->notificationsEnabled();
    }
    QCoro::Task<void> sendNotification(QString message) override {
        QPointer<NotificationService> notifications = later().alerts;
        // Reaching this without a service is an error; notificationsEnabled() reads the settings,
        // not the alerts, so it can answer true while this pointer is still empty.
        if (!notifications) throw std::runtime_error("NotificationService not registered");
        QCoro::Task<void> sending = notifications->sendFeedbackNotification(message);
        co_await std::move(sending);
    }

private:
    // Made after the cycle's service: read once named.
    const SuggestionLaterServices &later() const { return *s_.later; }
    // A copy of the services, but its holder is a shared pointer: settings and alerts that
    // start-up names after this object was made are still seen through later().
    SuggestionServices s_;
};

}  // namespace

// Passes on the constructor's invalid_argument when the holder is null, so such a mistake shows at
// composition and not in the middle of a cycle.
std::shared_ptr<LiveSuggestionSources> liveSuggestionSources(const SuggestionServices &services) {
    return std::make_shared<AppLiveSuggestionSources>(services);
}

namespace {

// The notification service as the suggestions' timer asks it about permission; a service gone
// meanwhile answers "not granted" and requests nothing.
class AppAlertPermissions final : public FeedbackAlertPermissions {
public:
    explicit AppAlertPermissions(NotificationService *service) : service_(service) { }
    QCoro::Task<bool> check() override {
        // The member is copied before the wait and nothing of this object is used afterwards, so
        // the object may be released while the answer is pending.
        QPointer<NotificationService> service = service_;
        if (!service) co_return false;
        co_return co_await service->checkPermissions();
    }
    QCoro::Task<void> request() override {
        QPointer<NotificationService> service = service_;
        if (!service) co_return;
        co_await service->requestPermissions();
    }

private:
    QPointer<NotificationService> service_;
};

// The App's sources of the suggestions' timer: the services given at composition, each read at
// use (a service not there reads as stopped or absent); the notification service, made later, is
// read once named.
class AppSuggestionTimerSources final : public SuggestionTimerSources {
public:
    explicit AppSuggestionTimerSources(const SuggestionTimerServices &services) : s_(services) {
        // findNotifications() dereferences the holder without a test, so a null one is refused
        // here.
        if (!s_.later) throw std::invalid_argument("suggestion timer: no holder of the later services");
    }

    bool isSessionResuming() override { return s_.session && s_.session->isResuming(); }
    FeedbackController::CaptureView capture() override {
        const AudioManager *audio = s_.audio;
        // Throws instead of returning a view that says not running; otherwise a missing audio
        // manager would look the same as capture that has merely stopped.
        if (!audio) throw std::runtime_error("AudioManager not registered");
        FeedbackController::CaptureView view;
        view.running = audio->audioState() == AudioManager::AudioState::running;
        view.stateName = AudioManager::stateText(audio->audioState());
        view.capturingAudio = audio->isCapturingActualAudio();
        return view;
    }
    bool speechEngineRunning() override { return s_.whisper && s_.whisper->engineState() == SpeechEngineState::running; }
    // Without a provider manager the view keeps its defaults. The provider is set only for a
    // non-empty id, so a reader can tell no selection from a selected provider.
    FeedbackController::CloudSttView cloudStt() override {
        FeedbackController::CloudSttView view;
        const STTProviderManager *stt = s_.speechProviders;
        if (!stt) return view;
        if (!stt->selectedProviderId().isEmpty()) view.provider = stt->selectedProviderId();
        view.isLocal = STTProviderRegistry::isLocalProvider(stt->selectedProviderId());
        view.connected = stt->isConnected();
        view.transcribing = stt->isTranscribing();
        return view;
    }
    // This is where the timer hands control to a cycle. The cycle's own result is returned, and a
    // service that is gone answers false without starting anything.
    QCoro::Task<bool> analyze() override {
        QPointer<FeedbackService> service = s_.suggestions;
        if (!service) co_return false;
        QCoro::Task<bool> cycle = service->analyzeFeedbackOpportunity();
        co_return co_await std::move(cycle);
    }
    qint64 configuredIntervalSeconds() override { return RemoteConfigService::instance().getInt(QStringLiteral("feedbackIntervalSeconds")); }
    std::shared_ptr<FeedbackAlertPermissions> findNotifications() override {
        // Null until start-up has named the alerts, so a caller that got nothing may ask again
        // later. The returned object holds the service weakly and does not keep it alive.
        NotificationService *service = s_.later->alerts;
        return service ? std::make_shared<AppAlertPermissions>(service) : nullptr;
    }
    QCoro::Task<void> stopReferenceWork() override {
        QPointer<ReferenceAnswerService> reference = s_.referenceAnswers;
        if (!reference) co_return;
        QCoro::Task<void> stopping = reference->stop();
        co_await std::move(stopping);
    }
    // Gives the caller the connections so that it can cut them itself; they also end with the
    // context object. The callback is copied into each connection, not moved, because both may
    // need it. The list is empty when there is neither a processing controller nor a GUI
    // application.
    std::vector<QMetaObject::Connection> watchReferenceTriggers(QObject *context, std::function<void()> changed) override {
        std::vector<QMetaObject::Connection> made;
        if (AiProcessingController *processing = s_.aiProcessing)
            made.push_back(QObject::connect(processing, &AiProcessingController::changed, context, changed));
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            made.push_back(
                QObject::connect(app, &QGuiApplication::applicationStateChanged, context, [changed](Qt::ApplicationState) { changed(); }));
        return made;
    }

private:
    SuggestionTimerServices s_;
};

}  // namespace

std::shared_ptr<SuggestionTimerSources> suggestionTimerSources(const SuggestionTimerServices &services) {
    return std::make_shared<AppSuggestionTimerSources>(services);
}

void startLiveChatPerSession(SessionController *session, ConversationHistoryController *liveChat, ActiveSessionController *active) {
    if (!session) return;
    // Shared state lets the lambda, whose captures are const, remember the last session id from
    // one signal to the next. It starts unset, so the first active session also clears the chat.
    auto lastSession = std::make_shared<std::optional<QString>>();
    // The session is both the sender and the context, so the connection ends with it and the raw
    // controller pointer is not used after its destruction. The chat and the active session
    // controller may go earlier and are held weakly.
    QObject::connect(session, &SessionController::stateChanged, session,
                     [lastSession, controller = session, liveChat = QPointer<ConversationHistoryController>(liveChat),
                      activeSessions = QPointer<ActiveSessionController>(active)] {
        // An inactive state leaves the remembered id alone. Session A going inactive and active
        // again still compares equal and keeps its chat, while A followed by B clears it.
        if (!controller->isActive()) return;
        const std::optional<QString> current = controller->currentSessionId();
        // The id is stored right after this test, before the clearing starts, so further state
        // changes of the same session during the wait do not clear the chat again.
        if (!current || current == *lastSession) return;
        *lastSession = current;
        // A resumed session keeps what it showed; another session starts with a fresh live chat.
        QPointer<ConversationHistoryController> chat = liveChat;
        if (!chat) return;
        fireAndForget(
            [chat, activeSessions]() -> QCoro::Task<void> {
                if (!chat) co_return;
                QCoro::Task<void> clearing = chat->clearHistory(QStringLiteral("session_start"));
                co_await std::move(clearing);
                // Read after the clearing, so a cloud id that arrived during the wait is used.
                // Without one the history is not bound here.
                const std::optional<QString> cloudId = activeSessions ? activeSessions->activeSessionId() : std::nullopt;
                // The chat may have been destroyed during the wait, so it is tested again. Binding
                // follows the clearing so that the list is already empty when it becomes this
                // session's.
                if (chat && cloudId) chat->bindHistoryToSession(*cloudId);
                // Once the list is this session's, its topic prep note opens it.
                QCoro::Task<void> noting = live_topic_context::postPrepNote(chat);
                co_await std::move(noting);
            },
            QStringLiteral("Error clearing conversation history"), FailureLogLevel::Warning);
    });
}

void connectLiveChatViews(ConversationHistoryController *liveChat, ProductAnalyticsService *productAnalytics) {
    ConversationHistoryController::setRegisteredInstance(liveChat);
    // The recorder may be called after the analytics service is gone; the weak pointer then makes
    // a tap count for nothing. A failed log call is reported as a warning only.
    setFollowUpTapRecorder([analytics = QPointer<ProductAnalyticsService>(productAnalytics)](int index, const QString &surface) {
        if (analytics)
            fireAndForget(analytics->logFollowUpChipTapped(index, surface), QStringLiteral("follow_up_chip_tapped failed"),
                          FailureLogLevel::Warning);
    });
}

std::shared_ptr<LiveSuggestionSwitch> liveSuggestionSwitch(FeedbackController *suggestions) {
    class AppSuggestions final : public LiveSuggestionSwitch {
    public:
        explicit AppSuggestions(FeedbackController *feedback) : feedback_(feedback) {}
        // A controller that was never given and one destroyed since both read as off, so the hint
        // has nothing to turn off.
        bool isOn() const override { return feedback_ && feedback_->isEnabled(); }
        void turnOff() override {
            // Off is expressed as frequency 0, in the setting that threshold() and the alert's
            // menu also read, so there is no separate switch to keep in step.
            if (feedback_) feedback_->setFeedbackFrequency(0);
        }

    private:
        QPointer<FeedbackController> feedback_;
    };
    return std::make_shared<AppSuggestions>(suggestions);
}

void connectSuggestionMenu(NotificationService *notifications, FeedbackController *suggestions) {
    if (!notifications) return;
    // The source is a callback, so the menu shows the settings as they are when it is asked for,
    // not as they were at start-up. If the controller is gone, the menu keeps its default values.
    notifications->setSuggestionMenuSource([suggestions = QPointer<FeedbackController>(suggestions)] {
        NotificationService::SuggestionMenu menu;
        if (FeedbackController *feedback = suggestions.data()) {
            menu.notificationsEnabled = feedback->notificationsEnabled();
            menu.displayMode = feedback->suggestionDisplayMode();
            menu.opacity = feedback->suggestionOpacity();
            menu.feedbackFrequency = feedback->feedbackFrequency();
        }
        return menu;
    });
}

}  // namespace live_suggestion_wiring
