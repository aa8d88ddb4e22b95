// The attachment service over a real store, file store and indexing queue (its document reader
// scripted): file intake outcomes, rollback of a copy that lost its run, retry, deletion, the
// clean-up of tombstones at account start and the local erasure of an account.
#include "attachment_store_fixture.h"

#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "runtime/preferences_store.h"

#include "support/attachment_indexing_queue_twin.h"
#include "support/attachment_service_twin.h"
#include "support/attachment_staging_twin.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace rozi::test;

namespace {

// Builds the service, the indexing queue and the staging on one store, one root folder and one run
// state. The scripts capture this, so a fixture must stay where it was built. Member order
// matters: dir comes before preferences, which takes its path from it, and staging, queue and
// service come last, so they are destroyed before the things they point to.
struct ServiceFixture {
    AttachmentStoreFixture db;
    QTemporaryDir dir;
    AttachmentRunState runState;
    QString uid = QStringLiteral("u1");
    // Runs when the service asks for the device id, which lets a test change the surroundings in
    // the middle of an intake. Empty means nothing happens.
    std::function<void()> onDeviceId;
    std::unique_ptr<PreferencesStore> preferences = std::make_unique<PreferencesStore>(dir.filePath("preferences.json"));
    std::unique_ptr<AttachmentStaging> staging;
    std::unique_ptr<AttachmentIndexingQueue> queue;
    std::unique_ptr<AttachmentService> service;
    // Lies beside the "in" folder where file() writes its sources, so a source is not mistaken for
    // a stored copy.
    QString root() const { return dir.filePath("attachments"); }

    // Staging and the service need each other. Staging is built first with a script that reaches
    // the service through this, and the service is built last, once everything its own script
    // hands out can exist.
    ServiceFixture() {
        db.addSession("u1", "s1");
        db.addContext("u1", "ctx1");
        db.addContext("u1", "ctx2");
        QDir().mkpath(root());
        // The service pointer is still null here and is read when an erasure runs, so no erasure
        // may start before the constructor has finished.
        staging = std::make_unique<AttachmentStaging>(UserErasureTwin::Script{[this](QString user) { return service->deleteForUser(user); }});
        staging->setStagingRoot(root() + "/.staging");
        staging->setPreferences(preferences.get());

        IndexingReaderTwin::Script reader;
        // The reader opens every file and reports the end at the first batch. A drained file
        // therefore finishes without a failure and without chunks, which the store counts as
        // ready.
        reader.open = [](QString, QString) -> QCoro::Task<ExtractionOpenResult> { co_return ExtractionOpenResult{1, "pages"}; };
        reader.next = [](qint64) -> QCoro::Task<UnitBatch> { co_return UnitEnd{}; };
        reader.close = []() -> QCoro::Task<void> { co_return; };
        reader.cancel = [] {};
        IndexingNeighboursTwin::Script qe;
        qe.store = [this] { return db.store.get(); };
        qe.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        // Read at each call, so a test signs the user out or switches the account by assigning
        // uid. The service's script reads the same member.
        qe.currentUid = [this] { return uid; };
        qe.recognize = [](QString) -> QCoro::Task<OcrResult> { co_return OcrResult{{"text"}}; };
        qe.root = [this]() -> QCoro::Task<QString> { co_return root(); };
        qe.release = [](QString) -> QCoro::Task<void> { co_return; };
        qe.nowMs = [this] { return db.clock; };
        queue = std::make_unique<AttachmentIndexingQueue>(std::move(reader), std::move(qe));

        AttachmentServiceTwin::Script e;
        e.currentUid = [this] { return uid; };
        e.deviceId = [this]() -> QCoro::Task<QString> {
            if (onDeviceId) onDeviceId();
            co_return QStringLiteral("device-1");
        };
        e.originDeviceName = []() -> QCoro::Task<QString> { co_return QStringLiteral("Mac"); };
        e.runState = [this] { return &runState; };
        e.store = [this] { return db.store.get(); };
        // The port answers null, so these tests run with no sync object behind the service.
        e.sync = [] { return nullptr; };
        e.indexing = [this] { return queue.get(); };
        e.staging = [this] { return staging.get(); };
        e.nowMs = [this] { return db.clock; };
        service = std::make_unique<AttachmentService>(std::move(e), *preferences);
        // Must be the root the queue's script returns. With two different roots the queue would
        // look for the copies where the service did not put them.
        service->files().setRootForTesting(root());
    }

