// The attachment sync over the real store and the loopback cloud: a push writes a revision's pages
// before the document that names it and sweeps the old revision; a second writer between the
// pages and the pointer write wins and the lost pages go; another device's deletion marker purges
// the row and its original; a second device reads the attachment back, within the throttle only
// once; broken cloud copies leave the local row as it was; a sign-out stops a push. The attachment
// service prepares sessions, contexts and topics over it, owes what sync does not allow yet and
// replays it at the next account ready, and bounds the wait for a live session's preparation.
#include "features/attachments/attachment_sync.h"

#include "features/attachments/attachment_cloud_forms.h"

#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/session_photo_service.h"
#include "attachment_store_fixture.h"
#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "support/attachment_service_twin.h"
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

// One device: its own store file, run state and sync, signed in to the shared loopback cloud; it
// is the sync's cloud side and upload decisions itself.
struct Device : AttachmentSync::CloudAccount, AttachmentSync::SessionUploads {
    // Members are destroyed in reverse order, so the sync at the end goes first, while the store,
    // run state and Firebase app it was given still exist. A new member that the sync uses belongs
    // above it.
    AttachmentStoreFixture local;
    AttachmentRunState runState;
    QTemporaryDir home;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    // What currentUid() answers. A test clears it to play a sign-out; the app's own auth session
    // and `ownUid` stay as they are, so a push that stops afterwards stopped because of this
    // answer.
    QString signedIn;
    bool syncOn = true;
    QString ownUid;
    bool uploadAllowed = true;
    int uploadAsks = 0;  // how often the sync asked whether a session may upload
    // When set, reaching the attachment root waits for it (a slow disk while a marker is honoured).
    std::shared_ptr<AsyncEvent> rootGate;
    // Set only when a gate is in place, just before the wait on it, so a test can tell that the
    // sync now stands at the attachment root.
    bool rootReached = false;
    std::unique_ptr<AttachmentSync> sync;

    // The account must already exist in the cloud, and `uid` must be the id the cloud gave it,
    // because the constructor signs in at once and builds its local paths from that id.
    Device(FakeCloud &cloud, const QString &uid) {
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(home.filePath("cache")));
        app->auth().setSecureStorage(&storage);
        runTask(app->auth().signInWithEmailAndPassword("a@rozi.dev", "secret-pw"));
        signedIn = uid;
        // QFile::open creates no directories, so the user's folder has to be there before addReady
        // writes an original into it.
        QDir(home.path()).mkpath("root/" + uid);
        ownUid = uid;
        // The sync receives this object as its account and upload side, and Originals keeps a
        // plain pointer to it, so a Device must stay at one address. The test fixture therefore
        // makes each one on the heap.
        sync = std::make_unique<AttachmentSync>(AttachmentSync::Collaborators{
            .store = *local.store, .runTokens = runState, .account = *this, .uploads = *this, .originals = std::make_unique<Originals>(this)});
    }

    // A ready attachment of the session with `n` chunks, dirty as a fresh extraction leaves it.
    ContextAttachment addReady(const QString &uid, const QString &id, int n, const QString &session = QStringLiteral("s1"),
                               AttachmentParentKind kind = AttachmentParentKind::session) {
        // The content hash comes from the id, so "a1" gives "sha-a1" and two attachments with
        // different ids on one device count as different content.
        ContextAttachment a = local.attachment(id, session, kind, QStringLiteral("sha-") + id, uid);
        // The local path is relative to the attachment root: for "a1" it is the uid, a slash and
        // "a1.txt", and the file itself lies under `root` in the device's home.
        a.localPath = uid + "/" + id + ".txt";
        QFile original(home.filePath("root/" + *a.localPath));
        original.open(QIODevice::WriteOnly);
        original.write("bytes");
        original.close();
        runTask(local.store->insertNew(a));
        // The guard that appendUnitChunks and commitUnit take; answering true each time means
        // nothing interrupts the extraction here.
        const auto always = [] { return true; };
        // From here the row takes the store's own extraction steps in their working order, instead
        // of being written as ready. Its status, progress and dirty mark are therefore those the
        // store itself sets.
        runTask(local.store->markExtracting(uid, id, local.clock));
        runTask(local.store->beginExtraction(uid, id, local.clock, 1));
        runTask(local.store->appendUnitChunks(uid, id, AttachmentStoreFixture::chunks(id, n, QStringLiteral("passage"), uid), always, 0));
        runTask(local.store->commitUnit(uid, id, local.clock, always, std::nullopt, 0));
        runTask(local.store->finishExtraction(uid, id, local.clock, std::nullopt));
        // The row is read again because `a` still holds the values from before the extraction
        // steps. Callers get what the store has now.
        return *runTask(local.store->get(uid, id));
    }
    QString currentUid() const override { return signedIn; }
    bool cloudSyncOn() const override { return syncOn; }
    bool deletionInProgress() const override { return false; }
    // Compares with `ownUid` rather than `signedIn`, so the database stays reachable after a
    // test's sign-out. For any other uid the answer is null.
    firebase::Firestore *firestoreFor(const QString &who) override { return who == ownUid ? &app->firestore() : nullptr; }
    QCoro::Task<bool> mayUpload(QString, QString) override {
        // Counted before the answer, so a refused request counts too. The test of joined vector
        // pushes reads this number as its count of passes.
        ++uploadAsks;
        co_return uploadAllowed;
    }
    // The device's originals under its home, behind the gate when one is set.
    struct Originals : AttachmentSync::OriginalFiles {
        Device *device;
        explicit Originals(Device *device) : device(device) {}
        QCoro::Task<std::optional<QString>> root() override {
            // The local copy of the shared pointer keeps the event alive for as long as this
            // coroutine waits on it, even if the test replaces `rootGate` meanwhile.
            if (const std::shared_ptr<AsyncEvent> gate = device->rootGate) {
                device->rootReached = true;
                co_await *gate;
            }
            co_return device->home.filePath("root");
        }
        QCoro::Task<void> deleteOriginal(std::optional<QString> path, QString root) override {
            // Uses the App's real file deletion, so originalExists() can check the result on disk.
            return IoAttachmentFiles::deleteOriginal(std::move(path), std::move(root));
        }
    };

    // Meant for a row that has a local path. It works from the row handed in, not from the store,
    // so it can still be asked after the row was purged.
    bool originalExists(const ContextAttachment &a) const { return QFile::exists(home.filePath("root/" + a.localPath.value_or(QString()))); }
};

