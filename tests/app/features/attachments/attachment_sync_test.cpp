// The attachment sync over the real store and the loopback cloud: a push writes a revision's pages
// before the document that names it and sweeps the old revision; a second writer between the
// pages and the pointer write wins and the lost pages go; another device's deletion marker purges
// the row and its original; a second device reads the attachment back, within the throttle only
// once; broken cloud copies leave the local row as it was; a sign-out stops a push.
#include "features/attachments/attachment_sync.h"

#include "features/attachments/attachment_cloud_forms.h"

#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "attachment_store_fixture.h"
#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using firebase::Map;
using firebase::fake::FakeCloud;
using firebase::fake::RecordedRequest;
using firebase::Value;
using rozi::test::AttachmentStoreFixture;
using rozi::test::runTask;

// One device: its own store file, run state and sync, signed in to the shared loopback cloud.
struct Device {
    AttachmentStoreFixture local;
    AttachmentRunState runState;
    QTemporaryDir home;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString signedIn;
    bool syncOn = true;
    bool mayUpload = true;
    std::unique_ptr<AttachmentSync> sync;

    Device(FakeCloud &cloud, const QString &uid) {
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(home.filePath("cache")));
        app->auth().setSecureStorage(&storage);
        runTask(app->auth().signInWithEmailAndPassword("a@rozi.dev", "secret-pw"));
        signedIn = uid;
        QDir(home.path()).mkpath("root/" + uid);
        AttachmentSync::Environment e;
        e.currentUid = [this] { return signedIn; };
        e.cloudSyncOn = [this] { return syncOn; };
        e.deletionInProgress = [] { return false; };
        e.firestoreFor = [this, uid](const QString &who) -> firebase::Firestore * { return who == uid ? &app->firestore() : nullptr; };
        e.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        e.store = [this] { return local.store.get(); };
        e.mayUpload = [this](QString, QString) -> QCoro::Task<bool> { co_return mayUpload; };
        e.root = [this]() -> QCoro::Task<std::optional<QString>> { co_return home.filePath("root"); };
        e.deleteOriginal = [](std::optional<QString> path, QString root) { return IoAttachmentFiles::deleteOriginal(std::move(path), std::move(root)); };
        sync = std::make_unique<AttachmentSync>(std::move(e));
    }

    // A ready attachment of the session with `n` chunks, dirty as a fresh extraction leaves it.
    ContextAttachment addReady(const QString &uid, const QString &id, int n, const QString &session = QStringLiteral("s1")) {
        ContextAttachment a = local.attachment(id, session, AttachmentParentKind::session, QStringLiteral("sha-") + id, uid);
        a.localPath = uid + "/" + id + ".txt";
        QFile original(home.filePath("root/" + *a.localPath));
        original.open(QIODevice::WriteOnly);
        original.write("bytes");
        original.close();
        runTask(local.store->insertNew(a));
        const auto always = [] { return true; };
        runTask(local.store->markExtracting(uid, id, local.clock));
        runTask(local.store->beginExtraction(uid, id, local.clock, 1));
        runTask(local.store->appendUnitChunks(uid, id, AttachmentStoreFixture::chunks(id, n, QStringLiteral("passage"), uid), always, 0));
        runTask(local.store->commitUnit(uid, id, local.clock, always, std::nullopt, 0));
        runTask(local.store->finishExtraction(uid, id, local.clock, std::nullopt));
        return *runTask(local.store->get(uid, id));
    }
    bool originalExists(const ContextAttachment &a) const { return QFile::exists(home.filePath("root/" + a.localPath.value_or(QString()))); }
};

class AttachmentSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(cloud_.start(), 0);
        uid_ = cloud_.createUser("a@rozi.dev", "secret-pw");
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/s1", Map{{"title", Value("Weekly sync")}});
    }
    std::unique_ptr<Device> device() {
        auto d = std::make_unique<Device>(cloud_, uid_);
        d->local.addSession(uid_, QStringLiteral("s1"));
        return d;
    }
    QString attachmentPath(const QString &id) const { return "users/" + uid_ + "/attachments/" + id; }
    QStringList pagePaths() const { return cloud_.documentPaths("(default)", "users/" + uid_ + "/attachment_chunk_pages/"); }
    QStringList textPagesOf(const QString &revision) const {
        QStringList out;
        for (const QString &p : pagePaths())
            if (p.contains("/text_a1_" + revision + "_")) out << p.section('/', -1);
        out.sort();
        return out;
    }

    FakeCloud cloud_;
    QString uid_;
};