    // Writes a source file and returns its path. The default bytes are the same for each name, so
    // two files made without bytes of their own count as duplicates within one parent; a test that
    // needs two attachments passes different bytes. The QFile closes on return, so the content is
    // written out before the caller uses the path.
    QString file(const QString &name, const QByteArray &bytes = "%PDF-1.4 plan") {
        const QString path = dir.filePath("in/" + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Lists the copies on disk, not the rows, so that a test can check the two separately. A user
    // without a folder gives an empty list, and the staging directory lies outside the user
    // folders and is not counted.
    QStringList stored(const QString &user = "u1") const {
        QStringList out;
        QDirIterator it(root() + "/" + user, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }
    // Hides that the three intake methods differ in argument order: the session one takes the
    // paths first, the other two the parent. A kind that is neither session nor topic goes to
    // addFiles, the one for contexts.
    QList<AddFileOutcome> add(AttachmentParentKind kind, const QString &parent, const QStringList &paths) {
        if (kind == AttachmentParentKind::session) return runTask(service->addSessionFiles(paths, parent));
        if (kind == AttachmentParentKind::topic) return runTask(service->addTopicFiles(parent, paths));
        return runTask(service->addFiles(parent, paths));
    }
};

}  // namespace

// Other devices say where a photo stays by this name: never "Mac" on this computer.
TEST(AttachmentIntake, TheOriginDeviceIsNamedAfterThisComputer) {
    // A host name of blanks or "localhost" says nothing, so the product name is next and a fixed
    // text last. The second case also shows the trimming: "ThinkPad X1\n" loses its line break.
    const struct {
        const char *host, *product, *name;
    } cases[] = {
        {"dana-laptop", "ThinkPad X1", "dana-laptop"},
        {"  ", "ThinkPad X1\n", "ThinkPad X1"},
        {"localhost", "", "Linux computer"},
        {"", "", "Linux computer"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(originDeviceNameOf(QString::fromUtf8(c.host), QString::fromUtf8(c.product)), QString::fromUtf8(c.name)) << c.host;
    // A long host name is cut: 200 letters become 64.
    EXPECT_EQ(originDeviceNameOf(QString(200, u'a'), {}).size(), 64);
}

TEST(AttachmentIntake, EachFileGetsItsOutcome) {
    ServiceFixture f;
    // Directories with the extension of a document. Budget.numbers is reported as an iWork
    // package, folder.pdf as an unsupported type, so the extension decides which refusal the user
    // sees.
    QDir().mkpath(f.dir.filePath("in/Budget.numbers"));
    QDir().mkpath(f.dir.filePath("in/folder.pdf"));
    const QString plan = f.file("plan.pdf");
    // The outcomes come back in the order of the paths, one for each. The plan is listed twice in
    // the same call, so the second must already be compared with the first, and the renamed copy
    // shows that the content counts and not the name.
    const QList<AddFileOutcome> outcomes = f.add(
        AttachmentParentKind::context, "ctx1",
        {f.file("old.doc"), f.dir.filePath("in/Budget.numbers"), f.dir.filePath("in/folder.pdf"), f.file("notes.tiff"), plan, plan,
         f.file("copy of plan.pdf")});
    EXPECT_EQ(outcomes, (QList<AddFileOutcome>{AddFileOutcome::legacyFormat, AddFileOutcome::iworkPackage, AddFileOutcome::unsupportedType,
                                               AddFileOutcome::unsupportedType, AddFileOutcome::added, AddFileOutcome::duplicate,
                                               AddFileOutcome::duplicate}));
    // The same file in another context is added there too.
    EXPECT_EQ(f.add(AttachmentParentKind::context, "ctx2", {plan}), QList<AddFileOutcome>{AddFileOutcome::added});
    // A missing parent is reported by its kind, and the file itself is fine in both calls.
    EXPECT_EQ(f.add(AttachmentParentKind::session, "gone", {plan}), QList<AddFileOutcome>{AddFileOutcome::sessionGone});
    EXPECT_EQ(f.add(AttachmentParentKind::topic, "gone", {plan}), QList<AddFileOutcome>{AddFileOutcome::topicGone});
    EXPECT_EQ(f.add(AttachmentParentKind::context, "ctx1", {}), QList<AddFileOutcome>{});

    const auto rows = runTask(f.db.store->forParent("u1", AttachmentParentKind::context, "ctx1"));
    // Seven paths went in for ctx1 and one row came out; refused files and duplicates leave no
    // row.
    ASSERT_EQ(rows.size(), 1);
    const ContextAttachment &row = rows.front();
    EXPECT_EQ(row.displayName, "plan.pdf");
    EXPECT_EQ(row.mimeType, "application/pdf");
    // The path is relative to the root and built from the user id and the row id. The picked name
    // stays in displayName, so two files of the same name do not collide on disk.
    EXPECT_EQ(row.localPath, "u1/" + row.id + ".pdf");
    // The digest is kept as lower-case hex of the file's bytes, the form a comparison with it has
    // to use.
    EXPECT_EQ(row.contentSha256, QString::fromLatin1(QCryptographicHash::hash("%PDF-1.4 plan", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(row.originDeviceId, "device-1");
    EXPECT_EQ(row.originDeviceName, "Mac");
    EXPECT_TRUE(QFile::exists(f.root() + "/" + *row.localPath));
    // Only the rows that were added hold copies.
    EXPECT_EQ(f.stored().size(), 2);
    // The intake leaves the file to the queue; draining it runs the indexing to its end before the
    // status is read.
    runTask(f.queue->drain());
    EXPECT_EQ(f.db.row(row.id)->status, AttachmentStatus::ready);
}

// A picked name with an accepted extension that is not a regular file (a pipe, a link to a
// device) is refused before anything reads it.
TEST(AttachmentIntake, APipeOrADeviceIsRefusedWithoutBeingRead) {
    ServiceFixture f;
    const QString pipe = f.dir.filePath("in/pipe.pdf");
    QDir().mkpath(f.dir.filePath("in"));
    // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString device = f.dir.filePath("in/zero.txt");
    // The link has an accepted extension, and the device behind it never reports an end of file,
    // so copying or hashing it would not finish. The check has to look at the target and not at
    // the link.
    ASSERT_TRUE(QFile::link("/dev/zero", device));
    EXPECT_EQ(f.add(AttachmentParentKind::session, "s1", {pipe, device}),
              (QList<AddFileOutcome>{AddFileOutcome::failed, AddFileOutcome::failed}));
    // Nothing half-made may stay either: no copy in the user's folder and no row.
    EXPECT_TRUE(f.stored().isEmpty());
    EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM attachments"), 0);
}

TEST(AttachmentIntake, NobodySignedInOrAStoppedRunTakesNothingIn) {
    ServiceFixture f;
    const QString plan = f.file("plan.pdf");
    // An empty uid stands for nobody signed in. The refusal still gives one outcome for each path,
    // so the caller can match them up.
    f.uid.clear();
    EXPECT_EQ(f.add(AttachmentParentKind::session, "s1", {plan, plan}),
              (QList<AddFileOutcome>{AddFileOutcome::notSignedIn, AddFileOutcome::notSignedIn}));
    f.uid = "u1";
    // The user is signed in again, so the different outcome comes from the stopped run alone.
    f.runState.stop();
    EXPECT_EQ(f.add(AttachmentParentKind::session, "s1", {plan}), QList<AddFileOutcome>{AddFileOutcome::stopped});
    EXPECT_TRUE(f.stored().isEmpty());
}

// The run belongs to the user who started it. When the account changes between the copy and the
// row, the intake has to undo the copy itself, because without a row nothing else points to that
// file.
TEST(AttachmentIntake, ASignOutWhileAFileIsTakenInLeavesNoCopyAndNoRow) {
    ServiceFixture f;
    f.onDeviceId = [&] { f.uid = "u2"; };  // after the copy, before the row
    EXPECT_EQ(f.add(AttachmentParentKind::session, "s1", {f.file("plan.pdf")}), QList<AddFileOutcome>{AddFileOutcome::stopped});
    // Looks in the folder of u1, who started the intake, although u2 is signed in by now.
    EXPECT_TRUE(f.stored().isEmpty());
    EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM attachments"), 0);
}

TEST(AttachmentIntake, RetryRequeuesOnlyAFailedAttachmentWhoseCopyIsTheApps) {
    ServiceFixture f;
    // Puts a row straight into the store, past the intake, because the intake could not produce a
    // failed row or a path outside the root. The id also goes in as the last argument, so the rows
    // differ there too.
    const auto insert = [&](const QString &id, AttachmentStatus status, const QString &localPath) {
        ContextAttachment row = f.db.attachment(id, "s1", AttachmentParentKind::session, id);
        row.mimeType = "application/pdf";
        row.status = status;
        row.localPath = localPath;
        ASSERT_EQ(runTask(f.db.store->insertNew(row)), AttachmentInsertResult::inserted);
    };
    // QFile::copy does not create folders, and no intake has run that could have made this one.
    QDir().mkpath(f.root() + "/u1");
    QFile(f.file("x.pdf")).copy(f.root() + "/u1/failed.pdf");
    QFile(f.file("x.pdf")).copy(f.root() + "/u1/ready.pdf");
    insert("failed", AttachmentStatus::failed, "u1/failed.pdf");
    insert("ready", AttachmentStatus::ready, "u1/ready.pdf");
    // The file exists, but its absolute path lies outside the root. What keeps it from being
    // queued is its place, not a missing file.
    insert("outside", AttachmentStatus::failed, f.file("elsewhere.pdf"));
    // All three get the same call. The choice is made inside retry, so a caller does not have to
    // look at the status first.
    for (const QString id : {"failed", "ready", "outside"}) runTask(f.service->retry(id));
    runTask(f.queue->drain());
    EXPECT_EQ(f.db.row("failed")->status, AttachmentStatus::ready);  // indexed again
    EXPECT_EQ(f.db.row("ready")->status, AttachmentStatus::ready);
    // Had it been queued, the scripted reader would have made it ready in the drain above.
    EXPECT_EQ(f.db.row("outside")->status, AttachmentStatus::failed);
}

TEST(AttachmentDeletion, OneAttachmentOrADeletedSessionsGoWithTheirCopies) {
    ServiceFixture f;
    // The contents "a" and "b" differ on purpose; with the default bytes the second file would be
    // a duplicate.
    ASSERT_EQ(f.add(AttachmentParentKind::session, "s1", {f.file("a.pdf", "a"), f.file("b.pdf", "b")}),
              (QList<AddFileOutcome>{AddFileOutcome::added, AddFileOutcome::added}));
    // Lets the indexing finish first, so that the deletions below meet rows at rest.
    runTask(f.queue->drain());
    auto rows = runTask(f.db.store->forParent("u1", AttachmentParentKind::session, "s1"));
    ASSERT_EQ(rows.size(), 2);
    // Deleting one attachment removes its copy at once but leaves its row as a tombstone, while
    // deleting a session, further down, removes the rows themselves.
    runTask(f.service->deleteAttachment(rows[0].id));
    EXPECT_TRUE(f.db.row(rows[0].id)->tombstone);  // kept until its deletion is pushed
    EXPECT_EQ(f.stored().size(), 1);

    runTask(f.service->onSessionDeleted("s1", ""));  // no user: nothing
    EXPECT_EQ(f.stored().size(), 1);
    runTask(f.service->onSessionDeleted("s1", "u1"));
    EXPECT_TRUE(f.stored().isEmpty());
    // The count includes the tombstone left by the single deletion above: the end of the session
    // takes that row too.
    EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM attachments"), 0);
    // The session counts as gone from now on, so a late intake cannot bring files back under it.
    EXPECT_EQ(f.add(AttachmentParentKind::session, "s1", {f.file("c.pdf", "c")}), QList<AddFileOutcome>{AddFileOutcome::sessionGone});

    // A deleted topic's files go the same way.
    f.db.addTopic("u1", "t1");
    // The fixture makes no topic of its own, so the one added just above is the parent here.
    ASSERT_EQ(f.add(AttachmentParentKind::topic, "t1", {f.file("d.pdf", "d")}), QList<AddFileOutcome>{AddFileOutcome::added});
    runTask(f.queue->drain());
    runTask(f.service->onTopicDeleted("t1", "u1"));
    EXPECT_TRUE(f.stored().isEmpty());
    EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM attachments"), 0);
    EXPECT_EQ(f.add(AttachmentParentKind::topic, "t1", {f.file("e.pdf", "e")}), QList<AddFileOutcome>{AddFileOutcome::topicGone});
}

TEST(AttachmentLifeCycle, AccountReadyRemovesTombstonedCopiesAndKeepsUnpushedTombstones) {
    ServiceFixture f;
    // The size counts outcomes, and a refused file has one as well; the row count below is what
    // shows that both were added.
    ASSERT_EQ(f.add(AttachmentParentKind::context, "ctx1", {f.file("a.pdf", "a"), f.file("b.pdf", "b")}).size(), 2);
    runTask(f.queue->drain());
    auto rows = runTask(f.db.store->forParent("u1", AttachmentParentKind::context, "ctx1"));
    ASSERT_EQ(rows.size(), 2);
    // Two tombstones whose copies stayed (a failed file removal): one still to push, one pushed.
    for (const auto &row : rows) runTask(f.db.store->markTombstone("u1", row.id, f.db.clock));
    // A tombstone with dirty still set waits to be pushed. Clearing the flag by hand makes the
    // second row look pushed without a sync.
    f.db.db->exec("UPDATE attachments SET dirty = 0 WHERE id = '" + rows[1].id.toStdString() + "'");
    // Marking a tombstone in the store changes the row and leaves the file alone, which is how
    // both copies are still here.
    ASSERT_EQ(f.stored().size(), 2);
    // The start of the account removes the copies of both tombstones but drops just the pushed
    // row. Losing the other one would lose a deletion that still has to be sent.
    runTask(f.service->onAccountReady());
    EXPECT_TRUE(f.stored().isEmpty());
    EXPECT_TRUE(f.db.row(rows[0].id));
    EXPECT_FALSE(f.db.row(rows[1].id));
}

// There are two separate locks. A stop for deletion holds the run, and an account start does not
// lift that hold. The reset lifts it but leaves the run stopped, and the next account start opens
// it. Hence the order: stop, reset, ready.
TEST(AttachmentLifeCycle, AStopForDeletionHoldsTheRunUntilTheReset) {
    ServiceFixture f;
    runTask(f.service->stop(true));
    runTask(f.service->onAccountReady());
    // A run that cannot begin gives an empty result, which is how the intake and the queue are
    // kept out.
    EXPECT_FALSE(f.runState.begin("u1"));
    runTask(f.service->resetUserData());
    EXPECT_FALSE(f.runState.begin("u1"));  // stopped until the next account start
    runTask(f.service->onAccountReady());
    EXPECT_TRUE(f.runState.begin("u1"));
}

TEST(AttachmentErasure, TheLocalErasureRemovesRowsCopiesAndStagingAndDelistsTheUser) {
    ServiceFixture f;
    ASSERT_EQ(f.add(AttachmentParentKind::session, "s1", {f.file("a.pdf")}), QList<AddFileOutcome>{AddFileOutcome::added});
    // A staged file that was not released, so the erasure has something to clear outside the
    // user's own folder.
    const StagedFile paste = runTask(f.staging->create());
    runTask(f.service->eraseLocal("u1"));
    EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM attachments"), 0);
    // The folder itself must go, not just the files in it.
    EXPECT_FALSE(QFileInfo::exists(f.root() + "/u1"));
    EXPECT_FALSE(QFile::exists(paste.path()));
    // Empty after success. The failing case below leaves the id in this list, from which the
    // recovery at the next start takes it up.
    EXPECT_EQ(f.preferences->getStringList(AttachmentStaging::kPendingErasureKey), QStringList{});
    // The hold outlasts the erasure, so an ordinary account start does not open the run again
    // before a reset.
    EXPECT_TRUE(f.runState.heldForDeletion());

    // Another user signed in meanwhile: incomplete, and the id stays listed for the next start.
    ServiceFixture g;
    g.onDeviceId = nullptr;
    g.uid = "u2";
    EXPECT_THROW(runTask(g.service->eraseLocal("u1")), LocalErasureIncomplete);
    EXPECT_EQ(g.preferences->getStringList(AttachmentStaging::kPendingErasureKey), QStringList{"u1"});
}

// A service made without one of its ports is refused at once, instead of reaching an empty
// neighbour in the middle of an intake.
TEST(AttachmentPorts, AServiceWithoutOneOfItsPortsIsRefused) {
    // A complete set of ports with nothing scripted behind them, enough for a constructor that
    // checks their presence.
    const AttachmentService::Environment whole = AttachmentServiceTwin::Script{};
    // Each entry takes one port away. The lambdas capture nothing, which is why they fit a plain
    // function pointer.
    const std::pair<const char *, void (*)(AttachmentService::Environment &)> cases[] = {
        {"parts", [](AttachmentService::Environment &e) { e.parts.reset(); }},
        {"surroundings", [](AttachmentService::Environment &e) { e.surroundings.reset(); }},
        {"topics", [](AttachmentService::Environment &e) { e.topics.reset(); }},
        {"photoCloud", [](AttachmentService::Environment &e) { e.photoCloud.reset(); }},
    };
    for (const auto &[name, drop] : cases) {
        // A fresh copy for each case, so that one port is missing at a time and the whole set
        // stays complete.
        AttachmentService::Environment e = whole;
        drop(e);
        EXPECT_THROW(AttachmentService(e, PreferencesStore::instance()), std::invalid_argument) << name;
    }
    // The counterpart: the untouched set is accepted, so the exceptions above come from the
    // missing port and nothing else.
    EXPECT_NO_THROW(AttachmentService(whole, PreferencesStore::instance()));
}