// One loopback cloud with one user, shared by the devices a test makes. Each device has its own
// store, home directory and sync, so whatever one learns of another has passed through the cloud.
// Devices are locals of the test body and are gone before the cloud is.
class AttachmentSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zero means the cloud did not start. The user is created next, since every Device signs
        // in with that account in its constructor.
        ASSERT_NE(cloud_.start(), 0);
        uid_ = cloud_.createUser("a@rozi.dev", "secret-pw");
        // Session s1 exists in the cloud from the start; later tests remove this document to play
        // a session deleted elsewhere.
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/s1", Map{{"title", Value("Weekly sync")}});
    }
    std::unique_ptr<Device> device() {
        auto d = std::make_unique<Device>(cloud_, uid_);
        // The session's row comes first, so attachments whose parent is s1 find that parent on
        // this device.
        d->local.addSession(uid_, QStringLiteral("s1"));
        return d;
    }
    QString attachmentPath(const QString &id) const { return "users/" + uid_ + "/attachments/" + id; }
    // Lists text and vector pages alike, since both live in the same collection. An empty result
    // therefore means that no page of either kind was written.
    QStringList pagePaths() const { return cloud_.documentPaths("(default)", "users/" + uid_ + "/attachment_chunk_pages/"); }
    // Looks only at pages of attachment "a1". The names are sorted as text, which equals page
    // order for up to ten pages; from there on "_10" would come before "_2".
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
    // 250 chunks fill two pages of 100 and leave 50 for a third: page 2 starts at ordinal 200, as
    // the checks below expect.
    d->addReady(uid_, "a1", 250);
    runTask(d->sync->pushPending(uid_));

    const std::optional<Map> doc = cloud_.document("(default)", attachmentPath("a1"));
    ASSERT_TRUE(doc);
    // Fixes the number of fields in the document, so a field added to or dropped from the cloud
    // form shows up here.
    EXPECT_EQ(doc->size(), 22);
    EXPECT_EQ(doc->value(u"chunkPageFormat").toString(), "revision");
    EXPECT_EQ(doc->value(u"chunkPageCount").toInteger(), 3);
    const QString first = doc->value(u"chunkRevision").toString();
    // The form of a random (version 4) UUID in lower case: the third group begins with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$").match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(textPagesOf(first), (QStringList{"text_a1_" + first + "_0", "text_a1_" + first + "_1", "text_a1_" + first + "_2"}));
    const std::optional<Map> last = cloud_.document("(default)", "users/" + uid_ + "/attachment_chunk_pages/text_a1_" + first + "_2");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value(u"chunks").array().size(), 50u);
    EXPECT_EQ(last->value(u"chunks").array().front().map().value(u"ordinal").toInteger(), 200);
    EXPECT_FALSE(d->local.row("a1", uid_)->dirty);

    // A vector page of the attachment outlives every text revision.
    const QString vectorPath = "users/" + uid_ + "/attachment_chunk_pages/vectors_a1_tag_0";
    // The page carries the same attachment id and even the first revision, so a sweep that went by
    // those fields alone would take it along with the old text pages.
    cloud_.putDocument("(default)", vectorPath, Map{{"kind", Value("vectors")}, {"attachmentId", Value("a1")}, {"revision", Value(first)}});

    // Written past the store to make the row due again with a later time. The chunks are
    // untouched, yet the second push must still choose a new revision and write its three pages
    // afresh.
    d->local.db->exec("UPDATE attachments SET dirty = 1, updated_at = updated_at + 5 WHERE id = 'a1'");
    runTask(d->sync->pushPending(uid_));
    const QString second = cloud_.document("(default)", attachmentPath("a1"))->value(u"chunkRevision").toString();
    EXPECT_NE(second, first);
    // The order matters for readers: the document names the new revision before the old pages go,
    // so a device that follows it does not end at pages already swept.
    EXPECT_TRUE(textPagesOf(first).isEmpty());
    EXPECT_EQ(textPagesOf(second).size(), 3);
    EXPECT_TRUE(cloud_.document("(default)", vectorPath));
    EXPECT_FALSE(d->local.row("a1", uid_)->dirty);
}

TEST_F(AttachmentSyncTest, ASecondWriterBeforeThePointerWriteWinsAndTheLostRevisionsPagesGo) {
    auto d = device();
    // 120 chunks make two pages, so there is something to clean up when this device loses.
    d->addReady(uid_, "a1", 120);
    const Map other{{"id", Value("a1")}, {"chunkRevision", Value("other-device")}, {"chunkPageFormat", Value("revision")},
                    {"chunkPageCount", Value(0)}, {"updatedAt", Value(1)}};
    bool written = false;
    cloud_.setRequestObserver([&](const RecordedRequest &r) {
        // The other device's document lands just before this device's transaction reads it.
        if (!written && r.path.endsWith(":beginTransaction")) {
            // Set before the write and checked above, so the other device's document lands once,
            // however many transactions this push begins.
            written = true;
            cloud_.putDocument("(default)", attachmentPath("a1"), other);
        }
    });
    runTask(d->sync->pushPending(uid_));
    // The observer refers to locals of this test, so it is taken off as soon as the push is over.
    cloud_.setRequestObserver(nullptr);

    ASSERT_TRUE(written);
    // Compares the whole document: not one field of the losing push may have been merged into the
    // winner's.
    EXPECT_EQ(*cloud_.document("(default)", attachmentPath("a1")), other);
    // A lost push leaves the row dirty, so the change is still due for a later push.
    EXPECT_TRUE(d->local.row("a1", uid_)->dirty);
    for (const QString &p : pagePaths()) EXPECT_FALSE(p.contains("/text_a1_")) << p.toStdString();
}

TEST_F(AttachmentSyncTest, AnotherDevicesDeletionMarkerPurgesTheRowAndItsOriginalWithoutWriting) {
    auto d = device();
    // The returned row is kept because its local path is needed after the purge, when the store no
    // longer has it.
    const ContextAttachment a = d->addReady(uid_, "a1", 3);
    ASSERT_TRUE(d->originalExists(a));
    const Map marker{{"id", Value("a1")}, {"parentKind", Value("session")}, {"parentId", Value("s1")}, {"deleted", Value(true)},
                     {"deletedAt", Value(firebase::Timestamp::fromMilliseconds(5))}};
    cloud_.putDocument("(default)", attachmentPath("a1"), marker);

    // A push, not a read, meets the marker here: the row is dirty and due, yet the marker in the
    // cloud outranks it.
    runTask(d->sync->pushPending(uid_));

    EXPECT_FALSE(d->local.row("a1", uid_));
    EXPECT_FALSE(d->originalExists(a));
    // The marker must come out exactly as it went in; neither a new time nor a field of the purged
    // row may reach it.
    EXPECT_EQ(*cloud_.document("(default)", attachmentPath("a1")), marker);
    EXPECT_TRUE(pagePaths().isEmpty());
}

TEST_F(AttachmentSyncTest, NothingLeavesTheDeviceWhileTheSessionMayNotUploadOrSyncIsOff) {
    struct Case {
        const char *name;
        bool syncOn;
        bool mayUpload;
    };
    // Each case closes one of the two gates and leaves the other open, so each must stop the push
    // by itself. Both use the same cloud, which works because neither may write anything to it.
    for (const Case c : {Case{"session kept on this device", true, false}, Case{"cloud sync off", false, true}}) {
        SCOPED_TRACE(c.name);
        auto d = device();
        d->addReady(uid_, "a1", 3);
        d->syncOn = c.syncOn;
        d->uploadAllowed = c.mayUpload;
        runTask(d->sync->pushPending(uid_));
        EXPECT_FALSE(cloud_.document("(default)", attachmentPath("a1")));
        EXPECT_TRUE(pagePaths().isEmpty());
        // Refusal is no success: the row keeps its dirty mark and can go up once uploading is
        // allowed.
        EXPECT_TRUE(d->local.row("a1", uid_)->dirty);
    }
}

