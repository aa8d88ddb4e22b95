// iCloud copies of recordings: off on this platform (nothing uploaded, nothing downloaded, no
// badge), and with the gate turned on for the test: uploads recorded on the cloud session document
// and the local row, retries of owed uploads, downloads with one retry 2 s later. A local folder
// stands in for the container; the cloud is the loopback fake.
#include "features/recordings/icloud_audio_sync_service.h"
#include "shell/recordings_wiring.h"

#include "app/features/history/session_history_fixture.h"

#include "runtime/secure_storage.h"
#include "support/icloud_audio_sources_twin.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QFile>

#include "fake_cloud.h"

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// The container as a folder: uploads copy into it, reads fail the first `failReads` times.
class FolderContainer final : public ICloudContainer {
public:
    explicit FolderContainer(QString root) : root_(std::move(root)) {}
    int failReads = 0;
    int reads = 0;
    QStringList uploads;
    bool refuseUploads = false;

    QCoro::Task<void> upload(QString containerId, QString localPath, QString relativePath) override {
        if (refuseUploads) throw std::runtime_error("quota exceeded");
        uploads << containerId + ":" + relativePath;
        const QString target = root_ + "/" + relativePath;
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(localPath, target)) throw std::runtime_error("copy failed");
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> readInPlaceBytes(QString, QString relativePath) override {
        ++reads;
        if (failReads-- > 0) throw std::runtime_error("not downloaded yet");
        QFile file(root_ + "/" + relativePath);
        if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
        co_return file.readAll();
    }

private:
    QString root_;
};

