/*
 * Assembles the environment the detailed notes run in: prompt context, chat, calendar and topics
 * come from their own features, while account, database and upload questions go to one neighbours
 * object over the start-up services. That object looks up the signed-in account and the regional
 * app again at each call, so a change of account shows in the next answer. A missing app, user or
 * service is answered with an empty string, null or false.
 */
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
    // A store that exists but is not ready yet gives the same null as no store, so callers have a
    // single case to handle.
    return history && history->isDatabaseReady() ? &history->database() : nullptr;
}

// The App's neighbours of the detailed notes: the signed-in account and its regional database, and
// the services start-up made, each answering none once gone.
class AppMeetingMinutesNeighbours final : public MeetingMinutesNeighbours {
public:
    explicit AppMeetingMinutesNeighbours(MeetingAiServices services) : services_(std::move(services)) {}

    QString currentUid() override { return signedInUid(); }
    QString displayName() override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        const std::optional<firebase::UserInfo> user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    }
    QString currentSessionTypeId() override {
        const DashboardController *dashboard = services_.dashboard;
        return dashboard ? dashboard->currentMeetingType().meetingType : QString();
    }
    QString vocabularyPrompt(const QString &description) override { return vocabularyContextPrompt(description); }
    SQLite::Database *database() override { return sessionDatabase(services_.history); }
    bool cloudSyncOn() override {
        const CloudSyncController *sync = services_.cloudSync;
        return sync && sync->isCloudSyncEnabled();
    }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, QString firestoreId) override {
        // Without a history store nobody can judge the session's eligibility, so the answer is a
        // refusal. The arguments are taken by value because they have to outlive the caller's
        // expression while this coroutine is suspended.
        QPointer<SessionHistoryController> history = services_.history;
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(uid, localId, firestoreId);
        co_return co_await std::move(asking);
    }
    firebase::Firestore *regionalDatabase(QString uid) override {
        // The regional database belongs to the account it was initialised for. If it was set up
        // for account A and the notes ask for account B, they get null and not A's database. The
        // initialised check comes first, so the uid comparison and instance() are reached only
        // after it holds.
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            // A throw while fetching the instance becomes the same null as a uid mismatch, so
            // callers need no handler of their own.
            return nullptr;
        }
    }
    QCoro::Task<void> recordPendingEdit(firebase::Firestore *cloud, QString uid, QString firestoreId,
                                        std::optional<QString> previous) override {
        // The edit is recorded under the meeting-minutes field, with the local database as it
        // stands at this call, which is null while the store is not ready.
        return SyncOffNotesEdits::record(cloud, uid, firestoreId, sessionDatabase(services_.history), SyncOffSessionField::MeetingMinutes,
                                         previous);
    }

private:
    MeetingAiServices services_;
};

}  // namespace

MeetingMinutesService::Environment meetingMinutesEnvironment(MeetingAiServices services) {
    MeetingMinutesService::Environment e;
    e.context = attachments::appSessionPromptContext(session_notes_wiring::notesJsonReader());
    e.chat = session_chat::appChatHistorySource(chat_wiring::chatHistory());
    e.calendar = std::make_shared<calendar::StoredCalendarPrompt>();
    e.topics = appSessionTopicContext();
    e.neighbours = std::make_shared<AppMeetingMinutesNeighbours>(std::move(services));
    return e;
}
