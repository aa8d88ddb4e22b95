// The staging directory: the recovery at start finishes listed erasures once per listing and
// removes only what the App staged, never through a link; releases never leave it.
#include "features/attachments/attachment_staging.h"
#include "runtime/preferences_store.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

void touch(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

struct StagingFixture {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences = std::make_unique<PreferencesStore>(dir.filePath("prefs/preferences.json"));
    QStringList erased;
    AttachmentStaging staging{[this](QString uid) -> QCoro::Task<void> {
        erased << uid;
        co_return;
    }};
    QString root() const { return dir.filePath("attachments/.staging"); }
    StagingFixture() {
        staging.setStagingRoot(root());
        staging.setPreferences(preferences.get());
    }
};

QString failureOf(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("none");
}

}  // namespace

TEST(AttachmentStaging, TheRecoveryFinishesEachListedErasureAndRemovesOnlyTheAppsStagedEntries) {
    StagingFixture f;
    ASSERT_TRUE(f.preferences->setStringList(AttachmentStaging::kPendingErasureKey, {"u1", "u1"}));
    const QString oldScratch = f.root() + "/extract-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString oldPaste = f.root() + "/paste-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".png";
    QDir().mkpath(oldScratch + "/sub");
    touch(oldPaste);
    touch(f.root() + "/notes.txt");  // not the App's: stays
    const QString userFolder = f.dir.filePath("Documents");
    QDir().mkpath(userFolder);
    touch(userFolder + "/keep.txt");
    ASSERT_TRUE(QFile::link(userFolder, f.root() + "/link"));

    // A release through the link does nothing.
    runTask(f.staging.release(f.root() + "/link/keep.txt"));
    EXPECT_TRUE(QFile::exists(userFolder + "/keep.txt"));

    runTask(f.staging.start());
    EXPECT_EQ(f.erased, (QStringList{"u1", "u1"}));
    EXPECT_EQ(f.preferences->getStringList(AttachmentStaging::kPendingErasureKey), QStringList{});
    EXPECT_TRUE(QFileInfo(f.root() + "/link").isSymLink());  // never followed nor removed
    EXPECT_FALSE(QFileInfo::exists(oldScratch));
    EXPECT_FALSE(QFileInfo::exists(oldPaste));
    EXPECT_TRUE(QFile::exists(f.root() + "/notes.txt"));
    EXPECT_TRUE(QFile::exists(userFolder + "/keep.txt"));

    // Later entries are new, and released only inside staging.
    const StagedFile paste = runTask(f.staging.create());
    EXPECT_TRUE(QFileInfo(paste.path()).fileName().startsWith("paste-"));
    EXPECT_TRUE(paste.path().endsWith(".png"));
    runTask(f.staging.release(f.root()));  // the directory itself is not inside itself
    EXPECT_TRUE(QFileInfo(f.root()).isDir());
    runTask(f.staging.release(f.dir.filePath("attachments/other.txt")));
    paste.release();
    EXPECT_FALSE(QFile::exists(paste.path()));
    paste.release();  // already gone: nothing, no error
    EXPECT_THROW(runTask(f.staging.createDir("../x")), std::invalid_argument);
}

TEST(AttachmentStaging, AnErasureThatCannotBeDelistedStaysListedAndTheRecoveryRunsAgain) {
    StagingFixture f;
    ASSERT_TRUE(f.preferences->setStringList(AttachmentStaging::kPendingErasureKey, {"u1"}));
    // The preferences' folder becomes a file: every later write fails.
    ASSERT_TRUE(QDir(f.dir.filePath("prefs")).removeRecursively());
    touch(f.dir.filePath("prefs"));
    EXPECT_EQ(failureOf(f.staging.start()), "Could not persist attachment erasure");
    EXPECT_EQ(f.preferences->getStringList(AttachmentStaging::kPendingErasureKey), QStringList{"u1"});
    EXPECT_EQ(failureOf(f.staging.ready()), "Could not persist attachment erasure");
    EXPECT_EQ(f.erased.size(), 2);  // not cached: run again
}

TEST(AttachmentStaging, APendingErasureListOfAnotherTypeReadsAsEmpty) {
    StagingFixture f;
    ASSERT_TRUE(f.preferences->setString(AttachmentStaging::kPendingErasureKey, "u1"));
    runTask(f.staging.start());
    EXPECT_TRUE(f.erased.isEmpty());
}

// A listed entry that is no user id (climbing, empty) is dropped with a warning instead of failing
// every recovery; the real ids are still erased.
TEST(AttachmentStaging, AListedEntryThatIsNoUserIdIsDroppedAndTheOthersAreErased) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath("preferences.json"));
    const QString root = dir.filePath("attachments");
    QStringList erased;
    AttachmentStaging staging{[&](QString uid) -> QCoro::Task<void> {
        erased << uid;
        QCoro::Task<void> deleting = IoAttachmentFiles::deleteUserDir(uid, root);  // refuses what is not one segment
        co_await std::move(deleting);
    }};
    staging.setStagingRoot(root + "/.staging");
    staging.setPreferences(&preferences);
    QDir().mkpath(root + "/u1");
    QDir().mkpath(dir.filePath("u9"));
    ASSERT_TRUE(preferences.setStringList(AttachmentStaging::kPendingErasureKey, {"../u9", "", "u1"}));
    runTask(staging.start());
    EXPECT_EQ(erased, QStringList{"u1"});
    EXPECT_EQ(preferences.getStringList(AttachmentStaging::kPendingErasureKey), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(root + "/u1"));
    EXPECT_TRUE(QFileInfo(dir.filePath("u9")).isDir());
}