TEST_F(AttachmentSyncTest, ASignOutDuringThePagesStopsThePushBeforeTheDocument) {
    auto d = device();
    // 150 chunks make two pages, so the push has page writes to do before it comes to the
    // attachment document.
    d->addReady(uid_, "a1", 150);
    bool signedOut = false;
    cloud_.setRequestObserver([&](const RecordedRequest &r) {
        // Matches the commit that carries chunk pages, not the document's own. The user thus
        // leaves after the page phase has begun and before the pointer write.
        if (!signedOut && r.path.endsWith(":commit") && r.body.contains("attachment_chunk_pages")) {
            signedOut = true;
            d->signedIn.clear();
        }
    });
    runTask(d->sync->pushPending(uid_));
    cloud_.setRequestObserver(nullptr);
    ASSERT_TRUE(signedOut);
    // Only the document's absence is checked. Pages already sent are not looked at, since without
    // a document naming their revision no reader is led to them.
    EXPECT_FALSE(cloud_.document("(default)", attachmentPath("a1")));
    EXPECT_TRUE(d->local.row("a1", uid_)->dirty);
}

TEST_F(AttachmentSyncTest, ASecondDeviceReadsTheAttachmentBackOnceWithinTheThrottle) {
    auto first = device();
    first->addReady(uid_, "a1", 130);
    runTask(first->sync->pushPending(uid_));
    ASSERT_TRUE(cloud_.document("(default)", attachmentPath("a1")));

    // Created after the push with an empty store, so whatever it shows of a1 was read from the
    // cloud.
    auto second = device();
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1")));
    const std::optional<ContextAttachment> mine = first->local.row("a1", uid_);
    const std::optional<ContextAttachment> theirs = second->local.row("a1", uid_);
    ASSERT_TRUE(theirs);
    // The original file stays on the first device; the second gets the row and the text but has no
    // local path.
    EXPECT_FALSE(theirs->localPath);
    // A row taken in from the cloud must not be dirty, or the second device would push the same
    // content straight back.
    EXPECT_FALSE(theirs->dirty);
    EXPECT_EQ(theirs->status, AttachmentStatus::ready);
    EXPECT_EQ(theirs->displayName, mine->displayName);
    EXPECT_EQ(theirs->contentSha256, mine->contentSha256);
    // The time is the first device's, not the moment of reading, so both devices compare later
    // changes against the same value.
    EXPECT_EQ(theirs->updatedAt, mine->updatedAt);
    const auto texts = [uid = uid_](Device &d) {
        QStringList out;
        // Starts after ordinal -1, that is at the first chunk, with a limit of 1000 that is well
        // above the 130 chunks stored.
        for (const AttachmentChunk &c : runTask(d.local.store->chunksPage(uid, "a1", -1, 1000))) out << c.locator + "|" + c.text;
        return out;
    };
    EXPECT_EQ(texts(*second), texts(*first));
    // Without this count, the comparison above would also hold for two empty lists.
    EXPECT_EQ(texts(*second).size(), 130);

    cloud_.recordRequests();
    // Still answers true, though it reads nothing: the earlier read of this session counts as
    // done.
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1")));
    EXPECT_TRUE(cloud_.requests().empty());
    // The third argument overrides the throttle, so the same call goes to the cloud again.
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1", true)));
    EXPECT_FALSE(cloud_.requests().empty());
}

// A cloud copy that another device is still reading (or has not begun to read) is left in the
// cloud: only a copy whose reading ended is taken in.
TEST_F(AttachmentSyncTest, ACloudCopyStillBeingReadIsNotTakenIn) {
    auto first = device();
    first->addReady(uid_, "a1", 4);
    runTask(first->sync->pushPending(uid_));
    const Map pushed = *cloud_.document("(default)", attachmentPath("a1"));
    // "ready" comes last as the counter-check. The three copies differ only in status, so the
    // first two are left out for that reason and not for a flaw in the document.
    for (const char *status : {"extracting", "pending", "ready"}) {
        SCOPED_TRACE(status);
        Map copy = pushed;
        copy.set("status", Value(QString::fromLatin1(status)));
        cloud_.putDocument("(default)", attachmentPath("a1"), copy);
        // A new device for each status: a device that already asked would be held by the throttle,
        // and a row from an earlier round would spoil the check.
        auto second = device();
        runTask(second->sync->hydrateSession(uid_, "s1"));
        EXPECT_EQ(second->local.row("a1", uid_).has_value(), QByteArray(status) == "ready");
    }
}

TEST_F(AttachmentSyncTest, PreparingASessionOnTheSecondDeviceBringsItsFilesAndHonoursAContextDeletedElsewhere) {
    auto first = device();
    first->addReady(uid_, "a1", 4);
    runTask(first->sync->pushPending(uid_));

    auto second = device();
    AttachmentServiceTwin::Script e;
    // The script's functions hold `second` by reference, so the device has to be declared before
    // the service and outlive it.
    e.currentUid = [&second] { return second->signedIn; };
    e.runState = [&second] { return &second->runState; };
    e.store = [&second] { return second->local.store.get(); };
    e.sync = [&second] { return second->sync.get(); };
    AttachmentService service(std::move(e), PreferencesStore::instance());
    EXPECT_EQ(runTask(service.prepareSession("s1")), std::optional<bool>(true));
    ASSERT_TRUE(second->local.row("a1", uid_));

    // Sync off: nothing is read, and the answer says so.
    second->syncOn = false;
    // False here means "not prepared", which callers can tell from an empty optional.
    EXPECT_EQ(runTask(service.prepareSession("s1")), std::optional<bool>(false));
    second->syncOn = true;

    // A saved context deleted on another device: its marker purges the context's rows here.
    const ContextAttachment c = second->local.attachment("c1", "ctx1", AttachmentParentKind::context, "sha-c1", uid_);
    // The context and its attachment c1 exist on this device only. The cloud gets no document for
    // c1, so what removes the row is the marker of its parent.
    second->local.addContext(uid_, "ctx1");
    runTask(second->local.store->insertNew(c));
    ASSERT_TRUE(second->local.row("c1", uid_));
    cloud_.putDocument("(default)", attachmentPath("context_ctx1"),
                       Map{{"id", Value("context_ctx1")}, {"parentKind", Value("context")}, {"parentId", Value("ctx1")}, {"deleted", Value(true)},
                           {"deletedAt", Value(firebase::Timestamp::fromMilliseconds(9))}, {"scope", Value("context")}});
    runTask(second->sync->discoverContextMarkers(uid_));
    EXPECT_FALSE(second->local.row("c1", uid_));
    // The marker names context ctx1; a1 belongs to session s1 and must survive the purge.
    EXPECT_TRUE(second->local.row("a1", uid_));
}

