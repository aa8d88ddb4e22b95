// The application's copies of attached files are removed only inside their root, links resolved.
#include "features/attachments/attachment_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void touch(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

}  // namespace

TEST(AttachmentFiles, OriginalsAreDeletedOnlyInsideTheRoot) {
    QTemporaryDir dir;
    const QString root = dir.filePath("attachments");
    ASSERT_TRUE(QDir().mkpath(root + "/u1"));
    const QString inside = root + "/u1/a.pdf";
    const QString outside = dir.filePath("elsewhere.txt");
    touch(inside);
    touch(outside);
    ASSERT_TRUE(QFile::link(dir.path(), root + "/escape"));           // a folder link leading out
    ASSERT_TRUE(QFile::link(outside, root + "/u1/linked.txt"));      // a file link leading out

    EXPECT_FALSE(AttachmentFiles::deleteOriginal(outside, root));
    EXPECT_FALSE(AttachmentFiles::deleteOriginal(root + "/escape/elsewhere.txt", root));
    EXPECT_FALSE(AttachmentFiles::deleteOriginal(root + "/u1/linked.txt", root));
    EXPECT_FALSE(AttachmentFiles::deleteOriginal(root + "/u1/../../elsewhere.txt", root));
    EXPECT_FALSE(AttachmentFiles::deleteOriginal(root, root));
    EXPECT_FALSE(AttachmentFiles::deleteOriginal(root + "/u1/missing.pdf", root));
    EXPECT_TRUE(QFile::exists(outside));

    EXPECT_TRUE(AttachmentFiles::deleteOriginal(inside, root));
    EXPECT_FALSE(QFile::exists(inside));

    // A link outside the root that leads in: the copy inside goes, the outside link stays.
    const QString copy = root + "/u1/b.pdf";
    const QString outsideLink = dir.filePath("shortcut.pdf");
    touch(copy);
    ASSERT_TRUE(QFile::link(copy, outsideLink));
    EXPECT_TRUE(AttachmentFiles::deleteOriginal(outsideLink, root));
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(QFileInfo(outsideLink).isSymLink());
    EXPECT_TRUE(AttachmentFiles::root().endsWith("/attachments"));
}