TEST_F(AttachmentSyncTest, APushWritesTheRevisionsPagesThenItsDocumentAndALaterPushSweepsTheOldRevisionOnly) {
    auto d = device();
    d->addReady(uid_, "a1", 250);
    runTask(d->sync->pushPending(uid_));

    const std::optional<Map> doc = cloud_.document("(default)", attachmentPath("a1"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size(), 22);
    EXPECT_EQ(doc->value(u"chunkPageFormat").toString(), "revision");
    EXPECT_EQ(doc->value(u"chunkPageCount").toInteger(), 3);
    const QString first = doc->value(u"chunkRevision").toString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$").match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(textPagesOf(first), (QStringList{"text_a1_" + first + "_0", "text_a1_" + first + "_1", "text_a1_" + first + "_2"}));
    const std::optional<Map> last = cloud_.document("(default)", "users/" + uid_ + "/attachment_chunk_pages/text_a1_" + first + "_2");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value(u"chunks").array().size(), 50u);
    EXPECT_EQ(last->value(u"chunks").array().front().map().value(u"ordinal").toInteger(), 200);
    EXPECT_FALSE(d->local.row("a1", uid_)->dirty);

    // A vector page of the attachment outlives every text revision.
    const QString vectorPath = "users/" + uid_ + "/attachment_chunk_pages/vectors_a1_tag_0";
    cloud_.putDocument("(default)", vectorPath, Map{{"kind", Value("vectors")}, {"attachmentId", Value("a1")}, {"revision", Value(first)}});

    d->local.db->exec("UPDATE attachments SET dirty = 1, updated_at = updated_at + 5 WHERE id = 'a1'");
    runTask(d->sync->pushPending(uid_));
    const QString second = cloud_.document("(default)", attachmentPath("a1"))->value(u"chunkRevision").toString();
    EXPECT_NE(second, first);
    EXPECT_TRUE(textPagesOf(first).isEmpty());
    EXPECT_EQ(textPagesOf(second).size(), 3);
    EXPECT_TRUE(cloud_.document("(default)", vectorPath));
    EXPECT_FALSE(d->local.row("a1", uid_)->dirty);
}

TEST_F(AttachmentSyncTest, ASecondWriterBeforeThePointerWriteWinsAndTheLostRevisionsPagesGo) {
    auto d = device();
    d->addReady(uid_, "a1", 120);
    const Map other{{"id", Value("a1")}, {"chunkRevision", Value("other-device")}, {"chunkPageFormat", Value("revision")},
                    {"chunkPageCount", Value(0)}, {"updatedAt", Value(1)}};
    bool written = false;
    cloud_.setRequestObserver([&](const RecordedRequest &r) {
        // The other device's document lands just before this device's transaction reads it.
        if (!written && r.path.endsWith(":beginTransaction")) {
            written = true;
            cloud_.putDocument("(default)", attachmentPath("a1"), other);
        }
    });
    runTask(d->sync->pushPending(uid_));
    cloud_.setRequestObserver(nullptr);

    ASSERT_TRUE(written);
    EXPECT_EQ(*cloud_.document("(default)", attachmentPath("a1")), other);
    EXPECT_TRUE(d->local.row("a1", uid_)->dirty);
    for (const QString &p : pagePaths()) EXPECT_FALSE(p.contains("/text_a1_")) << p.toStdString();
}

TEST_F(AttachmentSyncTest, AnotherDevicesDeletionMarkerPurgesTheRowAndItsOriginalWithoutWriting) {
    auto d = device();
    const ContextAttachment a = d->addReady(uid_, "a1", 3);
    ASSERT_TRUE(d->originalExists(a));
    const Map marker{{"id", Value("a1")}, {"parentKind", Value("session")}, {"parentId", Value("s1")}, {"deleted", Value(true)},
                     {"deletedAt", Value(firebase::Timestamp::fromMilliseconds(5))}};
    cloud_.putDocument("(default)", attachmentPath("a1"), marker);

    runTask(d->sync->pushPending(uid_));

    EXPECT_FALSE(d->local.row("a1", uid_));
    EXPECT_FALSE(d->originalExists(a));
    EXPECT_EQ(*cloud_.document("(default)", attachmentPath("a1")), marker);
    EXPECT_TRUE(pagePaths().isEmpty());
}

