// The staging directory: the recovery at start finishes listed erasures once per listing and
// removes only what the App staged, never through a link; releases never leave it. A clipboard
// paste is staged as PNG, or not at all, and leaves nothing behind when it fails.
#include "features/attachments/attachment_staging.h"
#include "features/attachments/clipboard_image_reader.h"
#include "runtime/preferences_store.h"

#include "support/attachment_staging_twin.h"
#include "support/clipboard_twin.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// Writes a file of one byte. The parent folder must already exist, and the function returns void
// because ASSERT_TRUE needs that.
void touch(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Staging with an erasure that just notes the user ids, in the order and as often as they are
// asked for. The preferences sit in a folder of their own, so a test can break their writes
// without touching the staging files. Members the script and staging use are declared before
// staging and outlive it.
struct StagingFixture {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences = std::make_unique<PreferencesStore>(dir.filePath("prefs/preferences.json"));
    QStringList erased;
    AttachmentStaging staging{UserErasureTwin::Script{[this](QString uid) -> QCoro::Task<void> {
        erased << uid;
        co_return;
    }}};
    QString root() const { return dir.filePath("attachments/.staging"); }
    StagingFixture() {
        staging.setStagingRoot(root());
        staging.setPreferences(preferences.get());
    }
};

// Runs the task and gives the text of its exception, or "none" when it ends normally, so one
// comparison checks both that it failed and why.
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
    // The same user is listed twice on purpose: the recovery works through the entries as they
    // stand and does not merge them.
    ASSERT_TRUE(f.preferences->setStringList(AttachmentStaging::kPendingErasureKey, {"u1", "u1"}));
    // The prefix and a UUID without braces are how the App names its own entries. The recovery
    // goes by that pattern, which is why notes.txt below survives.
    const QString oldScratch = f.root() + "/extract-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString oldPaste = f.root() + "/paste-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".png";
    // The subfolder means that the scratch directory has to be removed with its content. This call
    // also creates the staging root, which the fixture does not do and touch() needs.
    QDir().mkpath(oldScratch + "/sub");
    touch(oldPaste);
    touch(f.root() + "/notes.txt");  // not the App's: stays
    const QString userFolder = f.dir.filePath("Documents");
    QDir().mkpath(userFolder);
    touch(userFolder + "/keep.txt");
    // The entry lies in staging, but its target is the user's own folder.
    ASSERT_TRUE(QFile::link(userFolder, f.root() + "/link"));

    // A release through the link does nothing.
    runTask(f.staging.release(f.root() + "/link/keep.txt"));
    EXPECT_TRUE(QFile::exists(userFolder + "/keep.txt"));

    // Runs the listed erasures, empties the list and clears leftovers of an earlier run.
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
    // A sibling of the staging directory: its path shares the parent but is not below the root, so
    // the call does nothing and raises no error.
    runTask(f.staging.release(f.dir.filePath("attachments/other.txt")));
    paste.release();
    EXPECT_FALSE(QFile::exists(paste.path()));
    paste.release();  // already gone: nothing, no error
    // The name becomes part of a path, so one that climbs out is refused before a directory is
    // made.
    EXPECT_THROW(runTask(f.staging.createDir("../x")), std::invalid_argument);
}

TEST(AttachmentStaging, AnErasureThatCannotBeDelistedStaysListedAndTheRecoveryRunsAgain) {
    StagingFixture f;
    // Has to be written before the folder is broken, since a later write would fail.
    ASSERT_TRUE(f.preferences->setStringList(AttachmentStaging::kPendingErasureKey, {"u1"}));
    // The preferences' folder becomes a file: every later write fails.
    ASSERT_TRUE(QDir(f.dir.filePath("prefs")).removeRecursively());
    touch(f.dir.filePath("prefs"));
    // The erasure itself succeeds and the write that takes the id off the list fails. That is
    // reported as an error, since a recovery that claimed success would leave the list and the
    // facts apart.
    EXPECT_EQ(failureOf(f.staging.start()), "Could not persist attachment erasure");
    // The failed write leaves the earlier list in place, so u1 is still found.
    EXPECT_EQ(f.preferences->getStringList(AttachmentStaging::kPendingErasureKey), QStringList{"u1"});
    EXPECT_EQ(failureOf(f.staging.ready()), "Could not persist attachment erasure");
    // One erasure from start() and one from ready(). A failed recovery is run again, so the
    // erasure of a user must bear being repeated.
    EXPECT_EQ(f.erased.size(), 2);  // not cached: run again
}

