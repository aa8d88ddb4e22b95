#include "shell/meeting_minutes_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/session_notes_wiring.h"
#include "shell/topics_wiring.h"

#include "features/attachments/ports.h"
#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/chat/ports.h"
#include "shell/chat_wiring.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/topics/ports.h"
#include "shell/dashboard_controller.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

SQLite::Database *sessionDatabase(SessionHistoryController *history) {
    return history && history->isDatabaseReady() ? &history->database() : nullptr;
}

}  // namespace

MeetingMinutesService::Environment meetingMinutesEnvironment(MeetingAiServices services) {
    MeetingMinutesService::Environment e;
    e.currentUid = &signedInUid;
    e.displayName = [] {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        const std::optional<firebase::UserInfo> user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    };
    e.currentSessionTypeId = [dashboardHeld = services.dashboard] {
        const DashboardController *dashboard = dashboardHeld;
        return dashboard ? dashboard->currentMeetingType().meetingType : QString();
    };
    e.vocabularyPrompt = [](const QString &description) { return vocabularyContextPrompt(description); };
    e.context = attachments::appSessionPromptContext(session_notes_wiring::notesJsonReader());
    e.chat = session_chat::appChatHistorySource(chat_wiring::chatHistory());
    e.calendar = std::make_shared<calendar::StoredCalendarPrompt>();
    e.topics = appSessionTopicContext();
    e.database = [storeHeld = services.history] { return sessionDatabase(storeHeld); };
    e.cloudSyncOn = [syncHeld = services.cloudSync] {
        const CloudSyncController *sync = syncHeld;
        return sync && sync->isCloudSyncEnabled();
    };
    e.mayUpload = [storeHeld = services.history](QString uid, std::optional<qint64> localId, QString firestoreId) -> QCoro::Task<bool> {
        QPointer<SessionHistoryController> history = storeHeld;
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(uid, localId, firestoreId);
        co_return co_await std::move(asking);
    };
    e.regionalDatabase = [](QString uid) -> firebase::Firestore * {
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    };
    e.recordPendingEdit = [storeHeld = services.history](firebase::Firestore *cloud, QString uid, QString firestoreId,
                                                          std::optional<QString> previous) {
        return SyncOffNotesEdits::record(cloud, uid, firestoreId, sessionDatabase(storeHeld), SyncOffSessionField::MeetingMinutes, previous);
    };
    return e;
}