TEST_F(AttachmentSyncTest, NothingLeavesTheDeviceWhileTheSessionMayNotUploadOrSyncIsOff) {
    struct Case {
        const char *name;
        bool syncOn;
        bool mayUpload;
    };
    for (const Case c : {Case{"session kept on this device", true, false}, Case{"cloud sync off", false, true}}) {
        SCOPED_TRACE(c.name);
        auto d = device();
        d->addReady(uid_, "a1", 3);
        d->syncOn = c.syncOn;
        d->mayUpload = c.mayUpload;
        runTask(d->sync->pushPending(uid_));
        EXPECT_FALSE(cloud_.document("(default)", attachmentPath("a1")));
        EXPECT_TRUE(pagePaths().isEmpty());
        EXPECT_TRUE(d->local.row("a1", uid_)->dirty);
    }
}

TEST_F(AttachmentSyncTest, ASignOutDuringThePagesStopsThePushBeforeTheDocument) {
    auto d = device();
    d->addReady(uid_, "a1", 150);
    bool signedOut = false;
    cloud_.setRequestObserver([&](const RecordedRequest &r) {
        if (!signedOut && r.path.endsWith(":commit") && r.body.contains("attachment_chunk_pages")) {
            signedOut = true;
            d->signedIn.clear();
        }
    });
    runTask(d->sync->pushPending(uid_));
    cloud_.setRequestObserver(nullptr);
    ASSERT_TRUE(signedOut);
    EXPECT_FALSE(cloud_.document("(default)", attachmentPath("a1")));
    EXPECT_TRUE(d->local.row("a1", uid_)->dirty);
}

TEST_F(AttachmentSyncTest, ASecondDeviceReadsTheAttachmentBackOnceWithinTheThrottle) {
    auto first = device();
    first->addReady(uid_, "a1", 130);
    runTask(first->sync->pushPending(uid_));
    ASSERT_TRUE(cloud_.document("(default)", attachmentPath("a1")));

    auto second = device();
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1")));
    const std::optional<ContextAttachment> mine = first->local.row("a1", uid_);
    const std::optional<ContextAttachment> theirs = second->local.row("a1", uid_);
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(theirs->localPath);
    EXPECT_FALSE(theirs->dirty);
    EXPECT_EQ(theirs->status, AttachmentStatus::ready);
    EXPECT_EQ(theirs->displayName, mine->displayName);
    EXPECT_EQ(theirs->contentSha256, mine->contentSha256);
    EXPECT_EQ(theirs->updatedAt, mine->updatedAt);
    const auto texts = [uid = uid_](Device &d) {
        QStringList out;
        for (const AttachmentChunk &c : runTask(d.local.store->chunksPage(uid, "a1", -1, 1000))) out << c.locator + "|" + c.text;
        return out;
    };
    EXPECT_EQ(texts(*second), texts(*first));
    EXPECT_EQ(texts(*second).size(), 130);

    cloud_.recordRequests();
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1")));
    EXPECT_TRUE(cloud_.requests().empty());
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1", true)));
    EXPECT_FALSE(cloud_.requests().empty());
}

TEST_F(AttachmentSyncTest, PreparingASessionOnTheSecondDeviceBringsItsFilesAndHonoursAContextDeletedElsewhere) {
    auto first = device();
    first->addReady(uid_, "a1", 4);
    runTask(first->sync->pushPending(uid_));

    auto second = device();
    AttachmentService::Environment e;
    e.currentUid = [&second] { return second->signedIn; };
    e.runState = [&second] { return &second->runState; };
    e.store = [&second] { return second->local.store.get(); };
    e.sync = [&second] { return second->sync.get(); };
    AttachmentService service(std::move(e));
    EXPECT_EQ(runTask(service.prepareSession("s1")), std::optional<bool>(true));
    ASSERT_TRUE(second->local.row("a1", uid_));

    // Sync off: nothing is read, and the answer says so.
    second->syncOn = false;
    EXPECT_EQ(runTask(service.prepareSession("s1")), std::optional<bool>(false));
    second->syncOn = true;

    // A saved context deleted on another device: its marker purges the context's rows here.
    const ContextAttachment c = second->local.attachment("c1", "ctx1", AttachmentParentKind::context, "sha-c1", uid_);
    second->local.addContext(uid_, "ctx1");
    runTask(second->local.store->insertNew(c));
    ASSERT_TRUE(second->local.row("c1", uid_));
    cloud_.putDocument("(default)", attachmentPath("context_ctx1"),
                       Map{{"id", Value("context_ctx1")}, {"parentKind", Value("context")}, {"parentId", Value("ctx1")}, {"deleted", Value(true)},
                           {"deletedAt", Value(firebase::Timestamp::fromMilliseconds(9))}, {"scope", Value("context")}});
    runTask(second->sync->discoverContextMarkers(uid_));
    EXPECT_FALSE(second->local.row("c1", uid_));
    EXPECT_TRUE(second->local.row("a1", uid_));
}

