#include "shell/meeting_ai_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/session_notes_wiring.h"

#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/history/session_history_controller.h"
#include "shell/chat_wiring.h"
#include "features/chat/ports.h"
#include "features/attachments/ports.h"
#include "features/assistant/ports.h"
#include "features/meeting_ai/post_session_prompt_cache_key.h"
#include "shell/dashboard_controller.h"
#include "shell/topic_suggestion_wiring.h"
#include "shell/topics_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>

#include <stdexcept>

namespace {

// The App's neighbours of the recap: the signed-in account, the custom vocabulary, the catalogue's
// headings and the services start-up made, each answering none once gone.
class AppMeetingSummaryNeighbours final : public MeetingSummaryNeighbours {
public:
    explicit AppMeetingSummaryNeighbours(MeetingAiServices services) : services_(std::move(services)) {}

    std::optional<QString> signedInUid() override { return assistant::gatewaySignedInUid(); }
    QString userDisplayName() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    }
    QString vocabularyPrompt() override { return vocabularyContextPrompt(QStringLiteral("correctly spelled and recognized in the summary")); }
    QString currentSessionTypeId() override {
        const DashboardController *dashboard = services_.dashboard;
        return dashboard ? dashboard->currentMeetingType().meetingType : QString();
    }
    std::optional<QString> promptCacheKey(const std::optional<QString> &cloudId, const std::optional<QString> &localId) override {
        return postSessionPromptCacheKey(cloudId, localId);
    }
    std::optional<QMap<QString, QString>> headingsForLanguage(const QString &languageCode) override {
        return meeting_ai::recapHeadingsFromCatalogue(languageCode);
    }
    QCoro::Task<void> updateSession(qint64 sessionId, std::optional<QString> title, QString recap) override {
        QPointer<SessionHistoryController> store = services_.history;
        if (!store) throw std::runtime_error("SessionHistoryController is not registered");
        SessionHistoryController::SessionUpdate update;
        update.title = std::move(title);
        update.recap = std::move(recap);
        update.rethrowOnError = true;  // a failed save reaches the caller
        QCoro::Task<void> writing = store->updateSession(QVariant::fromValue(sessionId), std::move(update));
        co_await std::move(writing);
    }

private:
    MeetingAiServices services_;
};

}  // namespace

MeetingSummaryService::Environment meetingSummaryEnvironment(MeetingAiServices services) {
    MeetingSummaryService::Environment env;
    env.calendar = std::make_shared<calendar::StoredCalendarPrompt>();
    // The recap offers the user's topics and maps the model's pick back to one; the session's topic
    // context and files come from the topic context behind it.
    env.topics = suggestionArtifactTopics(appSessionTopicContext());
    env.chat = session_chat::appChatHistorySource(chat_wiring::chatHistory());
    // The session's files reach the recap as its reference documents.
    env.context = attachments::appSessionPromptContext(session_notes_wiring::notesJsonReader());
    env.neighbours = std::make_shared<AppMeetingSummaryNeighbours>(std::move(services));
    return env;
}
