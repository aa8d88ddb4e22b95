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
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "shell/live_session_wiring.h"
#include "shell/session_notes_wiring.h"
#include "shell/topics_wiring.h"
#include "ui/theme/toast_service.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace live_suggestion_wiring {

namespace {

QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

QString jsonText(const nlohmann::ordered_json &row, const char *key) {
    if (!row.is_object() || !row.contains(key)) return {};
    const auto &v = row.at(key);
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer()) return QString::number(v.get<qint64>());
    return {};
}

// Made after the suggestion cycle's service that reads them, so found when used.
FeedbackController *suggestionSettings() { return registry().find<FeedbackController>(); }
NotificationService *alerts() { return registry().find<NotificationService>(); }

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
    scope.stillCurrent = [uid] { return signedInUid() == uid; };
    if (!row || uid.isEmpty()) co_return scope;
    const QString cloudText = row->value(QStringLiteral("firestore_id")).toString().trimmed();
    bool numeric = false;
    const qint64 local = row->value(QStringLiteral("id")).toString().toLongLong(&numeric);
    const std::optional<QString> cloudId = cloudText.isEmpty() ? std::nullopt : std::optional<QString>(cloudText);
    const std::optional<qint64> localId = numeric ? std::optional<qint64>(local) : std::nullopt;
    if (!cloudId && !localId) co_return scope;
    const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
    QCoro::Task<topics::SessionTopicScopeKey> keying = source->sessionTopicScopeKey(cloudId, localId);
    const topics::SessionTopicScopeKey key = co_await std::move(keying);
    if (signedInUid() != uid || key.unavailable || !key.hasTopic()) co_return scope;
    const QString topicId = key.topicId ? QString::number(*key.topicId) : QString(), topicCloudId = key.topicCloudId;
    const bool team = key.isTeam();
    const bool history = key.choice == topics::SessionTopicScopeKey::Choice::history;
    scope.usesTopicBackground = history;
    if (team) {
        if (SharedTopicController *shared = services.teamTopics.data())
            if (const std::optional<SharedTopic> listed = shared->topicById(topicCloudId))
                scope.topicName = topics::teamPromptText(listed->name, topics::TeamTextKind::name);
    } else if (const std::optional<Topic> own = listedOwnTopic(services.topics, topicId, topicCloudId)) {
        scope.topicName = own->name;
    }
    scope.stillCurrent = [store = services.store, topicList = services.topics, uid, topicId, topicCloudId, team, history] {
        if (signedInUid() != uid) return false;
        // Moved to another topic, or out of it, meanwhile: what was made for this one is dropped.
        const std::pair<QString, QString> now = currentTopicIds(store);
        if (!(!topicId.isEmpty() && now.first == topicId) && !(!topicCloudId.isEmpty() && now.second == topicCloudId)) return false;
        if (team) return true;
        // A topic the list does not hold reads as one that does not build on its sessions, as the
        // scope key reads it, so a topic gone from the list does not drop every later suggestion.
        const std::optional<Topic> own = listedOwnTopic(topicList, topicId, topicCloudId);
        return (own && own->useOtherSessions == true) == history;
    };
    scope.context = [source, cloudId, localId]() -> QCoro::Task<QString> {
        QCoro::Task<QString> reading = source->sessionTopicContext(cloudId, localId, topics::SessionContextPurpose::suggestions, [] {});
        co_return co_await std::move(reading);
    };
    co_return scope;
}

QCoro::Task<QString> preferredLanguageName(QPointer<UserRepository> users) {
    QString code = QStringLiteral("en");
    if (users) {
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        code = co_await std::move(reading);
    }
    const QString name = language_tables::englishName(code);
    co_return name.isEmpty() ? QStringLiteral("English") : name;
}

QString effectiveSessionType(const QPointer<SessionController> &session) {
    if (!session) throw std::runtime_error("SessionController not registered");
    if (session->currentSessionType() && !session->currentSessionType()->isEmpty()) return *session->currentSessionType();
    return QStringLiteral("business_meetings");
}

}  // namespace

QString failureDescriptionForKind(const QString &kind) {
    const AppLocalizations l = LocalizationManager::currentOrEnglish();
    QMap<QString, QString> texts = LlmErrorMessageResolver::pccDescriptions(l);
    texts.insert(QStringLiteral("local_worker_temporarily_unavailable"), l.localAiTemporarilyUnavailableError());
    texts.insert(QStringLiteral("local_capacity_evidence_unavailable"), l.localAiMemoryCouldNotBeDetermined());
    texts.insert(QStringLiteral("local_capacity_insufficient"), l.localAiModelNeedsMoreMemory());
    return LlmErrorMessageResolver::descriptionTextForKind(texts, kind, l.unexpectedError());
}