TEST_F(AttachmentSyncTest, VectorsFollowTheTextTheyWereComputedFromToTheSecondDevice) {
    const EmbeddingProfile profile(QString(64, QLatin1Char('a')));
    auto first = device();
    first->addReady(uid_, "a1", 3);
    runTask(first->sync->pushPending(uid_));
    first->local.store->activateEmbeddingProfile(profile);
    // Each of the three chunks gets the same vector of 768 bytes. Its values do not matter here,
    // only which text it was computed from.
    for (const AttachmentVectorCandidate &c : runTask(first->local.store->embeddingCandidates(uid_, profile.tag(), std::nullopt)))
        ASSERT_TRUE(runTask(first->local.store->commitVector(c, QuantizedEmbedding(profile, QByteArray(768, 4), 0.5), true, [] { return true; })));
    ASSERT_EQ(runTask(first->local.store->dirtyVectorPages(uid_, profile.tag(), std::nullopt)).size(), 3u);

    // A vector whose cloud text differs from the text it was computed from is not written.
    const QString revision = cloud_.document("(default)", attachmentPath("a1"))->value(u"chunkRevision").toString();
    // Three chunks fit on page 0, so this one page holds the text behind all three vectors.
    const QString textPath = "users/" + uid_ + "/attachment_chunk_pages/text_a1_" + revision + "_0";
    const Map page = *cloud_.document("(default)", textPath);
    Map changed = page;
    // The array and its first chunk are copied out, changed and put back level by level. `page`
    // itself stays as pushed and serves to restore the cloud below.
    firebase::Array chunks = page.value(u"chunks").array();
    Map firstChunk = chunks[0].map();
    firstChunk.set("text", Value("edited elsewhere"));
    chunks[0] = Value(firstChunk);
    changed.set("chunks", Value(chunks));
    cloud_.putDocument("(default)", textPath, changed);
    runTask(first->sync->pushVectors(uid_));
    const QString vectorPath = "users/" + uid_ + "/attachment_chunk_pages/" + attachment_cloud::vectorPageId("a1", profile.tag(), 0);
    EXPECT_FALSE(cloud_.document("(default)", vectorPath));
    // One differing chunk holds back the whole page: the two vectors whose text still matches stay
    // dirty as well.
    EXPECT_EQ(runTask(first->local.store->dirtyVectorPages(uid_, profile.tag(), std::nullopt)).size(), 3u);

    // With the original text back in place, the same call now writes the page, so the edited text
    // was the only obstacle.
    cloud_.putDocument("(default)", textPath, page);
    runTask(first->sync->pushVectors(uid_));
    const std::optional<Map> vectors = cloud_.document("(default)", vectorPath);
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->value(u"entries").map().size(), 3);
    EXPECT_TRUE(runTask(first->local.store->dirtyVectorPages(uid_, profile.tag(), std::nullopt)).empty());

    auto second = device();
    // The same profile is active on both devices. The vectors are counted under its tag, so
    // another profile here would not count them.
    second->local.store->activateEmbeddingProfile(profile);
    EXPECT_TRUE(runTask(second->sync->hydrateSession(uid_, "s1")));
    EXPECT_EQ(runTask(second->local.store->currentVectorCount(uid_, "a1", profile.tag())), 3);
}

namespace {

// Gives every chunk of the user a vector of `profile` (one candidate batch at a time).
void embedAll(Device &d, const QString &uid, const EmbeddingProfile &profile) {
    // A chunk that got its vector drops out of the candidates, so each round can ask from the
    // front again until nothing is left. The 20 rounds only keep a failing store from looping for
    // ever. A failed ASSERT leaves this function, not the test that called it.
    for (int round = 0; round < 20; ++round) {
        const std::vector<AttachmentVectorCandidate> batch = runTask(d.local.store->embeddingCandidates(uid, profile.tag(), std::nullopt));
        if (batch.empty()) return;
        for (const AttachmentVectorCandidate &c : batch)
            ASSERT_TRUE(runTask(d.local.store->commitVector(c, QuantizedEmbedding(profile, QByteArray(768, 4), 0.5), true, [] { return true; })));
    }
    ADD_FAILURE() << "candidates never ran out";
}

}  // namespace

// A vector page is written only within its byte bound: a page one byte over stays out of the
// cloud and its vectors stay dirty. The attachment id, named once in the page, sets its size.
TEST_F(AttachmentSyncTest, AVectorPageOverItsByteBoundIsNotWrittenAndOneAtTheBoundIs) {
    const EmbeddingProfile profile(QString(64, QLatin1Char('a')));
    auto d = device();
    std::vector<AttachmentVectorRecord> full;
    // A full page of records. They must encode to as many bytes as the real ones will, so the
    // vector and its 0.5 are the same as those embedAll commits.
    for (qint64 i = 0; i < attachment_cloud::kChunksPerPage; ++i)
        full.push_back(AttachmentVectorRecord{uid_, "a1", i, i, AttachmentParentKind::session, "s1", QString(64, QLatin1Char('f')),
                                              QuantizedEmbedding(profile, QByteArray(768, 4), 0.5), 1});
    const ContextAttachment probe = d->local.attachment("a1", "s1", AttachmentParentKind::session, "sha-a1", uid_);
    const qint64 base = attachment_cloud::vectorPageJsonBytes(*attachment_cloud::vectorPage(probe, profile.tag(), 0, full));
    // The bound must leave room for a longer id, otherwise the length worked out next would make
    // no sense.
    ASSERT_LT(base, attachment_cloud::kMaxVectorPageBytes);
    // The probe was measured with the two-character id "a1". An id of N plain ASCII characters
    // adds N - 2 bytes, so N = bound - measured size + 2 lands exactly on the bound, and one more
    // character goes one byte over.
    const QString atBound(attachment_cloud::kMaxVectorPageBytes - base + probe.id.size(), QLatin1Char('i'));
    const QString over = atBound + QLatin1Char('i');

    // Each attachment gets exactly one full page of chunks, to match the page that was measured.
    for (const QString &id : {atBound, over}) d->addReady(uid_, id, int(attachment_cloud::kChunksPerPage));
    // The text goes up first, because vectors are written only next to cloud text that matches
    // them.
    runTask(d->sync->pushPending(uid_));
    d->local.store->activateEmbeddingProfile(profile);
    embedAll(*d, uid_, profile);
    runTask(d->sync->pushVectors(uid_));

    // Counts one attachment's dirty vectors by walking the batches, each starting after the last
    // key of the one before. A batch shorter than a page ends the walk; if the last batch is
    // exactly full, one more empty batch ends it.
    const auto dirtyOf = [&](const QString &id) {
        int n = 0;
        std::optional<AttachmentStore::ChunkKey> cursor;
        for (;;) {
            const std::vector<AttachmentVectorRecord> batch = runTask(d->local.store->dirtyVectorPages(uid_, profile.tag(), cursor));
            for (const AttachmentVectorRecord &r : batch) n += r.attachmentId == id;
            if (batch.size() < std::size_t(attachment_cloud::kChunksPerPage)) return n;
            cursor = AttachmentStore::ChunkKey{batch.back().attachmentId, batch.back().ordinal};
        }
    };
    const struct {
        const char *name;
        QString id;
        bool written;
    } cases[] = {{"196,608 bytes", atBound, true}, {"196,609 bytes", over, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The text went up for both ids, so a missing vector page is due to the byte bound and not
        // to missing text.
        ASSERT_TRUE(cloud_.document("(default)", attachmentPath(c.id)));
        const std::optional<Map> page =
            cloud_.document("(default)", "users/" + uid_ + "/attachment_chunk_pages/" + attachment_cloud::vectorPageId(c.id, profile.tag(), 0));
        EXPECT_EQ(page.has_value(), c.written);
        if (page) EXPECT_EQ(page->value(u"entries").map().size(), attachment_cloud::kChunksPerPage);
        // A page that is too large counts as unwritten as a whole, so its full number of vectors
        // stays dirty.
        EXPECT_EQ(dirtyOf(c.id), c.written ? 0 : int(attachment_cloud::kChunksPerPage));
    }
}

// Calls that come while a vector push runs join it and, however many, ask for one more pass.
TEST_F(AttachmentSyncTest, CallsDuringAVectorPushJoinItAndGiveOneMorePass) {
    const EmbeddingProfile profile(QString(64, QLatin1Char('a')));
    auto d = device();
    d->addReady(uid_, "a1", 3);
    d->local.store->activateEmbeddingProfile(profile);
    embedAll(*d, uid_, profile);
    // Every pass asks once whether the session may upload, and is told to wait.
    d->uploadAllowed = false;
    // A lone call makes one pass. With four calls the first one starts the push and the other
    // three join it; together they ask for one more pass, which gives 2 and not 4.
    const struct {
        const char *name;
        int calls;
        int passes;
    } cases[] = {{"one call", 1, 1}, {"three calls during the push", 4, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal keeps the vectors dirty, so the second case finds the same work as the first
        // and only the counter has to start over.
        d->uploadAsks = 0;
        std::vector<std::unique_ptr<rozi::test::Started<void>>> calls;
        // The calls are all started before any is waited for; awaiting them one by one would let
        // each push end before the next began.
        for (int i = 0; i < c.calls; ++i) calls.push_back(rozi::test::startTask(d->sync->pushVectors(uid_)));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return std::all_of(calls.begin(), calls.end(), [](const auto &call) { return call->done(); }); }));
        // A caller that joined must end without an error too, not only the one whose push ran.
        for (const auto &call : calls) EXPECT_FALSE(call->error());
        EXPECT_EQ(d->uploadAsks, c.passes);
    }
}

