/*
 * Connects highlight capture to the App's services, which are read through one shared holder of
 * weak pointers. The capture source looks in that holder on each call, so a service that start-up
 * names late is picked up without rebuilding anything. Its analysis service calls back into
 * highlightAnalysisContext over the same holder to collect what the prompt needs. An absent
 * service turns into an empty, false or default answer, or a skipped step, rather than an error.
 */
#include "shell/highlight_capture_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/accounts/user_repository.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/session_controller.h"
#include "core/ai/llm_exception.h"
#include "features/meeting_ai/highlight_analysis_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/speech/engines/whisper_engine.h"
#include "runtime/task_helpers.h"
#include "shell/dashboard_controller.h"
#include "shell/live_session_wiring.h"
#include "shell/topics_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <memory>
#include <stdexcept>

namespace {

// Reads the app on each call and keeps no copy, so a change of account shows at the next call.
// Without a Firebase app the uid is empty.
QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

QString signedInDisplayName() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    if (!app) return QString();
    const auto user = app->auth().currentUser();
    return user ? user->displayName : QString();
}

// The live session's type name: the session's own type (else the dashboard's selected one) in the
// dashboard's list, else the dashboard's current type, else the default type's name.
QString sessionTypeName(const HighlightCaptureServices &services) {
    DashboardController *dashboard = services.dashboard.data();
    QString typeId;
    if (SessionController *session = services.session.data(); session && session->currentSessionType())
        typeId = *session->currentSessionType();
    // An unset session type and an empty one are treated alike: both fall through to the
    // dashboard's selection.
    if (typeId.isEmpty() && dashboard) typeId = dashboard->selectedMeetingType().meetingType;
    // The default id goes through the list lookup below like any other, so the dashboard's name
    // for it wins over the literal at the end.
    if (typeId.isEmpty()) typeId = QString::fromLatin1(SessionController::kDefaultSessionType);
    if (dashboard) {
        for (const MeetingType &type : dashboard->meetingTypes())
            if (type.meetingType == typeId) return type.meetingTypeName;
        // Reached when the id is not in the list. For example, if the session's type "x" is not
        // listed and the current type is named "Interview", the result is "Interview", although
        // the ids differ.
        if (!dashboard->currentMeetingType().meetingType.isEmpty()) return dashboard->currentMeetingType().meetingTypeName;
    }
    // Names come only from the dashboard, so without one even a session that has its own type ends
    // here.
    return QStringLiteral("Business Meeting");
}

}  // namespace

// The holder is taken by value so that the coroutine keeps it alive while suspended. Everything up
// to the topic reading is collected before the first wait, so those values describe the session as
// it was when the analysis was asked for.
QCoro::Task<HighlightAnalysisContext> highlightAnalysisContext(std::shared_ptr<const HighlightCaptureServices> services,
                                                               std::optional<QString> sessionFirestoreId, QString sessionId) {
    HighlightAnalysisContext context;
    context.sessionTypeName = sessionTypeName(*services);
    context.vocabularyBlock =
        vocabularyContextPrompt(QStringLiteral("correctly spelled and recognized when analyzing the highlight"));
    // The live session's calendar invite and the context the user gave it.
    const std::shared_ptr<LiveSessionPort> live = live_session_wiring::liveSession();
    context.calendarBlock = live->calendarBlock();
    context.userContextBlock = live->userContextBlock();
    context.displayName = signedInDisplayName();
    QCoro::Task<QString> topicReading = topics::loadUserAuthoredForSession(appUserAuthoredTopicSources(), std::move(sessionFirestoreId),
                                                                           std::move(sessionId), std::nullopt, std::nullopt);
    context.topicContextBlock = co_await std::move(topicReading);
    // Checked after the topic wait, during which the repository may have been destroyed. In that
    // case languageCode keeps its default.
    if (QPointer<UserRepository> users = services->users) {
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        context.languageCode = co_await std::move(reading);
    }
    co_return context;
}