QCoro::Task<QString> sendThroughGateway(FeedbackModelRequest request) {
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    Request body;
    body.maxTokens = request.maxTokens;
    body.stream = false;
    for (const FeedbackMessage &m : request.messages) body.messages.push_back(Message{m.role, m.content});
    LlmRequestScopeArgs scope;
    scope.isCurrent = request.isCurrent;
    scope.invalidated = request.invalidated;
    QCoro::Task<QString> sending = gateway->sendRequestNoStream(request.intent, std::move(body), scope);
    co_return co_await std::move(sending);
}

FeedbackService::Environment feedbackServiceEnvironment(const SuggestionServices &services) {
    const QPointer<SessionController> session = services.session;
    const QPointer<SessionHistoryController> store = services.store;
    FeedbackService::Environment e;
    e.session = live_session_wiring::liveSession();
    e.isSessionStopping = [session] { return session && session->isStopping(); };
    e.currentRow = [store] { return currentRow(store); };
    e.watchCurrentRow = [store](QObject *context, std::function<void()> changed) {
        return store ? QObject::connect(store, &SessionHistoryController::currentSessionChanged, context, std::move(changed))
                     : QMetaObject::Connection();
    };
    e.engine = [session, engine = services.whisper]() -> std::optional<FeedbackEngineView> {
        // The host's streaming engines are not available on this platform: the session's engine is
        // the App's Whisper engine.
        if (!engine) return std::nullopt;
        FeedbackEngineView view;
        view.id = QStringLiteral("whisper#") + QString::number(session ? session->speechEngineBindingGeneration() : 0);
        view.fullText = engine->transcriptOutput();
        view.temporaryText = engine->transcriptParts().temp;
        return view;
    };
    e.sessionSeconds = [session] {
        return session ? double(session->elapsedWithoutPauses().count()) / 1000.0 : 0.0;
    };
    e.sessionType = [session] { return effectiveSessionType(session); };
    e.customSessionType = [session]() -> std::optional<CustomSessionTypeSnapshot> {
        return session ? session->currentCustomSessionTypeSnapshot() : std::nullopt;
    };
    e.userDisplayName = [] {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    };
    e.preferredLanguageName = [users = services.users] { return preferredLanguageName(users); };
    e.transcriptLanguageName = [speechProviders = services.speechProviders,
                                userProfile = services.users]() -> QCoro::Task<std::optional<QString>> {
        const QPointer<STTProviderManager> stt = speechProviders;
        QPointer<UserRepository> users = userProfile;
        if (stt && stt->selectedProviderAutoDetectsLanguage()) co_return std::nullopt;
        QString code = QStringLiteral("en");
        if (users) {
            QCoro::Task<QString> reading = users->getCurrentUserMeetingLanguage();
            code = co_await std::move(reading);
        }
        const QString name = language_tables::englishName(code);
        co_return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    e.provider = [] { return Settings::instance().llmAPI(); };
    e.remoteInt = [](const QString &key) { return RemoteConfigService::instance().getInt(key); };
    e.send = sendThroughGateway;
    e.errorKind = [](const std::exception_ptr &error) { return LlmErrorMessageResolver::kindFor(error); };
    e.errorCode = [](const std::exception_ptr &error) -> std::optional<QString> {
        try {
            std::rethrow_exception(error);
        } catch (const LLMException &llm) {
            return llm.code();
        } catch (...) {
            return std::nullopt;
        }
    };
    e.failureDescription = failureDescriptionForKind;
    e.failureTitle = [] { return LocalizationManager::currentOrEnglish().error(); };
    e.hasScreen = [] { return !QGuiApplication::topLevelWindows().isEmpty(); };
    e.showErrorToast = [](const QString &title, const QString &description) {
        ToastService::showError(title, ToastService::described(description));
    };
    e.withShownHistory = [](std::function<QCoro::Task<void>(std::optional<FeedbackReferenceHistory>)> action) {
        return attachments::withReferenceScope([action = std::move(action)](std::optional<ReferenceShownHistory> history) {
            std::optional<FeedbackReferenceHistory> view;
            if (history) view = FeedbackReferenceHistory{history->prompt, history->isCurrent, history->invalidated, history->retainSources};
            return action(std::move(view));
        });
    };
    e.transcriptContext = [](const QString &transcript, const std::optional<QVariantMap> &) {
        const TranscriptContext context = meeting_ai::liveTranscriptContext(transcript);
        return FeedbackTranscriptContext{context.text, context.isSummarized, context.originalLength};
    };
    e.maintainSummary = [] { meeting_ai::maintainTranscriptSummary(); };
    e.chatItems = [chat = services.liveChat] {
        std::vector<FeedbackChatItem> items;
        if (!chat) return items;
        for (const ChatItemPtr &item : chat->conversationHistory())
            items.push_back(FeedbackChatItem{item->question.value_or(QString()), item->answer, item->isWelcomeMessage});
        return items;
    };
    e.addSuggestion = [liveChat = services.liveChat](QString message, QStringList followups,
                                                     std::optional<QString> shortText) -> QCoro::Task<QString> {
        QPointer<ConversationHistoryController> chat = liveChat;
        if (!chat) throw std::runtime_error("ConversationHistoryController not registered");
        QCoro::Task<QString> adding = chat->addSystemMessageStreaming(message, followups, shortText);
        co_return co_await std::move(adding);
    };
    e.analyticsSessionId = [session]() -> std::optional<QString> {
        return session ? session->analyticsSessionId() : std::nullopt;
    };
    e.logSuggestionShown = [analytics = services.analytics](const QString &analyticsId, const QString &bucket) {
        if (analytics)
            fireAndForget(analytics->logLiveSuggestionShown(analyticsId, bucket), QStringLiteral("live_suggestion_shown failed"),
                          FailureLogLevel::Warning);
    };
    e.createSuggestionEvent = [webhookEvents = services.webhookEvents](FeedbackSuggestionEvent event) -> QCoro::Task<void> {
        QPointer<WebhookEventService> webhooks = webhookEvents;
        if (!webhooks) co_return;
        QCoro::Task<void> creating = webhooks->createSuggestionEvent(event.localSessionId, event.message, event.cloudSessionId,
                                                                     event.sessionType, event.suggestionId);
        co_await std::move(creating);
    };
    e.threshold = [] {
        const FeedbackController *feedback = suggestionSettings();
        return feedback ? feedback->feedbackFrequency() : FeedbackController::kDefaultFrequency;
    };
    e.notificationsEnabled = [] {
        const FeedbackController *feedback = suggestionSettings();
        return feedback && feedback->notificationsEnabled();
    };
    e.sendNotification = [](QString message) -> QCoro::Task<void> {
        QPointer<NotificationService> notifications = alerts();
        if (!notifications) throw std::runtime_error("NotificationService not registered");
        QCoro::Task<void> sending = notifications->sendFeedbackNotification(message);
        co_await std::move(sending);
    };
    e.waitForAttachments = [](QString cloudId) -> QCoro::Task<void> {
        QCoro::Task<void> waiting = attachments::waitForLiveSession(cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId));
        co_await std::move(waiting);
    };
    e.resolveTopicScope = [services](std::optional<QVariantMap> row) -> QCoro::Task<FeedbackTopicScope> {
        QCoro::Task<FeedbackTopicScope> resolving = liveTopicScope(services, std::move(row));
        co_return co_await std::move(resolving);
    };
    e.vocabularyBlock = [] {
        return vocabularyContextPrompt(
            QStringLiteral("correctly spelled and recognized when analyzing the transcript"));
    };
    e.notesBlock = [] { return session_notes_wiring::liveFeedbackNotesSegment(); };
    e.photosBlock = [](QString cloudId, int budget, attachments::ShownPassagesRecorder record) {
        return attachments::sessionPhotosPromptForSession(std::move(record), std::move(cloudId), budget);
    };
    e.companyContext = [](QString recentTalk, QString sessionType, int budget) {
        return attachments::companyPromptForSession(QStringLiteral("suggestions"), std::move(recentTalk), budget, true, std::move(sessionType));
    };
    e.documentsBlock = [session](QString cloudId, QString recentTalk, QString sessionType, int budget,
                          attachments::ShownPassagesRecorder record) -> QCoro::Task<QString> {
        // The session's own files, its saved context's and its topic's.
        std::optional<QString> contextId;
        if (session && session->currentSessionContextSnapshot()) contextId = session->currentSessionContextSnapshot()->referenceContextId();
        std::optional<QString> topicParentId;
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
    };
    return e;
}