TEST(AttachmentStaging, APendingErasureListOfAnotherTypeReadsAsEmpty) {
    StagingFixture f;
    // Puts a plain string under the key of the list. The recovery then finds no entries and ends
    // without an error, instead of taking the string for a user id.
    ASSERT_TRUE(f.preferences->setString(AttachmentStaging::kPendingErasureKey, "u1"));
    runTask(f.staging.start());
    EXPECT_TRUE(f.erased.isEmpty());
}

// A listed entry that is no user id (climbing, empty) is dropped with a warning instead of failing
// every recovery; the real ids are still erased.
TEST(AttachmentStaging, AListedEntryThatIsNoUserIdIsDroppedAndTheOthersAreErased) {
    // Built without the fixture, because the erasure here really deletes a folder below a root of
    // this test.
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath("preferences.json"));
    const QString root = dir.filePath("attachments");
    QStringList erased;
    AttachmentStaging staging{UserErasureTwin::Script{[&](QString uid) -> QCoro::Task<void> {
        erased << uid;
        QCoro::Task<void> deleting = IoAttachmentFiles::deleteUserDir(uid, root);  // refuses what is not one segment
        co_await std::move(deleting);
    }}};
    staging.setStagingRoot(root + "/.staging");
    staging.setPreferences(&preferences);
    QDir().mkpath(root + "/u1");
    // Lies next to the attachments root, exactly where "../u9" would lead from there.
    QDir().mkpath(dir.filePath("u9"));
    // The bad entries come first, so an exception from one of them would keep u1 from being
    // erased.
    ASSERT_TRUE(preferences.setStringList(AttachmentStaging::kPendingErasureKey, {"../u9", "", "u1"}));
    runTask(staging.start());
    // The script notes an id before it deletes, so this also shows that the bad entries did not
    // reach it.
    EXPECT_EQ(erased, QStringList{"u1"});
    // The dropped entries leave the list as well; otherwise they would come back at each start.
    EXPECT_EQ(preferences.getStringList(AttachmentStaging::kPendingErasureKey), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(root + "/u1"));
    EXPECT_TRUE(QFileInfo(dir.filePath("u9")).isDir());
}