struct ICloud : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    FolderContainer container{dir.filePath("icloud")};
    bool platform = true;
    bool setting = true;
    bool storeRegistered = true;

    ICloud() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = uid;
        open();
        ICloudAudioSourcesTwin::Script env;
        env.applePlatform = [this] { return platform; };
        env.syncSetting = [this] { return std::optional<bool>(setting); };
        env.container = [this]() -> ICloudContainer * { return &container; };
        env.containerId = "iCloud.com.rozi.app";
        env.signedInUid = [this] { return app->auth().currentUid(); };
        env.database = [this] { return &app->firestore(); };
        env.store = [this, rows = std::make_shared<recordings_wiring::AppSessionAudioStore>(*store)]()
            -> recordings::SessionAudioStore * { return storeRegistered ? rows.get() : nullptr; };
        env.audioStoragePath = [this] { return std::optional<QString>(dir.filePath("audio")); };
        ICloudAudioSyncService::setSources(env);
    }
    ~ICloud() { ICloudAudioSyncService::resetSources(); }

    QString file(const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    qint64 insert(const QString &cloudId, const QString &audioPath, bool owed) {
        SQLite::Statement q(store->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, title, duration, audio_file_path, needs_icloud_upload) "
                            "VALUES (?, ?, '2024-05-01T10:00:00', 'Planning', 5, ?, ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, cloudId.toStdString());
        q.bind(3, audioPath.toStdString());
        q.bind(4, owed ? 1 : 0);
        q.exec();
        return store->database().getLastInsertRowid();
    }
    std::pair<int, std::string> rowState(qint64 id) {
        SQLite::Statement q(store->database(), "SELECT needs_icloud_upload, icloud_audio_key FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        EXPECT_TRUE(q.executeStep());
        return {q.getColumn(0).getInt(), q.getColumn(1).isNull() ? std::string("<null>") : q.getColumn(1).getString()};
    }
    std::optional<firebase::Map> cloudDocument(const QString &cloudId) {
        return cloud.document("(default)", "users/" + uid + "/sessions/" + cloudId);
    }
};

TEST(ICloudAudioSync, ThisPlatformHasNoICloudSoNothingIsUploadedDownloadedOrMarked) {
    ScopedLogCapture logs;
    ICloudAudioSyncService::setSources(recordings_wiring::icloudAudioSources(nullptr));
    QTemporaryDir dir;
    const QString recording = dir.filePath("s1.m4a");
    QFile f(recording);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("audio");
    f.close();
    EXPECT_FALSE(ICloudAudioSyncService::isApplePlatform());
    EXPECT_FALSE(ICloudAudioSyncService::isEnabled());
    EXPECT_FALSE(runTask(ICloudAudioSyncService::uploadSessionAudio("s1", recording)));
    EXPECT_FALSE(runTask(ICloudAudioSyncService::downloadSessionAudio("s1", "Documents/Audio/s1.m4a")));
    runTask(ICloudAudioSyncService::retryPendingUploads());
    EXPECT_FALSE(ICloudAudioSyncService::isSessionAudioSyncedToICloud({{"icloud_audio_key", "Documents/Audio/s1.m4a"}}));
    EXPECT_TRUE(logs->contains("ICloudAudioSyncService: download skipped, not Apple platform"));
    ICloudAudioSyncService::resetSources();
}

TEST(ICloudAudioSync, AnUploadIsRecordedOnTheCloudDocumentAndTheRowAndOnlyWhenSyncIsOn) {
    ScopedLogCapture logs;
    ICloud f;
    const QString recording = f.file("s1.m4a", QByteArray(3000, 'a'));
    const qint64 row = f.insert("s1", recording, true);

    f.setting = false;
    EXPECT_FALSE(runTask(ICloudAudioSyncService::uploadSessionAudio("s1", recording)));
    EXPECT_TRUE(f.container.uploads.isEmpty());
    f.setting = true;
    EXPECT_FALSE(runTask(ICloudAudioSyncService::uploadSessionAudio("s1", f.dir.filePath("gone.m4a"))));
    EXPECT_TRUE(logs->contains("ICloudAudioSyncService: local file does not exist"));

    EXPECT_TRUE(runTask(ICloudAudioSyncService::uploadSessionAudio("s1", recording)));
    EXPECT_EQ(f.container.uploads, QStringList{"iCloud.com.rozi.app:Documents/Audio/s1.m4a"});
    const auto document = f.cloudDocument("s1");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->value(u"icloudAudioKey").toString(), "Documents/Audio/s1.m4a");
    EXPECT_EQ(document->value(u"icloudAudioSizeBytes").toInteger(), 3000);
    EXPECT_TRUE(document->value(u"icloudAudioAvailable").toBool());
    EXPECT_EQ(f.rowState(row), (std::pair<int, std::string>{0, "Documents/Audio/s1.m4a"}));
    EXPECT_TRUE(logs->contains("ICloudAudioSyncService: uploaded s1 to iCloud"));
    EXPECT_TRUE(ICloudAudioSyncService::isSessionAudioSyncedToICloud({{"icloud_audio_key", "Documents/Audio/s1.m4a"}}));
    EXPECT_FALSE(ICloudAudioSyncService::isSessionAudioSyncedToICloud({{"icloud_audio_key", "   "}}));

    // A failing container keeps the upload owed and reports false.
    const QString second = f.file("s2.m4a", "bb");
    const qint64 owedRow = f.insert("s2", second, true);
    f.container.refuseUploads = true;
    EXPECT_FALSE(runTask(ICloudAudioSyncService::uploadSessionAudio("s2", second)));
    EXPECT_TRUE(logs->contains("ICloudAudioSyncService: failed to upload s2"));
    EXPECT_EQ(f.rowState(owedRow), (std::pair<int, std::string>{1, "<null>"}));
    EXPECT_FALSE(f.cloudDocument("s2"));
}