namespace {

// A capture over the App's services named in the holder; one not named, or gone, reads as absent.
class AppHighlightCaptureSources final : public HighlightCaptureSources {
public:
    // The callback captures a copy of services_ rather than this, so the analysis service does not
    // depend on this object's lifetime. The copy is made while analysis_ is being initialised, so
    // services_ must stay declared before it.
    AppHighlightCaptureSources(std::shared_ptr<const HighlightCaptureServices> services, std::shared_ptr<assistant::ModelRequests> models)
        : services_(std::move(services)),
          analysis_(std::make_shared<HighlightAnalysisService>(
              std::move(models), HighlightAnalysisService::Environment{[services = services_](std::optional<QString> sessionFirestoreId,
                                                                                             QString sessionId) {
                  return highlightAnalysisContext(services, std::move(sessionFirestoreId), std::move(sessionId));
              }})) {}

    bool isSessionActive() const override { return services_->session && services_->session->isActive(); }
    std::optional<Json> currentSession() const override {
        if (!services_->history) return std::nullopt;
        return services_->history->currentSession();
    }
    QString liveTranscript() const override { return services_->whisper ? services_->whisper->transcriptOutput() : QString(); }
    // The leading :: picks the file's free function. Without it the name would resolve to this
    // method, which would call itself without end.
    QString signedInUid() const override { return ::signedInUid(); }
    QCoro::Task<HighlightAnalysis> analyse(QString quote, QString transcript, std::optional<QString> sessionFirestoreId,
                                           QString sessionId) override {
        return analysis_->generateAnalysis(std::move(quote), std::move(transcript), std::move(sessionFirestoreId), std::move(sessionId));
    }
    bool isCancellation(const std::exception_ptr &error) const override { return LlmErrorMessageResolver::isCancellation(error); }
    QString failureDescription(const std::exception_ptr &error) const override { return highlightCaptureErrorDescription(error); }
    bool isCloudSyncEnabled() const override { return services_->cloudSync && services_->cloudSync->isCloudSyncEnabled(); }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId) override {
        QPointer<SessionHistoryController> history = services_->history;
        // With no history store there is nothing to decide eligibility, so the answer is no.
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(std::move(uid), localId, std::move(firestoreId));
        co_return co_await std::move(asking);
    }
    void logHighlightSaved(bool hasTopic, bool cloudSyncEnabled) override {
        // The save does not wait for analytics, and a failure is only logged as a warning.
        if (ProductAnalyticsService *analytics = services_->analytics.data())
            fireAndForget(analytics->logHighlightSaved(hasTopic, cloudSyncEnabled), QStringLiteral("Highlight analytics failed"),
                          FailureLogLevel::Warning);
    }
    // Awaited, unlike the analytics call, so an exception from the webhook service reaches the
    // caller. Without that service the task completes normally, and the caller cannot tell a
    // skipped event from a created one.
    QCoro::Task<void> createHighlightEvent(Json row) override {
        QPointer<WebhookEventService> webhooks = services_->webhooks;
        if (!webhooks) co_return;
        QCoro::Task<void> creating = webhooks->createHighlightEvent(std::move(row));
        co_await std::move(creating);
    }

private:
    std::shared_ptr<const HighlightCaptureServices> services_;
    std::shared_ptr<HighlightAnalysisService> analysis_;
};

}  // namespace

std::shared_ptr<HighlightCaptureSources> highlightCaptureSources(std::shared_ptr<const HighlightCaptureServices> services,
                                                                 std::shared_ptr<assistant::ModelRequests> models) {
    // The methods dereference the holder without testing it, so a null one is refused here, at
    // wiring time. Null pointers inside the holder are fine.
    if (!services) throw std::invalid_argument("highlightCaptureSources needs the App's services");
    return std::make_shared<AppHighlightCaptureSources>(std::move(services), std::move(models));
}
