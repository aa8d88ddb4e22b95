#pragma once

// What the recordings feature needs of the stored sessions: storing a picked audio file on a
// session, and the rows its iCloud copies are recorded on. The App's is the session history
// store's, handed in by the shell's composition once that store is up.
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace recordings {

class SessionAudioStore {
public:
    using SessionMap = nlohmann::ordered_json;
    virtual ~SessionAudioStore() = default;

    // Stores the file at `sourcePath` as the session's recording; the stored path, or nothing.
    virtual QCoro::Task<std::optional<QString>> attachAudioForSession(qint64 localId, QString sourcePath) = 0;
    // The user's sessions whose recording still waits for its iCloud copy.
    virtual QCoro::Task<std::vector<SessionMap>> getSessionsNeedingICloudUpload(QString uid) = 0;
    virtual QCoro::Task<void> markICloudUploadComplete(QString firestoreId, QString icloudKey) = 0;
    // A recording fetched from iCloud becomes the session's audio file.
    virtual QCoro::Task<void> updateSessionByFirestoreId(QString firestoreId, QString audioFilePath) = 0;
};

// The App's store, for the parts the QML engine creates without arguments; null until the shell
// installs it (and after it went).
SessionAudioStore *appSessionAudioStore();
// Installs the App's store; `store` outlives its use or is uninstalled with null first.
void useAppSessionAudioStore(SessionAudioStore *store);

}  // namespace recordings
