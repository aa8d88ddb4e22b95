#pragma once

// Copies of finished sessions' compressed recordings in the user's iCloud document container, and
// fetching them back on a Mac that has the session but not its audio. Only where the platform has
// an iCloud container (see PlatformGates::isICloudAudioSupported); elsewhere uploads answer false,
// downloads nothing and no session is marked as synced.

#include "features/recordings/session_audio_store_port.h"
#include "runtime/clock.h"

#include <QByteArray>
#include <QString>

#include <functional>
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
    // resetEnvironment) it reaches nothing: no platform, no copies.
    struct Environment {
        std::function<bool()> applePlatform;
        // The account's iCloud audio flag; nothing when the account settings are not registered.
        std::function<std::optional<bool>()> syncSetting;
        std::function<ICloudContainer *()> container;
        QString containerId;
        std::function<QString()> signedInUid;
        std::function<firebase::Firestore *()> database;
        // The session rows; null while there are none.
        std::function<recordings::SessionAudioStore *()> store;
        std::function<std::optional<QString>()> audioStoragePath;
        Clock::Duration downloadRetryDelay{2000};
    };
    static void setEnvironment(Environment environment);
    static void resetEnvironment();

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
