#pragma once

// The App's side of the recordings feature: the session history store as its session audio store,
// and the iCloud audio copies' sources (the account's flag, the cloud database, the paths).
#include "features/recordings/icloud_audio_sync_service.h"
#include "features/recordings/session_audio_store_port.h"

#include <QPointer>

#include <memory>

class SessionHistoryController;

namespace recordings_wiring {

// The session history store as the recordings feature's store; once the store is gone it is not
// present, and a picked file is stored nowhere.
class AppSessionAudioStore final : public recordings::SessionAudioStore {
public:
    explicit AppSessionAudioStore(SessionHistoryController &history);
    bool present() const { return !history_.isNull(); }

    QCoro::Task<std::optional<QString>> attachAudioForSession(qint64 localId, QString sourcePath) override;
    QCoro::Task<std::vector<SessionMap>> getSessionsNeedingICloudUpload(QString uid) override;
    QCoro::Task<void> markICloudUploadComplete(QString firestoreId, QString icloudKey) override;
    QCoro::Task<void> updateSessionByFirestoreId(QString firestoreId, QString audioFilePath) override;

private:
    SessionHistoryController &history();
    QPointer<SessionHistoryController> history_;
};

// The App's iCloud audio sources; their session rows are `store`'s while it is present.
std::shared_ptr<ICloudAudioSyncService::Sources> icloudAudioSources(std::shared_ptr<AppSessionAudioStore> store);

// Installs the App's session audio store over `history` and the App's iCloud audio sources.
void installSessionAudio(SessionHistoryController &history);

}  // namespace recordings_wiring
