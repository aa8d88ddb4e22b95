#pragma once

// Copies of finished sessions' compressed recordings in the user's iCloud document container, and
// fetching them back on a Mac that has the session but not its audio. Only where the platform has
// an iCloud container (see PlatformGates::isICloudAudioSupported); elsewhere uploads answer false,
// downloads nothing and no session is marked as synced.

#include "features/recordings/session_audio_store_port.h"
#include "runtime/clock.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace firebase {
class Firestore;
}

// The platform's iCloud document container, addressed by paths relative to its root.
class ICloudContainer {
public:
    virtual ~ICloudContainer() = default;
    virtual QCoro::Task<void> upload(QString containerId, QString localPath, QString relativePath) = 0;
    // The file's bytes, fetched first when it is not on this machine; nothing when there are none.
    virtual QCoro::Task<std::optional<QByteArray>> readInPlaceBytes(QString containerId, QString relativePath) = 0;
};

class ICloudAudioSyncService {
public:
    using SessionMap = recordings::SessionAudioStore::SessionMap;

    // What the service reaches. The shell's composition installs the App's; until then (and after
    // resetSources) it reaches nothing: no platform, no copies.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual bool applePlatform() const = 0;
        // The account's iCloud audio flag; nothing when the account settings are not registered.
        virtual std::optional<bool> syncSetting() const = 0;
        // The container client; null where there is none.
        virtual ICloudContainer *container() const = 0;
        virtual QString containerId() const = 0;
        // The signed-in uid; empty when signed out.
        virtual QString signedInUid() const = 0;
        // The cloud database; null: the session document is not written.
        virtual firebase::Firestore *database() const = 0;
        // The session rows; null while there are none.
        virtual recordings::SessionAudioStore *store() const = 0;
        virtual std::optional<QString> audioStoragePath() const = 0;
    };
    // Null installs the sources that reach nothing.
    static void setSources(std::shared_ptr<Sources> sources);
    static void resetSources();

    // The wait before a failed read of a download is tried once more.
    static constexpr Clock::Duration kDownloadRetryDelay{2000};

    static bool isApplePlatform();
    static bool isEnabled();
    // "Documents/Audio/{firestoreId}.m4a".
    static QString cloudKeyForSession(const QString &firestoreId);

    static QCoro::Task<bool> uploadSessionAudio(QString firestoreId, QString localPath);
    static QCoro::Task<void> retryPendingUploads();
    static QCoro::Task<std::optional<QString>> downloadSessionAudio(QString firestoreId, QString cloudKey);

    // Whether a session map names an iCloud copy ("icloudAudioKey" or "icloud_audio_key" not blank).
    static bool isSessionAudioSyncedToICloud(const SessionMap &session);
    // "5.5 MB" from 1048576 bytes up, else whole "KB".
    static QString formattedSize(qint64 bytes);
};