// Discovery that runs into its 30 s deadline (here while a marker is honoured on a slow disk)
// stops there and says so.
TEST_F(AttachmentSyncTest, ContextDiscoveryThatReachesItsDeadlineStopsAndReportsIt) {
    auto d = device();
    d->local.addContext(uid_, "ctx1");
    // An attachment under the context gives the marker something to purge, which is what leads
    // discovery to the attachment root.
    d->addReady(uid_, "c1", 1, "ctx1", AttachmentParentKind::context);
    cloud_.putDocument("(default)", attachmentPath("context_ctx1"),
                       Map{{"id", Value("context_ctx1")}, {"parentKind", Value("context")}, {"parentId", Value("ctx1")}, {"deleted", Value(true)},
                           {"deletedAt", Value(firebase::Timestamp::fromMilliseconds(9))}, {"scope", Value("context")}});

    // From here time moves only when the test says so, and 31 seconds pass without any real
    // waiting.
    ScopedVirtualClock clock;
    d->rootGate = std::make_shared<AsyncEvent>();
    rozi::test::ScopedLogCapture logs;
    auto discovering = rozi::test::startTask(d->sync->discoverContextMarkers(uid_));
    // The clock may move only once discovery stands at the gate. Moved earlier, the time could
    // pass before the deadline had been set.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return d->rootReached; }));
    // One second past the 30 second limit, and before the gate opens, so discovery comes back from
    // the slow root with its time already used up.
    clock->advance(std::chrono::seconds(31));
    d->rootGate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return discovering->done(); }));
    // The deadline does not reach the caller as an error; the log is the only place that tells of
    // it.
    EXPECT_FALSE(discovering->error());
    EXPECT_TRUE(logs->contains(QStringLiteral("[Attachments] discoverContextMarkers failed ("))) << logs->lines.join('\n').toStdString();
    EXPECT_TRUE(logs->contains(QStringLiteral("DiscoveryDeadline")));
}