TEST(ICloudAudioSync, RetriesTryEveryOwedM4aOneAfterAnotherAndLeaveTheRestOwed) {
    ScopedLogCapture logs;
    ICloud f;
    const qint64 done = f.insert("a", f.file("a.m4a", "aaaa"), true);
    const qint64 wav = f.insert("b", f.file("b.wav", "bbbb"), true);
    const qint64 missing = f.insert("c", f.dir.filePath("c.m4a"), true);
    runTask(ICloudAudioSyncService::retryPendingUploads());
    EXPECT_TRUE(logs->contains("ICloudAudioSyncService: retrying 3 pending uploads"));
    EXPECT_EQ(f.container.uploads, QStringList{"iCloud.com.rozi.app:Documents/Audio/a.m4a"});
    EXPECT_EQ(f.rowState(done).first, 0);
    EXPECT_EQ(f.rowState(wav).first, 1) << "compression failed: stays owed";
    EXPECT_EQ(f.rowState(missing).first, 1);

    // Signed out: the upload itself still happens for a direct call, without the cloud document.
    runTask(f.app->auth().signOut());
    const QString later = f.file("d.m4a", "dd");
    const qint64 laterRow = f.insert("d", later, true);
    f.container.uploads.clear();
    runTask(ICloudAudioSyncService::retryPendingUploads());
    EXPECT_TRUE(f.container.uploads.isEmpty()) << "no retry without a signed-in user";
    EXPECT_TRUE(runTask(ICloudAudioSyncService::uploadSessionAudio("d", later)));
    EXPECT_FALSE(f.cloudDocument("d"));
    EXPECT_EQ(f.rowState(laterRow).first, 0);

    f.storeRegistered = false;
    runTask(f.app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
    runTask(ICloudAudioSyncService::retryPendingUploads());
    EXPECT_TRUE(logs->contains("ICloudAudioSyncService: SessionHistoryController not registered, skipping retry"));
}

TEST(ICloudAudioSync, DownloadsReadTwice2sApartAndRecordThePath) {
    ScopedLogCapture logs;
    ICloud f;
    const qint64 row = f.insert("s9", "", false);
    const QString recording = f.file("s9.m4a", QByteArray(5000, 'z'));
    ASSERT_TRUE(runTask(ICloudAudioSyncService::uploadSessionAudio("s9", recording)));

    // The sync setting plays no part in downloads.
    f.setting = false;
    f.container.failReads = 1;
    const qint64 before = f.clock->monotonicMs();
    QCoro::Task<std::optional<QString>> downloading = ICloudAudioSyncService::downloadSessionAudio("s9", "Documents/Audio/s9.m4a");
    const auto path = runTaskAdvancing(std::move(downloading), [&f] { f.clock->advance(100ms); });
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, f.dir.filePath("audio/s9.m4a"));
    EXPECT_EQ(f.container.reads, 2);
    EXPECT_GE(f.clock->monotonicMs() - before, 2000);
    EXPECT_TRUE(logs->contains("readInPlaceBytes failed for s9, retrying in 2s"));
    QFile stored(*path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray(5000, 'z'));
    SQLite::Statement q(f.store->database(), "SELECT audio_file_path FROM sessions WHERE id = ?");
    q.bind(1, static_cast<int64_t>(row));
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), f.dir.filePath("audio/s9.m4a").toStdString());

    // Already there: no read at all.
    EXPECT_EQ(runTask(ICloudAudioSyncService::downloadSessionAudio("s9", "Documents/Audio/s9.m4a")), path);
    EXPECT_EQ(f.container.reads, 2);

    // Two failed reads, or nothing to read: nothing is stored.
    f.container.failReads = 2;
    QCoro::Task<std::optional<QString>> failing = ICloudAudioSyncService::downloadSessionAudio("x1", "Documents/Audio/x1.m4a");
    EXPECT_FALSE(runTaskAdvancing(std::move(failing), [&f] { f.clock->advance(100ms); }));
    EXPECT_TRUE(logs->contains("ICloudAudioSyncService: failed to download x1 after retry"));
    EXPECT_FALSE(runTask(ICloudAudioSyncService::downloadSessionAudio("x2", "Documents/Audio/x2.m4a")));
    EXPECT_TRUE(logs->contains("readInPlaceBytes returned null/empty for x2"));
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath("audio/x1.m4a")));
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath("audio/x2.m4a")));
}

TEST(ICloudAudioSync, SizesAreShownInKilobytesOrMegabytes) {
    struct Case {
        qint64 bytes;
        const char *text;
    };
    for (const Case &c : {Case{0, "0 KB"}, Case{2048, "2 KB"}, Case{1048575, "1024 KB"}, Case{1048576, "1.0 MB"},
                          Case{qint64(5.5 * 1048576), "5.5 MB"}}) {
        EXPECT_EQ(ICloudAudioSyncService::formattedSize(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace

TEST(ICloudAudioSync, TheAppsSessionAudioStoreIsTheHistoryStoreWhileItLasts) {
    ICloud f;
    const qint64 row = f.insert("s1", f.file("s1.m4a", QByteArray(10, 'a')), true);
    recordings_wiring::installSessionAudio(*f.store);
    recordings::SessionAudioStore *store = recordings::appSessionAudioStore();
    ASSERT_NE(store, nullptr);

    EXPECT_EQ(runTask(store->getSessionsNeedingICloudUpload(f.uid)).size(), 1u);
    runTask(store->markICloudUploadComplete("s1", "Documents/Audio/s1.m4a"));
    EXPECT_EQ(f.rowState(row), (std::pair<int, std::string>{0, "Documents/Audio/s1.m4a"}));

    // Once the history store is gone (a sign-out), a picked file is stored nowhere.
    f.store.reset();
    EXPECT_EQ(runTask(store->attachAudioForSession(row, f.file("later.m4a", "b"))), std::nullopt);
    recordings::useAppSessionAudioStore(nullptr);
}