namespace {

// A 2 × 2 Windows bitmap, 24 bits a pixel.
QByteArray tinyBitmap() {
    QImage image(2, 2, QImage::Format_RGB888);
    // Red, green and blue all differ, so channels swapped in the conversion would show in the
    // pixel check.
    image.fill(QColor(240, 128, 16));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

}  // namespace

TEST(ClipboardImageReader, APasteIsStagedAsPngOrNotAtAllAndLeavesNothingBehindWhenItFails) {
    // The staged bytes have three meanings: none means that no file is expected, an empty array
    // that a converted PNG is expected and its pixels are compared, and other bytes that the file
    // must hold exactly those.
    struct Case {
        const char *what;
        std::optional<QByteArray> clipboard;
        bool hasImage;
        std::optional<QByteArray> staged;  // the bytes written; none: nothing staged
        QString error;
    };
    const QByteArray bitmap = tinyBitmap();
    // The damaged bitmap keeps 20 bytes: the 14-byte file header and the first 6 of the next
    // header. It still looks like a bitmap, so hasImage is true, and it fails when it is decoded.
    const Case cases[] = {
        {"no image", std::nullopt, false, std::nullopt, {}},
        {"an empty image", QByteArray(), false, std::nullopt, {}},
        {"one byte, written as delivered", QByteArray("\x89", 1), true, QByteArray("\x89", 1), {}},
        {"a PNG, written as delivered", QByteArray("\x89PNG\r\n\x1a\n", 8), true, QByteArray("\x89PNG\r\n\x1a\n", 8), {}},
        {"a Windows bitmap", bitmap, true, QByteArray(), {}},
        {"a damaged bitmap", bitmap.left(20), true, std::nullopt, "Invalid clipboard bitmap"},
    };
    for (const Case &c : cases) {
        // A new fixture for each case, so the files counted below come from this case alone.
        StagingFixture f;
        ClipboardTwin::Script clipboard;
        // Gives the same bytes at each call, so asking hasImage first does not use up what
        // readToStaged reads.
        clipboard.readImage = [bytes = c.clipboard]() -> QCoro::Task<std::optional<QByteArray>> { co_return bytes; };
        ClipboardImageReader reader(clipboard);
        EXPECT_EQ(runTask(reader.hasImage()), c.hasImage) << c.what;
        std::optional<QString> path;
        QString error;
        try {
            // The second argument asks whether the paste is still wanted; here it is throughout.
            path = runTask(reader.readToStaged(&f.staging, [] { return true; }));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(path.has_value(), c.staged.has_value()) << c.what;
        const QStringList left = QDir(f.root()).entryList(QDir::Files);
        // After the damaged bitmap the count must be 0: a staged file made before the failure has
        // to be taken away again.
        EXPECT_EQ(left.size(), c.staged ? 1 : 0) << c.what;
        if (!path || !c.staged) continue;
        EXPECT_TRUE(QFileInfo(*path).fileName().startsWith("paste-")) << c.what;
        EXPECT_TRUE(path->endsWith(".png")) << c.what;
        QFile written(*path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        if (c.staged->isEmpty()) {
            // The encoded bytes depend on the encoder, so the result is judged by its size and
            // colour after decoding.
            const QImage png = QImage::fromData(bytes, "PNG");
            ASSERT_FALSE(png.isNull()) << c.what;
            EXPECT_EQ(png.size(), QSize(2, 2));
            EXPECT_EQ(QColor(png.pixel(1, 1)), QColor(240, 128, 16));
        } else {
            EXPECT_EQ(bytes, *c.staged) << c.what;
        }
    }

    // The paste no longer wanted once the staged file exists: nothing written, nothing left.
    StagingFixture f;
    ClipboardTwin::Script clipboard;
    clipboard.readImage = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray("\x89PNG", 4); };
    ClipboardImageReader reader(clipboard);
    int asked = 0;
    // The first question gets yes (1 < 2), the second no (2 < 2). The reader has to ask again
    // after its first check, and remove the staged file when the answer has changed.
    EXPECT_FALSE(runTask(reader.readToStaged(&f.staging, [&] { return ++asked < 2; })));
    EXPECT_TRUE(QDir(f.root()).entryList(QDir::Files).isEmpty());
}

TEST(ClipboardImageReader, CopiedFilesAreListedOnlyWhenTheyExistAndTheTextIsNoWebLink) {
    QTemporaryDir dir;
    const QString here = dir.filePath("plan.pdf");
    touch(here);
    // One path that exists, one that is missing, one relative and one empty. Just the first may be
    // returned.
    const QStringList copied{here, dir.filePath("gone.pdf"), "relative/plan.pdf", ""};
    struct Case {
        std::optional<QString> text;
        QStringList expected;
    };
    // No text and ordinary text both let the files through. The third case has blanks around the
    // link, so the text must be trimmed before it is judged.
    const Case cases[] = {
        {std::nullopt, {here}},
        {QStringLiteral("notes about the plan"), {here}},
        {QStringLiteral(" https://example.com/plan "), {}},
        {QStringLiteral("http://example.com"), {}},
    };
    for (const Case &c : cases) {
        ClipboardTwin::Script clipboard;
        clipboard.readFilePaths = [copied] { return copied; };
        clipboard.readText = [text = c.text] { return text; };
        EXPECT_EQ(ClipboardImageReader(clipboard).readFilePaths(), c.expected) << c.text.value_or("(no text)").toStdString();
    }
}