TEST_F(AttachmentSyncTest, ABrokenCloudCopyLeavesTheLocalRowAsItWas) {
    auto first = device();
    // 130 chunks give page 0 with 100 and page 1 with 30, so the first case can lose its second
    // page while the first is still readable.
    first->addReady(uid_, "a1", 130);
    runTask(first->sync->pushPending(uid_));
    const Map doc = *cloud_.document("(default)", attachmentPath("a1"));
    const QString revision = doc.value(u"chunkRevision").toString();

    struct Case {
        const char *name;
        std::function<void()> breakIt;
        const char *failure;
    };
    // The cases run in this order on one cloud, and each leaves its damage behind. The second
    // replaces the attachment's document, so it does not depend on the page the first one removed.
    const Case cases[] = {
        {"page 1 missing", [&] { cloud_.removeDocument("(default)", "users/" + uid_ + "/attachment_chunk_pages/text_a1_" + revision + "_1"); },
         "AttachmentFormatError"},
        {"a context marker's id", [&] {
             // Still a session attachment by its other fields, but under an id that begins with
             // "context_", the form used by the markers of deleted contexts.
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
        // A new device has no throttle and no row for the session yet, so each case really reads
        // the broken copy.
        auto second = device();
        rozi::test::ScopedLogCapture logs;
        EXPECT_FALSE(runTask(second->sync->hydrateSession(uid_, "s1")));
        EXPECT_TRUE(logs->contains(QStringLiteral("[Attachments] hydrateAttachment failed (") + c.failure));
        EXPECT_FALSE(second->local.row("a1", uid_));
        // Page 0 was there to be read, but its 100 chunks must not stay behind: an attachment is
        // taken in whole or not at all.
        EXPECT_TRUE(runTask(second->local.store->chunksPage(uid_, "a1", -1, 10)).isEmpty());
    }
}

}  // namespace

namespace {

// The second device's attachment service, knowing the topics `topics` and, for the live session,
// the topic `liveTopic`; `more` scripts the rest.
std::unique_ptr<AttachmentService> serviceOn(Device &d, std::shared_ptr<QStringList> topics, std::shared_ptr<std::optional<QString>> liveTopic,
                                             std::function<QCoro::Task<std::optional<QString>>(QString)> sessionTopic = nullptr,
                                             std::function<void(AttachmentServiceTwin::Script &)> more = nullptr) {
    // The functions below refer to `d`, so the device must outlive the service made here.
    AttachmentServiceTwin::Script e;
    e.currentUid = [&d] { return d.signedIn; };
    e.runState = [&d] { return &d.runState; };
    e.store = [&d] { return d.local.store.get(); };
    e.sync = [&d] { return d.sync.get(); };
    // Looks into the shared list at each call, so a test can delete a topic while the service runs
    // simply by changing its own list.
    e.topics.topicExists = [&d, topics](const QString &uid, const QString &id) { return uid == d.signedIn && topics->contains(id); };
    e.topics.parentIdForSession = sessionTopic ? sessionTopic : [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    e.topics.liveSessionParentId = [liveTopic] { return *liveTopic; };
    // Runs after the defaults are set and before the script is moved into the service, so `more`
    // can add functions or replace the ones above.
    if (more) more(e);
    auto service = std::make_unique<AttachmentService>(std::move(e), PreferencesStore::instance());
    // The same directory that Device::Originals reports, so the service's files and the sync's
    // deletions meet under one root.
    service->files().setRootForTesting(d.home.filePath("root"));
    return service;
}

}  // namespace

TEST_F(AttachmentSyncTest, ATopicOwedWhileSyncIsOffIsPreparedAtTheNextAccountReadyUnlessAStopDroppedIt) {
    cloud_.putDocument("(default)", "users/" + uid_ + "/topics/t1", Map{{"name", Value("Roadmap")}});
    auto first = device();
    first->local.addTopic(uid_, "t1");
    first->addReady(uid_, "a1", 3, "t1", AttachmentParentKind::topic);
    runTask(first->sync->pushPending(uid_));
    ASSERT_TRUE(cloud_.document("(default)", attachmentPath("a1")));

    auto second = device();
    second->local.addTopic(uid_, "t1");
    auto topics = std::make_shared<QStringList>(QStringList{"t1"});
    auto service = serviceOn(*second, topics, std::make_shared<std::optional<QString>>());

    // A topic this device does not have (deleted here, or not the user's own) is not read at all.
    cloud_.recordRequests();
    // The answer is false without a single request: whether the topic exists is settled on this
    // device before the cloud is asked. The empty id is refused the same way.
    EXPECT_EQ(runTask(service->prepareTopic("t9")), std::optional<bool>(false));
    EXPECT_EQ(runTask(service->prepareTopic("")), std::optional<bool>(false));
    EXPECT_TRUE(cloud_.requests().empty());

    // Sync off: owed; a stop forgets it, so the account ready after it reads nothing.
    second->syncOn = false;
    // False now, but the topic is remembered as owed; the rest of the test turns on who may clear
    // that debt.
    EXPECT_EQ(runTask(service->prepareTopic("t1")), std::optional<bool>(false));
    runTask(service->stop());
    second->syncOn = true;
    // Sync is on again and the account is ready, so the only thing that can keep a1 away is that
    // the stop dropped the debt.
    runTask(service->onAccountReady());
    EXPECT_FALSE(second->local.row("a1", uid_));

    // Owed again: the next account ready prepares it.
    second->syncOn = false;
    EXPECT_EQ(runTask(service->prepareTopic("t1")), std::optional<bool>(false));
    second->syncOn = true;
    runTask(service->onAccountReady());
    const std::optional<ContextAttachment> row = second->local.row("a1", uid_);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->parentKind, AttachmentParentKind::topic);
    EXPECT_EQ(runTask(second->local.store->chunksPage(uid_, "a1", -1, 100)).size(), 3);

    // Prepared while sync runs; a topic deleted here meanwhile answers false.
    EXPECT_EQ(runTask(service->prepareTopic("t1")), std::optional<bool>(true));
    // The list is shared with the service, so this plays the topic's deletion on this device
    // without telling the service.
    topics->clear();
    EXPECT_EQ(runTask(service->prepareTopic("t1")), std::optional<bool>(false));
}

TEST_F(AttachmentSyncTest, ASessionsPreparationTakesItsTopicAndALiveSessionWithoutItsRowTheTopicChosenForIt) {
    cloud_.putDocument("(default)", "users/" + uid_ + "/topics/t1", Map{{"name", Value("Roadmap")}});
    cloud_.putDocument("(default)", "users/" + uid_ + "/topics/t2", Map{{"name", Value("Hiring")}});
    auto first = device();
    first->local.addTopic(uid_, "t1");
    first->local.addTopic(uid_, "t2");
    first->addReady(uid_, "a1", 2, "t1", AttachmentParentKind::topic);
    first->addReady(uid_, "a2", 2, "t2", AttachmentParentKind::topic);
    runTask(first->sync->pushPending(uid_));

    auto second = device();
    second->local.addTopic(uid_, "t1");
    second->local.addTopic(uid_, "t2");
    auto topics = std::make_shared<QStringList>(QStringList{"t1", "t2"});
    auto liveTopic = std::make_shared<std::optional<QString>>(QStringLiteral("t2"));
    // The stored session s1 belongs to t1; s2 has no row yet.
    auto storedTopics = std::make_shared<QHash<QString, QString>>(QHash<QString, QString>{{"s1", "t1"}});
    // A session that is not in the table gets no topic from this lookup, which leaves room for the
    // topic chosen for the live session.
    auto service = serviceOn(*second, topics, liveTopic, [storedTopics](QString sessionId) -> QCoro::Task<std::optional<QString>> {
        if (storedTopics->contains(sessionId)) co_return storedTopics->value(sessionId);
        co_return std::nullopt;
    });

    EXPECT_EQ(runTask(service->prepareSession("s1")), std::optional<bool>(true));
    EXPECT_TRUE(second->local.row("a1", uid_));
    // The live topic is t2 at this moment, yet preparing the stored session s1 takes only t1, the
    // topic of its row.
    EXPECT_FALSE(second->local.row("a2", uid_));

    // The live session s1 keeps its stored topic; s2 takes the one chosen for it.
    const auto waitForLive = [&](const QString &sessionId, const QString &attachmentId) {
        // One bounded wait may end before the preparation does, so waiting is repeated up to 20
        // times until the row is there. The 50 event rounds after it let late work finish, so a
        // check that a row is absent does not pass merely by being early.
        runTask(service->prepareLiveSession(sessionId, std::nullopt));
        for (int i = 0; i < 20 && !second->local.row(attachmentId, uid_); ++i) runTask(service->waitForLiveSession(sessionId));
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    };
    // For s1 the row of a2 must not come, so this goes through all 20 waits before the check.
    waitForLive("s1", "a2");
    EXPECT_FALSE(second->local.row("a2", uid_));
    waitForLive("s2", "a2");
    EXPECT_TRUE(second->local.row("a2", uid_));

    // Sync off: the session is owed with its topic, and the next account ready prepares both.
    cloud_.putDocument("(default)", "users/" + uid_ + "/topics/t3", Map{{"name", Value("Later")}});
    // The third topic appears only now and s1 is moved to it. Its attachment a3 cannot have come
    // with the earlier preparations, so its arrival shows that the replay did the work.
    first->local.addTopic(uid_, "t3");
    first->addReady(uid_, "a3", 2, "t3", AttachmentParentKind::topic);
    runTask(first->sync->pushPending(uid_));
    second->local.addTopic(uid_, "t3");
    topics->append("t3");
    (*storedTopics)["s1"] = "t3";
    second->syncOn = false;
    EXPECT_EQ(runTask(service->prepareSession("s1")), std::optional<bool>(false));
    second->syncOn = true;
    // Turning sync on by itself starts nothing; the debt is paid only at the account ready below.
    EXPECT_FALSE(second->local.row("a3", uid_));
    runTask(service->onAccountReady());
    EXPECT_TRUE(second->local.row("a3", uid_));
}

TEST_F(AttachmentSyncTest, TheWaitForALiveSessionsPreparationEndsAfterTwoSecondsWhileThePreparationGoesOn) {
    auto first = device();
    first->addReady(uid_, "a1", 2);
    runTask(first->sync->pushPending(uid_));
    auto second = device();

    // The session's topic lookup holds the preparation until the test lets it go.
    auto gate = std::make_shared<AsyncEvent>();
    // Shared with the lookup inside the service, because the preparation can outlast the call that
    // started it.
    auto reached = std::make_shared<bool>(false);
    auto service = serviceOn(*second, std::make_shared<QStringList>(), std::make_shared<std::optional<QString>>(),
                             [gate, reached](QString) -> QCoro::Task<std::optional<QString>> {
                                 *reached = true;
                                 co_await *gate;
                                 co_return std::nullopt;
                             });
    // Nothing runs: at once.
    runTask(service->waitForLiveSession("s1"));
    // With no session given there is nothing to wait for, so this returns at once too.
    runTask(service->waitForLiveSession(std::nullopt));

    ScopedVirtualClock clock;
    auto starting = rozi::test::startTask(service->prepareLiveSession("s1", std::nullopt));
    for (int i = 0; i < 300 && !*reached; ++i) rozi::test::processEventsFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(*reached);
    // The session's own files are here although its topic is still being looked up, so they do not
    // wait for that lookup.
    EXPECT_TRUE(second->local.row("a1", uid_));
    // 1,900 ms is still within the 2 second bound, so the call is held; the 200 ms below bring it
    // to 2,100 ms and it ends, while the gate keeps the preparation itself running.
    clock->advance(std::chrono::milliseconds(1'900));
    QCoreApplication::processEvents();
    EXPECT_FALSE(starting->done());
    clock->advance(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    EXPECT_TRUE(starting->done());

    // Another wait for the same session is bounded the same way; another session's is not held.
    runTask(service->waitForLiveSession("s9"));
    // This wait has its own two seconds, counted from its start: the 2,100 ms already gone do not
    // shorten it.
    auto waiting = rozi::test::startTask(service->waitForLiveSession("s1"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(waiting->done());
    clock->advance(std::chrono::milliseconds(2'100));
    QCoreApplication::processEvents();
    EXPECT_TRUE(waiting->done());

    // Once the preparation ended, a wait completes at once.
    gate->set();
    // The event rounds let the released preparation run to its end. The virtual clock then stands
    // still, so a wait that relied on its timeout would not return.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    runTask(service->waitForLiveSession("s1"));
}

TEST_F(AttachmentSyncTest, WhileASessionIsCapturedHereFilesAddedElsewhereArriveUntilItIsUnboundOrProvenDeleted) {
    auto first = device();
    auto second = device();
    // Polling every 50 ms lets the watch notice changes within the short waits below.
    second->app->firestore().setPollInterval(std::chrono::milliseconds(50));
    auto service = serviceOn(*second, std::make_shared<QStringList>(), std::make_shared<std::optional<QString>>());
    SessionPhotoService &photos = service->sessionPhotos();
    const auto arrives = [&](const QString &id) {
        // Gives the document up to 100 rounds of 50 ms, about five seconds, and stops as soon as
        // the row is there.
        for (int i = 0; i < 100 && !second->local.row(id, uid_); ++i) rozi::test::processEventsFor(std::chrono::milliseconds(50));
        return second->local.row(id, uid_).has_value();
    };

    // Sync off: no watch.
    second->syncOn = false;
    photos.setCapturingSession(QStringLiteral("s1"));
    EXPECT_FALSE(photos.isWatching());
    second->syncOn = true;
    // The binding is set again after sync came on, since the first attempt left no watch behind.
    photos.setCapturingSession(QStringLiteral("s1"));
    ASSERT_TRUE(photos.isWatching());

    first->addReady(uid_, "a1", 3);
    runTask(first->sync->pushPending(uid_));
    ASSERT_TRUE(arrives("a1"));
    const auto chunks = [&] { return runTask(second->local.store->chunksPage(uid_, "a1", -1, 100)).size(); };
    // The row can be visible before its chunks are, so the three chunks get a wait of their own.
    for (int i = 0; i < 100 && chunks() < 3; ++i) rozi::test::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(chunks(), 3);

    // Unbound: nothing more arrives.
    photos.setCapturingSession(std::nullopt);
    EXPECT_FALSE(photos.isWatching());
    first->addReady(uid_, "a2", 1);
    runTask(first->sync->pushPending(uid_));
    // Ten poll intervals: long enough for a watch that was still running to bring a2 in.
    rozi::test::processEventsFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(second->local.row("a2", uid_));

    // Bound again, the session deleted elsewhere: its documents go and the removal is proven, so
    // the session's attachments go here too and the binding ends.
    photos.setCapturingSession(QStringLiteral("s1"));
    // a2 was pushed while nothing was bound, so a new watch has to pick up what is already there
    // and not only later changes.
    ASSERT_TRUE(arrives("a2"));
    cloud_.removeDocument("(default)", "users/" + uid_ + "/sessions/s1");
    // The session document's absence alone could have other causes; this record is the proof of
    // deletion. The document of a2 stays in the cloud, so its row can only go because the session
    // did.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessionDeletions/s1", Map{{"deletedAt", Value(firebase::Timestamp::fromMilliseconds(9))}});
    cloud_.removeDocument("(default)", attachmentPath("a1"));
    for (int i = 0; i < 100 && photos.boundSessionId(); ++i) rozi::test::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(photos.boundSessionId());
    EXPECT_FALSE(photos.isWatching());
    const std::optional<ContextAttachment> gone = second->local.row("a2", uid_);
    // Either outcome counts as removed: the row is gone, or it remains only as a tombstone.
    EXPECT_TRUE(!gone || gone->tombstone);
}

// A document that cannot be applied yet (its page is not there) is tried again a moment later,
// without any further change of the document; a session deleted elsewhere whose row here carries
// the restore mark keeps its photos and stays bound.
TEST_F(AttachmentSyncTest, TheLiveWatchRetriesADocumentThatFailedAndARestoreMarkedSessionKeepsItsPhotos) {
    auto first = device();
    auto second = device();
    second->app->firestore().setPollInterval(std::chrono::milliseconds(50));
    auto service = serviceOn(*second, std::make_shared<QStringList>(), std::make_shared<std::optional<QString>>());
    SessionPhotoService &photos = service->sessionPhotos();

    first->addReady(uid_, "a1", 3);
    runTask(first->sync->pushPending(uid_));
    const QString revision = cloud_.document("(default)", attachmentPath("a1"))->value(u"chunkRevision").toString();
    const QString page = "users/" + uid_ + "/attachment_chunk_pages/text_a1_" + revision + "_0";
    const Map pageData = *cloud_.document("(default)", page);
    // The document now names a page that is not there, so the watch's first attempt to apply it
    // must fail.
    cloud_.removeDocument("(default)", page);

    photos.setCapturingSession(QStringLiteral("s1"));
    ASSERT_TRUE(photos.isWatching());
    rozi::test::processEventsFor(std::chrono::milliseconds(400));
    // Eight poll intervals later there is still no text, so what arrives below comes from a retry.
    EXPECT_TRUE(runTask(second->local.store->chunksPage(uid_, "a1", -1, 10)).isEmpty());
    // The page arrives; the attachment document itself does not change again.
    cloud_.putDocument("(default)", page, pageData);
    const auto chunks = [&] { return runTask(second->local.store->chunksPage(uid_, "a1", -1, 10)).size(); };
    for (int i = 0; i < 80 && chunks() < 3; ++i) rozi::test::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(chunks(), 3);

    // Restored here without a deletion check: the session's removal elsewhere leaves its photos.
    SQLite::Statement mark(*second->local.db, "UPDATE sessions SET restored_without_deletion_check = 1 WHERE firestore_id = 's1'");
    // Written straight to the table, because the mark is a column of the session's row and not
    // part of the attachment store.
    mark.exec();
    cloud_.removeDocument("(default)", "users/" + uid_ + "/sessions/s1");
    // The attachment's document goes as well. Without the restore mark its removal would count
    // against the row here, so the row's survival rests on the mark.
    cloud_.removeDocument("(default)", attachmentPath("a1"));
    // Leaves the watch sixteen poll intervals to act on the removals before the row is checked.
    rozi::test::processEventsFor(std::chrono::milliseconds(800));
    const std::optional<ContextAttachment> kept = second->local.row("a1", uid_);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->tombstone);
    EXPECT_EQ(photos.boundSessionId(), std::optional<QString>(QStringLiteral("s1")));
    EXPECT_TRUE(photos.isWatching());
    photos.setCapturingSession(std::nullopt);
}

TEST_F(AttachmentSyncTest, ASessionIsAdmittedAtOnceWhenItIsHereAndOnlyWithAFreshCloudProofWhenItIsNot) {
    using A = SessionPhotoAdmission;
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/s2", Map{{"title", Value("Planning")}, {"userId", Value(uid_)}});
    // Lies under this user's path but names another owner, so the admission has to read the
    // `userId` field and not rely on where the document is.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/s3", Map{{"title", Value("Theirs")}, {"userId", Value("someone-else")}});
    auto first = device();
    first->local.addSession(uid_, "s2");
    first->addReady(uid_, "p2", 1, "s2");
    runTask(first->sync->pushPending(uid_));
    ASSERT_TRUE(cloud_.document("(default)", attachmentPath("p2")));

    auto second = device();
    bool regionReady = true;
    QStringList madeRows;
    auto service = serviceOn(*second, std::make_shared<QStringList>(), std::make_shared<std::optional<QString>>(), nullptr,
                             [&](AttachmentServiceTwin::Script &e) {
                                 // Null plays a device that cannot reach the cloud database. The
                                 // flag is read at each call, so a case can switch it without a
                                 // new service.
                                 e.regionalDatabase = [&](const QString &uid) -> firebase::Firestore * {
                                     return regionReady && uid == uid_ ? &second->app->firestore() : nullptr;
                                 };
                                 // Makes the session's row as the App would and notes its id, so
                                 // the test can tell which admissions created one.
                                 e.ensureOwnedSession = [&](std::function<bool()>, QString sessionId, std::function<bool()>, QString uid,
                                                            Map) -> QCoro::Task<std::optional<SessionPhotoCloud::OwnedRow>> {
                                     second->local.addSession(uid, sessionId);
                                     madeRows << sessionId;
                                     co_return SessionPhotoCloud::OwnedRow{true, 7};
                                 };
                             });
    SessionPhotoService &photos = service->sessionPhotos();
    const auto admit = [&](const QString &sessionId, std::optional<QString> owner = std::nullopt) { return runTask(photos.admit(sessionId, owner)); };

    struct Case {
        const char *what;
        QString session;
        bool region;
        bool sync;
        A expected;
    };
    // A stored session is ready whatever the cloud or the sync switch says; a missing one needs
    // both. The id "a/b" is refused because a slash would make two path segments of it.
    const Case cases[] = {
        {"an id that is no single segment", "a/b", true, true, A::stopped},
        {"an empty id", "", true, true, A::stopped},
        {"a stored session, offline", "s1", false, true, A::ready},
        {"a stored session, sync off", "s1", true, false, A::ready},
        {"a missing session, offline", "s9", false, true, A::offlineOrUnverified},
        {"a missing session, sync off", "s9", true, false, A::syncOffHereForPreparation},
        {"a missing session the cloud does not have", "s9", true, true, A::offlineOrUnverified},
        {"another user's session", "s3", true, true, A::sessionGone},
    };
    for (const Case &c : cases) {
        regionReady = c.region;
        second->syncOn = c.sync;
        EXPECT_EQ(admit(c.session), c.expected) << c.what;
    }
    regionReady = true;
    second->syncOn = true;
    // s1 is stored here and was admitted above; only the foreign owner given with the request
    // makes it count as gone.
    EXPECT_EQ(admit("s1", QStringLiteral("someone-else")), A::sessionGone);
    // Refused sessions must leave no row behind, and sessions already stored need no new one.
    EXPECT_TRUE(madeRows.isEmpty());

    // A session only the cloud has: its row is made, its files read in.
    EXPECT_EQ(admit("s2"), A::ready);
    EXPECT_EQ(madeRows, QStringList{"s2"});
    EXPECT_TRUE(second->local.row("p2", uid_));

    // Captured here: ready even offline.
    photos.setCapturingSession(QStringLiteral("s1"));
    regionReady = false;
    EXPECT_EQ(admit("s1"), A::ready);
    photos.setCapturingSession(std::nullopt);
    regionReady = true;

    // Deleted elsewhere without the restore mark: its attachments go here.
    second->addReady(uid_, "a1", 1);
    // The session's own cloud document is still there, so the deletion record alone is enough to
    // refuse it.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessionDeletions/s1", Map{{"deletedAt", Value(firebase::Timestamp::fromMilliseconds(9))}});
    EXPECT_EQ(admit("s1"), A::sessionGone);
    const std::optional<ContextAttachment> gone = second->local.row("a1", uid_);
    EXPECT_TRUE(!gone || gone->tombstone);
}

TEST_F(AttachmentSyncTest, APhotoIsTakenInOnceUnderItsGivenNameAndANonImageLeavesNothingBehind) {
    auto second = device();
    auto service = serviceOn(*second, std::make_shared<QStringList>(), std::make_shared<std::optional<QString>>());
    const QString png = second->home.filePath("shot.png");
    const QString text = second->home.filePath("notes.txt");
    const QString other = second->home.filePath("other.png");
    // The two images are the 8-byte PNG signature followed by 6 bytes of text, 14 in all. They
    // differ in content, so `other` cannot be turned away as a duplicate of `png`.
    for (const auto &[path, bytes] : {std::pair{png, QByteArray("\x89PNG\r\n\x1a\n-bytes", 14)}, std::pair{text, QByteArray("plain words")},
                                      std::pair{other, QByteArray("\x89PNG\r\n\x1a\n-other", 14)}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const auto stored = [&] {
        QStringList names;
        for (const ContextAttachment &a : runTask(second->local.store->forParent(uid_, AttachmentParentKind::session, "s1", true))) names << a.displayName;
        return names;
    };

    EXPECT_EQ(runTask(service->addPhoto("Screenshot 10:42:07", "s1", png)), AddPhotoOutcome::added);
    // The same file under another name is still the same photo: the content decides, and the first
    // name stays, as the list below shows.
    EXPECT_EQ(runTask(service->addPhoto("Photo 10:43:00", "s1", png)), AddPhotoOutcome::duplicate);
    EXPECT_EQ(runTask(service->addPhoto("Photo 10:44:00", "s1", text)), AddPhotoOutcome::failed);
    EXPECT_EQ(runTask(service->addPhoto("Photo", "s-missing", other)), AddPhotoOutcome::sessionGone);
    EXPECT_EQ(stored(), QStringList{"Screenshot 10:42:07"});
    // One file for four attempts: the duplicate, the text file and the photo for the missing
    // session must leave no copy in the user's folder.
    EXPECT_EQ(QDir(second->home.filePath("root/" + uid_)).entryList(QDir::Files).size(), 1);

    // A whole add runs later, as one intake; stopped work makes it stale from the start.
    bool ranInsideTheCall = true;
    std::optional<bool> currentAtStart;
    // The body records whether its intake is still current. An empty `currentAtStart` means it has
    // not run yet, which is how the next line sees whether it ran inside the call.
    auto calling = rozi::test::startTask(service->runPhotoIntake([&](std::function<bool()> intakeCurrent) -> QCoro::Task<void> {
        currentAtStart = intakeCurrent();
        co_return;
    }));
    ranInsideTheCall = currentAtStart.has_value();
    // Comes before any event is processed, so the stop falls between the request and the start of
    // the body.
    runTask(service->stop());
    for (int i = 0; i < 20 && !calling->done(); ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(ranInsideTheCall);
    // The body does run after the stop, but its check answers false from the first moment, which
    // tells it to leave things alone.
    EXPECT_EQ(currentAtStart, std::optional<bool>(false));
    EXPECT_THROW(runTask(service->runPhotoIntake([](std::function<bool()>) -> QCoro::Task<void> {
                     throw std::runtime_error("body failed");
                     // Not reached, but its presence makes the lambda a coroutine: the exception
                     // then travels in the task to the caller instead of leaving the call
                     // directly.
                     co_return;
                 })),
                 std::runtime_error);
}
