/*
 * Moves a session's .m4a recording between this machine and the iCloud container through static
 * functions that reach the outside through one replaceable Sources object. An upload goes in three
 * steps, the container, then the Firestore session document, then the local row, and answers false
 * if one of them fails. A retry pass asks the store for pending sessions and sends them through
 * the same upload one by one. A download reads the bytes with one delayed second attempt, writes
 * them to disk and then tells the store the path. Each long operation holds its own reference to
 * the sources, so replacing them meanwhile does not pull them away.
 */
#include "features/recordings/icloud_audio_sync_service.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/firestore.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kTag = QStringLiteral("ICloudAudioSyncService: ");
using SessionMap = ICloudAudioSyncService::SessionMap;

// Before start-up installs the App's (and after a reset): no platform, no container, nobody
// signed in, no rows, no storage path.
class NoICloudAudioSources final : public ICloudAudioSyncService::Sources {
public:
    // This false alone already makes uploads answer false, downloads answer nothing and every
    // session count as not synced.
    bool applePlatform() const override { return false; }
    std::optional<bool> syncSetting() const override { return std::nullopt; }
    ICloudContainer *container() const override { return nullptr; }
    QString containerId() const override { return {}; }
    QString signedInUid() const override { return {}; }
    firebase::Firestore *database() const override { return nullptr; }
    recordings::SessionAudioStore *store() const override { return nullptr; }
    std::optional<QString> audioStoragePath() const override { return std::nullopt; }
};

// Holds the one shared sources pointer, created on first use. It starts with the sources that
// reach nothing and setSources() keeps it non-null, so callers use it without a null check.
std::shared_ptr<ICloudAudioSyncService::Sources> &sourcesSlot() {
    static std::shared_ptr<ICloudAudioSyncService::Sources> sources = std::make_shared<NoICloudAudioSources>();
    return sources;
}

