// Bookmarks of user-added model files through the shell's channel and the App's access: a
// bookmark resolves to its path, stale once the file was replaced, to no path once it is gone;
// host failures become warnings and no path.
#include "custom_model_bookmarks.h"

#include "runtime/channel_registry.h"
#include "features/local_ai/custom_model_access.h"

#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using rozi::test::runTask;

class BookmarksFixture : public ::testing::Test {
protected:
    void SetUp() override { CustomModelBookmarks::registerChannel(); }
    void TearDown() override { ChannelRegistry::instance().clear(); }
    QString write(const QString &name, const QByteArray &bytes) {
        QFile file(dir_.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
    QTemporaryDir dir_;
    BookmarkCustomModelAccess access_;
};

TEST_F(BookmarksFixture, ABookmarkResolvesToItsFileUntilTheFileIsReplacedOrGone) {
    const QString path = write("Model.gguf", "GGUF....");
    const auto bookmark = runTask(access_.createBookmark(path));
    ASSERT_TRUE(bookmark);
    CustomModelEntry entry;
    entry.id = QStringLiteral("custom:1");
    entry.absolutePath = path;
    entry.bookmarkBase64 = bookmark;
    EXPECT_EQ(runTask(access_.resolveAccess(entry)), path);
    EXPECT_EQ(CustomModelBookmarks::handle("resolveBookmark", QVariantMap{{"bookmark", *bookmark}}).toMap().value("isStale"), false);

    // Another file under the same name: still its path, but stale.
    const QString moved = dir_.filePath("keep.gguf");
    ASSERT_TRUE(QFile::rename(path, moved));
    write("Model.gguf", "GGUF other");
    EXPECT_EQ(CustomModelBookmarks::handle("resolveBookmark", QVariantMap{{"bookmark", *bookmark}}).toMap().value("isStale"), true);
    EXPECT_EQ(runTask(access_.resolveAccess(entry)), path);

    QFile::remove(path);
    EXPECT_EQ(runTask(access_.resolveAccess(entry)), std::nullopt);
    runTask(access_.releaseAccess(path));
}

TEST_F(BookmarksFixture, MissingFilesBadBookmarksAndEntriesWithoutOneGiveNoPath) {
    EXPECT_EQ(runTask(access_.createBookmark(dir_.filePath("none.gguf"))), std::nullopt);
    CustomModelEntry entry;
    entry.id = QStringLiteral("custom:2");
    entry.absolutePath = dir_.filePath("x.gguf");
    EXPECT_EQ(runTask(access_.resolveAccess(entry)), std::nullopt);  // added elsewhere: no bookmark, no host call
    entry.bookmarkBase64 = QStringLiteral("not base64 !!");
    EXPECT_EQ(runTask(access_.resolveAccess(entry)), std::nullopt);
    entry.bookmarkBase64 = QString::fromLatin1(QByteArray("[1,2]").toBase64());
    EXPECT_EQ(runTask(access_.resolveAccess(entry)), std::nullopt);
    PlainCustomModelAccess plain;
    EXPECT_EQ(runTask(plain.resolveAccess(entry)), entry.absolutePath);
}

}  // namespace
