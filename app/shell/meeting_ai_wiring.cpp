#include "shell/meeting_ai_wiring.h"

#include "features/cloud/custom_vocabulary_controller.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

MeetingSummaryService::Environment meetingSummaryEnvironment() {
    MeetingSummaryService::Environment env;
    env.userDisplayName = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    };
    env.vocabularyPrompt = [] {
        return CustomVocabularyController::getVocabularyContextPrompt(QStringLiteral("correctly spelled and recognized in the summary"));
    };
    env.currentSessionTypeId = []() -> QString {
        auto *dashboard = registry().find<DashboardController>();
        return dashboard ? dashboard->currentMeetingType().meetingType : QString();
    };
    return env;
}
