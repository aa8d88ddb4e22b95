/*
 * Builds the service set a live session controller runs with, and supplies the work that follows a
 * session. The builder at the end takes the app's base services, adds a transcript source over the
 * account database, then wraps the follow-ups already registered there in a new object that
 * forwards two calls to them and answers the others itself. That object reaches account, webhook,
 * mail and chat services through guarded pointers, so a service that has gone away turns into a
 * skipped step or a default answer. Follow-ups with a result are coroutines the caller awaits,
 * while webhook events and analytics reports are started and left to run.
 */
#include "shell/session_controller_wiring.h"

#include "features/accounts/account_settings_controller.h"
#include "features/accounts/facebook_attribution_service.h"
#include "features/recordings/icloud_audio_sync_service.h"
#include "core/config/settings.h"
#include "features/live_session/session_controller.h"
#include "features/history/session_history_controller.h"
#include "features/chat/chat_history_repository.h"
#include "features/chat/conversation_history_controller.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/topics/topic_overview_service.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/task_helpers.h"
#include "features/cloud/firestore_service.h"
#include "features/speech/cloud/omi_transcript_source.h"
#include "runtime/logger.h"
#include "features/accounts/user_repository.h"
#include "features/periphery/product_analytics_service.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "shell/chat_wiring.h"
#include "shell/todo_export_wiring.h"
#include "shell/topic_suggestion_wiring.h"

#include <QPointer>

namespace {

// Returns an empty string when no Firebase app exists. Both account switches below treat empty as
// "nobody is signed in" and answer false without building a document path, which would otherwise
// be just "users/" with no id.
QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// The session reports of the product analytics.
class AppSessionAnalytics final : public live_session::SessionAnalytics {
public:
    explicit AppSessionAnalytics(ProductAnalyticsService *analytics) : analytics_(analytics) {}
    void sessionStarted(QString analyticsSessionId, QString sessionType, QString transcriptSource, bool hasTopic,
                        bool hasContext) override {
        ProductAnalyticsService *analytics = analytics_;
        if (!analytics) return;
        // The report runs detached from the session: the caller gets no result, and a failure ends
        // up in the log at warning level, so analytics trouble can't hold up or fail a session.
        fireAndForget(analytics->logRoziSessionStarted(analyticsSessionId, sessionType, transcriptSource, hasTopic, hasContext),
                      QStringLiteral("[SessionAnalytics] Session start report failed"), FailureLogLevel::Warning);
    }
    void sessionCompleted(QString analyticsSessionId, QString durationBucket, QString completionClass) override {
        ProductAnalyticsService *analytics = analytics_;
        if (!analytics) return;
        fireAndForget(analytics->logRoziSessionCompleted(analyticsSessionId, durationBucket, completionClass),
                      QStringLiteral("[SessionAnalytics] Session completion report failed"), FailureLogLevel::Warning);
    }

private:
    // Not owned. The pointer turns null when the service is destroyed, which is why both reports
    // test it on each call.
    QPointer<ProductAnalyticsService> analytics_;
};

// A finished session's topic gets a fresh overview before the session's webhook event. The
// overview never goes with the event as its insights: the session's topic scope, which decides
// whether it may, is not resolved in this build.
class AppTopicOverview final : public live_session::TopicOverview {
public:
    explicit AppTopicOverview(TopicOverviewService *overviews) : overviews_(overviews) {}
    QCoro::Task<std::optional<Topic>> regenerateAndCache(std::optional<QString> topicFirestoreId, std::optional<qint64> topicId) override {
        QPointer<TopicOverviewService> service = overviews_;
        if (!service) co_return std::nullopt;
        // The service is used to start the work and not touched after the await, since it may have
        // been destroyed by the time the coroutine resumes.
        QCoro::Task<std::optional<::Topic>> regenerating = service->regenerateAndCache(std::move(topicFirestoreId), topicId);
        const std::optional<::Topic> topic = co_await std::move(regenerating);
        if (!topic) co_return std::nullopt;
        // Plain `Topic` is the type this interface returns, `::Topic` the global one the service
        // yields, so the fields are copied across by position. A topic without a Firestore id gets
        // an empty string there, while the absence of a whole topic was already answered with
        // nullopt above.
        co_return Topic{topic->id, topic->firestoreId.value_or(QString()), topic->name, topic->cachedOverview};
    }
    QCoro::Task<bool> mayAttachInsights(std::optional<QString>, std::optional<qint64>, Topic) override { co_return false; }

private:
    QPointer<TopicOverviewService> overviews_;
};

// What follows a session in the App: the list and the plan as the App's ports give them,
// the rating and referral prompts, the account's recap and minutes switches and language, the live
// and stored chat, the topic's suggestion and overview, the webhooks, the mailer, the to-do export,
// the attribution milestone, the iCloud copy and the product analytics.
class AppFollowUps final : public live_session::FollowUps {
public:
    // `registered` is the follow-ups object this one takes the place of. It must not be null,
    // because the session list and plan calls go straight through to it without a test. `later`
    // must be set too, as the prompts dereference it.
    AppFollowUps(std::shared_ptr<live_session::FollowUps> registered, const SessionFollowUpSources &sources,
                 std::shared_ptr<const SessionLaterServices> later)
        : registered_(std::move(registered)),
          later_(std::move(later)),
          liveChat_(sources.liveChat),
          accountSettings_(sources.accountSettings),
          users_(sources.users),
          webhooks_(sources.webhooks),
          mailer_(sources.mailer),
          overview_(sources.topicOverviews),
          analytics_(sources.analytics),
          store_(sources.store) {}