FeedbackController::Environment feedbackControllerEnvironment(const SuggestionTimerServices &services) {
    FeedbackController::Environment e;
    e.session = live_session_wiring::liveSession();
    e.isSessionResuming = [session = services.session] { return session && session->isResuming(); };
    e.capture = [audio = services.audio] {
        if (!audio) throw std::runtime_error("AudioManager not registered");
        FeedbackController::CaptureView view;
        view.running = audio->audioState() == AudioManager::AudioState::running;
        view.stateName = AudioManager::stateText(audio->audioState());
        view.capturingAudio = audio->isCapturingActualAudio();
        return view;
    };
    e.speechEngineRunning = [engine = services.whisper] {
        return engine && engine->engineState() == SpeechEngineState::running;
    };
    e.cloudStt = [stt = services.speechProviders] {
        FeedbackController::CloudSttView view;
        if (!stt) return view;
        if (!stt->selectedProviderId().isEmpty()) view.provider = stt->selectedProviderId();
        view.isLocal = STTProviderRegistry::isLocalProvider(stt->selectedProviderId());
        view.connected = stt->isConnected();
        view.transcribing = stt->isTranscribing();
        return view;
    };
    e.analyze = [suggestions = services.suggestions]() -> QCoro::Task<bool> {
        QPointer<FeedbackService> service = suggestions;
        if (!service) co_return false;
        QCoro::Task<bool> cycle = service->analyzeFeedbackOpportunity();
        co_return co_await std::move(cycle);
    };
    e.configuredIntervalSeconds = [] { return RemoteConfigService::instance().getInt(QStringLiteral("feedbackIntervalSeconds")); };
    e.findNotifications = []() -> std::shared_ptr<FeedbackAlertPermissions> {
        QPointer<NotificationService> service = alerts();
        if (!service) return nullptr;
        auto alerts = std::make_shared<FeedbackAlertPermissions>();
        alerts->check = [service]() -> QCoro::Task<bool> {
            if (!service) co_return false;
            co_return co_await service->checkPermissions();
        };
        alerts->request = [service]() -> QCoro::Task<void> {
            if (!service) co_return;
            co_await service->requestPermissions();
        };
        return alerts;
    };
    e.referenceStop = [referenceAnswers = services.referenceAnswers]() -> std::function<QCoro::Task<void>()> {
        if (!referenceAnswers) return {};
        return [referenceAnswers]() -> QCoro::Task<void> {
            QPointer<ReferenceAnswerService> reference = referenceAnswers;
            if (!reference) co_return;
            QCoro::Task<void> stopping = reference->stop();
            co_await std::move(stopping);
        };
    };
    e.referenceTriggers.push_back([processing = services.aiProcessing](QObject *context, std::function<void()> changed) {
        return processing ? QObject::connect(processing, &AiProcessingController::changed, context, std::move(changed))
                          : QMetaObject::Connection();
    });
    e.referenceTriggers.push_back([](QObject *context, std::function<void()> changed) {
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        return app ? QObject::connect(app, &QGuiApplication::applicationStateChanged, context, [changed](Qt::ApplicationState) { changed(); })
                   : QMetaObject::Connection();
    });
    return e;
}

void startLiveChatPerSession(SessionController *session, ConversationHistoryController *liveChat, ActiveSessionController *active) {
    if (!session) return;
    auto lastSession = std::make_shared<std::optional<QString>>();
    QObject::connect(session, &SessionController::stateChanged, session,
                     [lastSession, controller = session, liveChat = QPointer<ConversationHistoryController>(liveChat),
                      activeSessions = QPointer<ActiveSessionController>(active)] {
        if (!controller->isActive()) return;
        const std::optional<QString> current = controller->currentSessionId();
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
                const std::optional<QString> cloudId = activeSessions ? activeSessions->activeSessionId() : std::nullopt;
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
        bool isOn() const override { return feedback_ && feedback_->isEnabled(); }
        void turnOff() override {
            if (feedback_) feedback_->setFeedbackFrequency(0);
        }

    private:
        QPointer<FeedbackController> feedback_;
    };
    return std::make_shared<AppSuggestions>(suggestions);
}

void connectSuggestionMenu(NotificationService *notifications, FeedbackController *suggestions) {
    if (!notifications) return;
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