// Reads a text field of a session. A missing key, a JSON null and a value that is not a string all
// give an empty string, so callers need one emptiness test only.
QString jsonText(const SessionMap &session, const char *key) {
    const auto it = session.find(key);
    if (it == session.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// An operation already waiting keeps the sources it started with; the new ones serve later calls.
void ICloudAudioSyncService::setSources(std::shared_ptr<Sources> sources) {
    sourcesSlot() = sources ? std::move(sources) : std::make_shared<NoICloudAudioSources>();
}
void ICloudAudioSyncService::resetSources() { setSources(nullptr); }

bool ICloudAudioSyncService::isApplePlatform() { return sourcesSlot()->applePlatform(); }

// Needs both the platform and the account flag. An unset flag counts as off, so nothing is
// uploaded before the account settings are registered.
bool ICloudAudioSyncService::isEnabled() {
    if (!isApplePlatform()) return false;
    const std::optional<bool> flag = sourcesSlot()->syncSetting();
    return flag.value_or(false);
}

// The key depends on the id alone, so a repeated upload of a session addresses the same file: id
// "abc" gives "Documents/Audio/abc.m4a".
QString ICloudAudioSyncService::cloudKeyForSession(const QString &firestoreId) {
    return QStringLiteral("Documents/Audio/") + firestoreId + QStringLiteral(".m4a");
}

// Answers true only after every step that applies has finished. Errors inside the steps are logged
// and turned into false, which lets retryPendingUploads() go on to the next session.
QCoro::Task<bool> ICloudAudioSyncService::uploadSessionAudio(QString firestoreId, QString localPath) {
    if (!isEnabled()) {
        logger().d(kTag + "upload skipped, sync not enabled");
        co_return false;
    }
    // Also refuses a directory, since isFile() is true for regular files only.
    if (!QFileInfo(localPath).isFile()) {
        logger().w(kTag + "local file does not exist: " + localPath);
        co_return false;
    }
    const std::shared_ptr<Sources> env = sourcesSlot();  // kept across the waits
    const QString key = cloudKeyForSession(firestoreId);
    try {
        ICloudContainer *container = env->container();
        // Thrown rather than returned, so that a missing container ends in the same log entry and
        // false as a failed upload.
        if (!container) throw std::runtime_error("no iCloud container on this machine");
        QCoro::Task<void> uploading = container->upload(env->containerId(), localPath, key);
        co_await std::move(uploading);
        // Read after the upload, so the document goes to whoever is signed in by then. With no uid
        // or no database this step is skipped, and the row below is still marked.
        const QString uid = env->signedInUid();
        firebase::Firestore *database = env->database();
        if (!uid.isEmpty() && database) {
            firebase::Map fields;
            fields.set(QStringLiteral("icloudAudioKey"), firebase::Value(key));
            fields.set(QStringLiteral("icloudAudioSizeBytes"), firebase::Value(qint64(QFileInfo(localPath).size())));
            fields.set(QStringLiteral("icloudAudioAvailable"), firebase::Value(true));
            firebase::DocumentReference ref = database->doc(QStringLiteral("users/") + uid + QStringLiteral("/sessions/") + firestoreId);
            // Merging writes these three fields and keeps the rest of the session document; a
            // plain set would replace the whole document.
            QCoro::Task<void> writing = ref.set(std::move(fields), firebase::SetOptions::mergeAll());
            co_await std::move(writing);
        }
        // Comes last, so a failed upload or document write leaves the row unmarked.
        if (recordings::SessionAudioStore *store = env->store()) {
            QCoro::Task<void> marking = store->markICloudUploadComplete(firestoreId, key);
            co_await std::move(marking);
        }
    } catch (...) {
        logger().e(kTag + "failed to upload " + firestoreId, LogError::fromCurrentException());
        co_return false;
    }
    logger().i(kTag + "uploaded " + firestoreId + " to iCloud");
    co_return true;
}

// Works through the pending sessions in sequence, each upload awaited before the next begins.
// uploadSessionAudio() checks isEnabled() again, so turning the setting off midway skips the
// remaining ones.
QCoro::Task<void> ICloudAudioSyncService::retryPendingUploads() {
    const std::shared_ptr<Sources> env = sourcesSlot();  // kept across the waits
    const QString uid = env->signedInUid();
    if (!isEnabled() || uid.isEmpty()) co_return;
    recordings::SessionAudioStore *store = env->store();
    if (!store) {
        logger().w(kTag + "SessionHistoryController not registered, skipping retry");
        co_return;
    }
    QCoro::Task<std::vector<SessionMap>> reading = store->getSessionsNeedingICloudUpload(uid);
    const std::vector<SessionMap> pending = co_await std::move(reading);
    if (!pending.empty()) logger().i(kTag + QStringLiteral("retrying %1 pending uploads").arg(pending.size()));
    for (const SessionMap &session : pending) {
        const QString firestoreId = jsonText(session, "firestore_id");
        const QString path = jsonText(session, "audio_file_path");
        // Rows without an id or path are passed over, and so is any other file type, because the
        // cloud key is built with ".m4a". The comparison is case-sensitive: "a.M4A" is skipped.
        if (firestoreId.isEmpty() || path.isEmpty() || !path.endsWith(QStringLiteral(".m4a"))) continue;
        QCoro::Task<bool> uploading = uploadSessionAudio(firestoreId, path);
        co_await std::move(uploading);
    }
}

// Depends on the platform but not on the sync setting, so copies can still be fetched while
// uploads are switched off. Answers the local path, or nothing after any failure.
QCoro::Task<std::optional<QString>> ICloudAudioSyncService::downloadSessionAudio(QString firestoreId, QString cloudKey) {
    if (!isApplePlatform()) {
        logger().d(kTag + "download skipped, not Apple platform");
        co_return std::nullopt;
    }
    const std::shared_ptr<Sources> env = sourcesSlot();  // kept across the waits
    const std::optional<QString> directory = env->audioStoragePath();
    if (!directory || directory->isEmpty()) {
        logger().w(kTag + "could not determine audio storage path");
        co_return std::nullopt;
    }
    const QString localPath = QDir(*directory).filePath(firestoreId + QStringLiteral(".m4a"));
    // A file at this path is taken as complete and returned without reading iCloud. That relies on
    // the write below never leaving a partial file here.
    if (QFileInfo::exists(localPath)) {
        logger().d(kTag + "file already exists locally for " + firestoreId);
        co_return localPath;
    }
    logger().i(kTag + "downloading " + firestoreId + " from iCloud (key=" + cloudKey + ")");
    ICloudContainer *container = env->container();
    std::optional<QByteArray> bytes;
    bool firstFailed = false;
    try {
        if (!container) throw std::runtime_error("no iCloud container on this machine");
        QCoro::Task<std::optional<QByteArray>> reading = container->readInPlaceBytes(env->containerId(), cloudKey);
        bytes = co_await std::move(reading);
    } catch (...) {
        logger().w(kTag + "readInPlaceBytes failed for " + firestoreId + ", retrying in 2s: " +
                   exceptionText(std::current_exception()));
        // The language forbids co_await inside a catch handler, so the failure is only noted here
        // and the wait and second attempt follow outside it.
        firstFailed = true;
    }
    if (firstFailed) {
        co_await Clock::instance().sleep(kDownloadRetryDelay);
        try {
            if (!container) throw std::runtime_error("no iCloud container on this machine");
            QCoro::Task<std::optional<QByteArray>> reading = container->readInPlaceBytes(env->containerId(), cloudKey);
            bytes = co_await std::move(reading);
        } catch (...) {
            logger().e(kTag + "failed to download " + firestoreId + " after retry", LogError::fromCurrentException());
            co_return std::nullopt;
        }
    }
    // Only an exception leads to a second read. A read that succeeds with no bytes ends the
    // download at once, and no empty file is written.
    if (!bytes || bytes->isEmpty()) {
        logger().w(kTag + "readInPlaceBytes returned null/empty for " + firestoreId);
        co_return std::nullopt;
    }
    try {
        // QSaveFile cannot open a file in a directory that does not exist, so the path is created
        // first.
        QDir().mkpath(*directory);
        QSaveFile file(localPath);
        // QSaveFile writes to a temporary file and puts it at localPath on commit(). A short write
        // or a failed commit therefore leaves nothing there that a later call would take for the
        // recording.
        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit()) {
            throw std::runtime_error(("could not write " + localPath).toStdString());
        }
        // The row gets the path only after the commit, so it does not name a file that failed to
        // be written.
        if (recordings::SessionAudioStore *store = env->store()) {
            QCoro::Task<void> updating = store->updateSessionByFirestoreId(firestoreId, localPath);
            co_await std::move(updating);
        }
    } catch (...) {
        logger().e(kTag + "failed to persist " + firestoreId + " after download", LogError::fromCurrentException());
        co_return std::nullopt;
    }
    logger().i(kTag + "downloaded " + firestoreId + " from iCloud");
    co_return localPath;
}

// Accepts either spelling of the key and treats one made of blanks as absent. Off Apple platforms
// the answer is false even when the map holds a key.
bool ICloudAudioSyncService::isSessionAudioSyncedToICloud(const SessionMap &session) {
    if (!isApplePlatform()) return false;
    return !jsonText(session, "icloudAudioKey").trimmed().isEmpty() || !jsonText(session, "icloud_audio_key").trimmed().isEmpty();
}

// 5767168 bytes / 1048576 gives "5.5 MB", and 2048 bytes / 1024 gives "2 KB". The KB branch rounds
// to a whole number, so 100 bytes show as "0 KB".
QString ICloudAudioSyncService::formattedSize(qint64 bytes) {
    if (bytes >= 1048576) return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
}
