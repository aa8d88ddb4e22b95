#pragma once

// The session history store's cloud seams in the running App: the signed-in account and its
// regional database, the registered cloud-sync switch and the kept-back edits of cloud sync.
// SessionHistoryCloudAccess::appDefaults() puts them together.
#include "features/history/session_history_cloud_ports.h"

#include <QPointer>

#include <functional>

class AttachmentSync;
class CloudSyncController;
class HighlightController;
class SessionController;
class SessionHistoryController;
class SessionLiveActivityHandler;
class SpeakerIdentificationService;
class TopicController;

// The services the store's App wiring reaches (its cloud seams, ports, neighbours and the upload of
// earlier sessions) that start-up makes around the store: start-up names each here once it has made
// it. One not named yet, or gone, reads as that service's absence.
struct SessionHistoryServices {
    QPointer<CloudSyncController> cloudSync;
    QPointer<SessionHistoryController> store;
    QPointer<SessionController> session;
    QPointer<TopicController> topics;
    QPointer<HighlightController> highlights;
    QPointer<SpeakerIdentificationService> speakerNaming;
    QPointer<SessionLiveActivityHandler> liveActivities;  // only where live activities exist
    QPointer<AttachmentSync> attachmentSync;

    // The App's one set, which the wiring reads.
    static SessionHistoryServices &app();
};

// The store's kept-back edits, backed by the cloud feature's record of edits made while sync was off.
class SyncOffNotesEditsSeam final : public SessionHistoryKeptBackEdits {
public:
    // `localDatabase`: the store's database handle (null while it is not open), lent to `record` so
    // that a device-only session drops its entry.
    explicit SyncOffNotesEditsSeam(std::function<SQLite::Database *()> localDatabase) : localDatabase_(std::move(localDatabase)) { }

    QCoro::Task<void> record(firebase::Firestore *regionalDatabase, QString uid, QString cloudId, SyncOffSessionField field,
                             std::optional<QString> previousValue) override;
    QCoro::Task<void> recordTranscript(QString uid, QString cloudId, bool clear, std::optional<int> expectedEditCounter) override;
    std::set<SyncOffSessionField> pendingFields(const QString &uid, const QString &cloudId) const override;
    bool hasPendingTranscript(const QString &uid, const QString &cloudId) const override;
    QCoro::Task<QStringList> pendingTranscriptIds(QString uid) override;
    int transcriptEditCounter(const QString &uid, const QString &cloudId) const override;
    void bumpTranscriptEditCounter(const QString &uid, const QString &cloudId) override;
    QCoro::Task<void> upload(Upload request) override;

private:
    std::function<SQLite::Database *()> localDatabase_;
};