    QCoro::Task<void> reloadSessionList() override { return registered_->reloadSessionList(); }
    QCoro::Task<void> consumePlannedSession(PlannedSessionSnapshot plan, QString currentUid, QString startUid) override {
        return registered_->consumePlannedSession(std::move(plan), std::move(currentUid), std::move(startUid));
    }
    void scheduleRatingPrompt() override {
        // The pointer is read from the shared struct at the time of the call, not copied in the
        // constructor. A rating service entered there after this object was built is therefore
        // still found, and until then the prompt is skipped.
        if (RatingRequestService *rating = later_->ratings) rating->scheduleAfterEngagement();
    }
    void scheduleReferralPrompt() override {
        if (ReferralPromptService *referral = later_->referrals) referral->scheduleAfterEngagement();
    }
    // The account's detailed-notes switch: the account document (10 s), else the last known value.
    QCoro::Task<bool> autoMinutesEnabled() override {
        const QString uid = signedInUid();
        if (uid.isEmpty()) co_return false;
        // Stays empty only if the read throws, and that is what separates "the account says off"
        // from "the account could not be read".
        std::optional<bool> answer;
        try {
            firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid);
            // The wait is bounded here because a last known value exists to fall back on. The
            // recap switch below has no such fallback.
            QCoro::Task<firebase::DocumentSnapshot> reading = withTimeout(ref.get(), std::chrono::seconds(10));
            const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
            const firebase::Value value = snapshot.exists() ? snapshot.data().value(QStringLiteral("autoMinutesEnabled")) : firebase::Value();
            // A successful read settles the answer even when the field is unusable: a document
            // holding the text "true" gives false, because the type is not Boolean, and the last
            // known value is not consulted.
            answer = value.type() == firebase::ValueType::Boolean && value.toBool();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[BackgroundChain] Could not read the detailed-notes switch; using the last known value"), e);
        }
        if (answer) co_return *answer;
        // Reached after a failed read. Without a settings controller to ask, the switch counts as
        // off.
        co_return accountSettings_ && accountSettings_->autoMinutesEnabled();
    }
    // The account's recap e-mail switch from the account document; any failure answers false
    // (the background chain limits the wait).
    QCoro::Task<bool> autoRecapEnabled() override {
        const QString uid = signedInUid();
        if (uid.isEmpty()) co_return false;
        try {
            firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid);
            QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
            const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
            const firebase::Value value = snapshot.exists() ? snapshot.data().value(QStringLiteral("autoRecapEnabled")) : firebase::Value();
            co_return value.type() == firebase::ValueType::Boolean && value.toBool();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[BackgroundChain] Could not read the recap e-mail switch"), e);
        }
        co_return false;
    }
    // Recaps and minutes are written in the user's app language.
    QCoro::Task<QString> userLanguage() override {
        QPointer<UserRepository> users = users_;
        // English stands in only when the repository is gone. Whatever code the repository returns
        // is passed on unchanged.
        if (!users) co_return QStringLiteral("en");
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        QString code = co_await std::move(reading);
        co_return code;
    }
    // The live chat's exchanges and suggestions, oldest first, for what runs after the session.
    nlohmann::ordered_json liveStructuredConversations() override {
        // Created as an array from the start, so a missing live chat or an empty history gives []
        // and not a JSON null.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        if (!liveChat_) return list;
        for (const QVariant &entry : liveChat_->getConversationHistoryStructured()) {
            const QVariantMap map = entry.toMap();
            // The double braces matter: the inner pair becomes a key and its value, making the
            // item an object such as {"type": "x"}. The ordered type then keeps the keys in the
            // order they are added: type, question, answer, timestamp.
            nlohmann::ordered_json item{{"type", map.value(QStringLiteral("type")).toString().toStdString()}};
            const QVariant question = map.value(QStringLiteral("question"));
            // An entry without a question keeps the key with a JSON null, so readers can tell "no
            // question" from an empty one. The timestamp is handled the same way, but a missing
            // answer becomes an empty string.
            item["question"] = question.isNull() ? nlohmann::ordered_json() : nlohmann::ordered_json(question.toString().toStdString());
            item["answer"] = map.value(QStringLiteral("answer")).toString().toStdString();
            const QVariant timestamp = map.value(QStringLiteral("timestamp"));
            item["timestamp"] = timestamp.isNull() ? nlohmann::ordered_json() : nlohmann::ordered_json(timestamp.toLongLong());
            list.push_back(std::move(item));
        }
        return list;
    }
    // A retry of a stored session reads the session's stored chat: as question and answer text for
    // its record, and as structured maps for what follows the recap.
    QCoro::Task<QString> chatHistoryAsQa(std::optional<QString> firestoreId, std::optional<qint64> localId) override {
        // The local copy shares ownership, so the repository outlives the await even if this
        // object is destroyed meanwhile.
        std::shared_ptr<ChatHistoryRepository> chat = storedChat_;
        QCoro::Task<std::optional<QString>> reading = chat->getHistoryAsQaString(std::move(firestoreId), localId);
        const std::optional<QString> text = co_await std::move(reading);
        co_return text.value_or(QString());
    }
    QCoro::Task<nlohmann::ordered_json> structuredChatHistory(std::optional<QString> firestoreId, std::optional<qint64> localId) override {
        std::shared_ptr<ChatHistoryRepository> chat = storedChat_;
        QCoro::Task<std::vector<nlohmann::ordered_json>> reading = chat->getStructuredHistory(std::move(firestoreId), localId);
        const std::vector<nlohmann::ordered_json> items = co_await std::move(reading);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const nlohmann::ordered_json &item : items) list.push_back(item);
        co_return list;
    }
    live_session::TopicSuggestions *topicSuggestions() override { return appTopicSuggestions(); }
    // The returned pointer refers to a member, so it is valid only as long as this object lives
    // and the caller must not delete it. The same holds for analytics().
    live_session::TopicOverview *topicOverview() override { return &overview_; }
    // The session's webhook events, queued in the background while the caller goes on.
    void createSessionStartedEvent(nlohmann::ordered_json session) override {
        QPointer<WebhookEventService> webhooks = webhooks_;
        if (!webhooks) return;
        fireAndForget(webhooks->createSessionStartedEvent(std::move(session)), QStringLiteral("Error creating session.created webhook event"));
    }
    void createSessionEndedEvent(nlohmann::ordered_json session, std::optional<nlohmann::ordered_json> topicData) override {
        QPointer<WebhookEventService> webhooks = webhooks_;
        if (!webhooks) return;
        fireAndForget(webhooks->createSessionEndedEvent(std::move(session), std::move(topicData)),
                      QStringLiteral("Error creating session.ended webhook event"));
    }
    // The recap e-mail through the cloud mailer.
    bool sendsRecapEmails() const override { return true; }
    QCoro::Task<live_session::RecapEmailOutcome> sendRecapEmail(nlohmann::ordered_json payload) override {
        QPointer<MailerSendService> mailer = mailer_;
        // A missing mailer is reported as an unsent mail with a reason, in the same form as a mail
        // the service itself skipped, so the caller has one case to handle and no exception.
        if (!mailer) co_return live_session::RecapEmailOutcome{false, QStringLiteral("The mailer is not available.")};
        QCoro::Task<MailerSendService::RecapSendOutcome> sending = mailer->sendRecapEmail(std::move(payload));
        const MailerSendService::RecapSendOutcome outcome = co_await std::move(sending);
        co_return live_session::RecapEmailOutcome{outcome.sent, outcome.skippedReason};
    }
    bool autoExportTodos() const override { return settings().autoExportTodos(); }
    // The pipeline's own export service, for this one call.
    QCoro::Task<live_session::TodoExportCounts> exportTodos(nlohmann::ordered_json todos, qint64 sessionId, QString firestoreId,
                                                           QString uid) override {
        // The service is a local of the coroutine, which keeps it alive across the await until the
        // export has finished. Its neighbours are built from the pointers as they stand at this
        // call.
        TodoExportService service(todoExportNeighbours(store_, webhooks_));
        QCoro::Task<TodoExportService::Result> exporting =
            service.exportSelectedTodos(std::move(todos), sessionId, std::move(firestoreId), std::move(uid));
        const TodoExportService::Result result = co_await std::move(exporting);
        // Only the sizes go back: three exported to-dos and one failed give {3, 1}. The int casts
        // are required, since brace initialisation rejects a narrowing conversion from a container
        // size.
        co_return live_session::TodoExportCounts{int(result.success.size()), int(result.failure.size())};
    }
    // Nothing is caught here, so an exception from the milestone report reaches whoever awaits
    // this task.
    QCoro::Task<void> sessionMilestone(int completedCount, std::optional<QString> sessionType) override {
        QCoro::Task<void> logging = FacebookAttributionService::logSessionMilestone(completedCount, std::move(sessionType));
        co_await std::move(logging);
    }
    bool icloudAudioSyncEnabled() const override { return ICloudAudioSyncService::isEnabled(); }
    QCoro::Task<bool> uploadSessionAudio(QString firestoreId, QString path) override {
        QCoro::Task<bool> uploading = ICloudAudioSyncService::uploadSessionAudio(std::move(firestoreId), std::move(path));
        co_return co_await std::move(uploading);
    }
    live_session::SessionAnalytics *analytics() override { return &analytics_; }