TEST_F(AttachmentSyncTest, VectorsFollowTheTextTheyWereComputedFromToTheSecondDevice) {
    const EmbeddingProfile profile(QString(64, QLatin1Char('a')));
    auto first = device();
    first->addReady(uid_, "a1", 3);
    runTask(first->sync->pushPending(uid_));
    first->local.store->activateEmbeddingProfile(profile);
    for (const AttachmentVectorCandidate &c : runTask(first->local.store->embeddingCandidates(uid_, profile.tag(), std::nullopt)))
        ASSERT_TRUE(runTask(first->local.store->commitVector(c, QuantizedEmbedding(profile, QByteArray(768, 4), 0.5), true, [] { return true; })));
    ASSERT_EQ(runTask(first->local.store->dirtyVectorPages(uid_, profile.tag(), std::nullopt)).size(), 3u);

    // A vector whose cloud text differs from the text it was computed from is not written.
    const QString revision = cloud_.document("(default)", attachmentPath("a1"))->value(u"chunkRevision").toString();
    const QString textPath = "users/" + uid_ + "/attachment_chunk_pages/text_a1_" + revision + "_0";
    const Map page = *cloud_.document("(default)", textPath);
    Map changed = page;
    firebase::Array chunks = page.value(u"chunks").array();
    Map firstChunk = chunks[0].map();
    firstChunk.set("text", Value("edited elsewhere"));
    chunks[0] = Value(firstChunk);
    changed.set("chunks", Value(chunks));
    cloud_.putDocument("(default)", textPath, changed);
    runTask(first->sync->pushVectors(uid_));
    const QString vectorPath = "users/" + uid_ + "/attachment_chunk_pages/" + attachment_cloud::vectorPageId("a1", profile.tag(), 0);
    EXPECT_FALSE(cloud_.document("(default)", vectorPath));
    EXPECT_EQ(runTask(first->local.store->dirtyVectorPages(uid_, profile.tag(), std::nullopt)).size(), 3u);

    cloud_.putDocument("(default)", textPath, page);
    runTask(first->sync->pushVectors(uid_));
    const std::optional<Map> vectors = cloud_.document("(default)", vectorPath);
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->value(u"entries").map().size(), 3);
    EXPECT_TRUE(runTask(first->local.store->dirtyVectorPages(uid_, profile.tag(), std::nullopt)).empty());

    auto second = device();
    second->local.store->activateEmbeddingProfile(profile);
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1")));
    EXPECT_EQ(runTask(second->local.store->currentVectorCount(uid_, "a1", profile.tag())), 3);
}

TEST_F(AttachmentSyncTest, ABrokenCloudCopyLeavesTheLocalRowAsItWas) {
    auto first = device();
    first->addReady(uid_, "a1", 130);
    runTask(first->sync->pushPending(uid_));
    const Map doc = *cloud_.document("(default)", attachmentPath("a1"));
    const QString revision = doc.value(u"chunkRevision").toString();

    struct Case {
        const char *name;
        std::function<void()> breakIt;
        const char *failure;
    };
    const Case cases[] = {
        {"page 1 missing", [&] { cloud_.removeDocument("(default)", "users/" + uid_ + "/attachment_chunk_pages/text_a1_" + revision + "_1"); },
         "AttachmentFormatError"},
        {"a context marker's id", [&] {
             Map copy = doc;
             copy.set("id", Value("context_x"));
             cloud_.removeDocument("(default)", attachmentPath("a1"));
             cloud_.putDocument("(default)", attachmentPath("context_x"), copy);
         },
         "AttachmentFormatError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        auto second = device();
        rozi::test::ScopedLogCapture logs;
        EXPECT_FALSE(runTask(second->sync->hydrateSession(uid_, "s1")));
        EXPECT_TRUE(logs->contains(QStringLiteral("[Attachments] hydrateAttachment failed (") + c.failure));
        EXPECT_FALSE(second->local.row("a1", uid_));
        EXPECT_TRUE(runTask(second->local.store->chunksPage(uid_, "a1", -1, 10)).isEmpty());
    }
}

}  // namespace
