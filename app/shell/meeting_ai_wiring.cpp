#include "shell/meeting_ai_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/session_notes_wiring.h"

#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/history/session_history_controller.h"
#include "shell/chat_wiring.h"
#include "features/chat/ports.h"
#include "features/attachments/ports.h"
#include "shell/dashboard_controller.h"
#include "shell/topic_suggestion_wiring.h"
#include "shell/topics_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>

#include <stdexcept>

MeetingSummaryService::Environment meetingSummaryEnvironment(MeetingAiServices services) {
    MeetingSummaryService::Environment env;
    env.calendar = std::make_shared<calendar::StoredCalendarPrompt>();
    // The recap offers the user's topics and maps the model's pick back to one; the session's topic
    // context and files come from the topic context behind it.
    env.topics = suggestionArtifactTopics(appSessionTopicContext());
    env.chat = session_chat::appChatHistorySource(chat_wiring::chatHistory());
    // The session's files reach the recap as its reference documents.
    env.context = attachments::appSessionPromptContext(session_notes_wiring::notesJsonReader());
    env.userDisplayName = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    };
    env.vocabularyPrompt = [] {
        return vocabularyContextPrompt(QStringLiteral("correctly spelled and recognized in the summary"));
    };
    env.currentSessionTypeId = [dashboardHeld = services.dashboard]() -> QString {
        const DashboardController *dashboard = dashboardHeld;
        return dashboard ? dashboard->currentMeetingType().meetingType : QString();
    };
    env.updateSession = [storeHeld = services.history](qint64 sessionId, std::optional<QString> title, QString recap) -> QCoro::Task<void> {
        QPointer<SessionHistoryController> store = storeHeld;
        if (!store) throw std::runtime_error("SessionHistoryController is not registered");
        SessionHistoryController::SessionUpdate update;
        update.title = std::move(title);
        update.recap = std::move(recap);
        update.rethrowOnError = true;  // a failed save reaches the caller
        QCoro::Task<void> writing = store->updateSession(QVariant::fromValue(sessionId), std::move(update));
        co_await std::move(writing);
    };
    return env;
}