private:
    std::shared_ptr<live_session::FollowUps> registered_;
    std::shared_ptr<const SessionLaterServices> later_;
    // Fetched once, when this object is built, and held by shared ownership, unlike the guarded
    // pointers below, which can turn null at any time.
    std::shared_ptr<ChatHistoryRepository> storedChat_ = chat_wiring::chatHistory();
    QPointer<ConversationHistoryController> liveChat_;
    QPointer<AccountSettingsController> accountSettings_;
    QPointer<UserRepository> users_;
    QPointer<WebhookEventService> webhooks_;
    QPointer<MailerSendService> mailer_;
    AppTopicOverview overview_;
    AppSessionAnalytics analytics_;
    QPointer<SessionHistoryController> store_;
};

}  // namespace

live_session::Services sessionControllerServices(std::shared_ptr<AccountDatabase> accountDatabase, const SessionFollowUpSources &sources,
                                                 const SessionNeighbourServices &neighbours,
                                                 std::shared_ptr<const SessionLaterServices> later) {
    // `later` is passed as a copy because it is needed again for the follow-ups at the end.
    live_session::Services services = sessionControllerAppServices(neighbours, later);
    // Must come before the next line: the transcript source takes its own share of the database,
    // and the move that follows leaves `accountDatabase` empty.
    services.omiTranscripts = std::make_shared<OmiTranscriptSource>(accountDatabase);
    services.accountDatabase = std::move(accountDatabase);
    // The old follow-ups are moved into the new object before the result is assigned back to the
    // same field, so the earlier implementation lives on inside its replacement. This has to
    // follow the call that filled `services`, or there would be nothing to forward to.
    services.followUps = std::make_shared<AppFollowUps>(std::move(services.followUps), sources, std::move(later));
    return services;
}

