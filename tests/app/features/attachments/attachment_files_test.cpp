// The App's copies of attached files: the root comes from the host, ids are single safe segments,
// stored paths resolve and are deleted only inside the root with links resolved, and a copy-in
// stores the lower-cased extension with the copy's digest.
#include "features/attachments/attachment_file_types.h"
#include "features/attachments/attachment_files.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"

#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace rozi::test;

namespace {

void touch(const QString &path, const QByteArray &bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The host's "prepareRoot" answers `reply`; counts the calls.
struct RootChannel {
    int calls = 0;
    explicit RootChannel(QVariant reply) {
        ChannelRegistry::instance().setSyncMethodHandler(IoAttachmentFiles::kChannel, [this, reply](const QString &, const QVariant &) {
            ++calls;
            return reply;
        });
    }
    ~RootChannel() { ChannelRegistry::instance().removeMethodHandler(IoAttachmentFiles::kChannel); }
};

QString errorOf(QCoro::Task<QString> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("none");
}

}  // namespace

// The owner of an instance may go while its root is still being asked of the host (a screen closed,
// a session ended): the answer still comes, and nothing is written into the instance that is gone.
TEST(AttachmentFiles, ARootAskedForByAnInstanceGoneBeforeTheAnswerStillArrives) {
    QTemporaryDir dir;
    RootChannel host(dir.filePath("attachments"));
    auto files = std::make_unique<IoAttachmentFiles>();
    QCoro::Task<QString> asking = files->root();
    files.reset();
    // The allocator hands the freed block to the next request of its size: filled with a pattern,
    // it shows any write into the gone instance (and crashes one that reads it as a string).
    std::vector<unsigned char> pattern(sizeof(IoAttachmentFiles), 0xA5);
    void *reused = std::malloc(sizeof(IoAttachmentFiles));
    std::memcpy(reused, pattern.data(), pattern.size());
    const QString root = runTask(std::move(asking));
    EXPECT_EQ(std::memcmp(reused, pattern.data(), pattern.size()), 0) << "written after the instance was gone";
    std::free(reused);
    EXPECT_EQ(root, QDir::cleanPath(dir.filePath("attachments")));
    EXPECT_EQ(host.calls, 1);
}

TEST(AttachmentFiles, OriginalsAreDeletedOnlyInsideTheRoot) {
    QTemporaryDir dir;
    const QString root = dir.filePath("attachments");
    ASSERT_TRUE(QDir().mkpath(root + "/u1"));
    const QString inside = root + "/u1/a.pdf";
    const QString outside = dir.filePath("elsewhere.txt");
    touch(inside);
    touch(outside);
    ASSERT_TRUE(QFile::link(dir.path(), root + "/escape"));           // a folder link leading out
    ASSERT_TRUE(QFile::link(outside, root + "/u1/linked.txt"));      // a file swapped for a link out

    for (const QString &unsafe : {outside, QString("escape/elsewhere.txt"), QString("u1/linked.txt"), QString("u1/../../elsewhere.txt"),
                                  QString("../elsewhere.txt"), QString("C:\\elsewhere.txt"), QString("\\\\server\\x"), QString(""),
                                  QString("u1/missing.pdf"), QString(".")}) {
        SCOPED_TRACE(unsafe.toStdString());
        EXPECT_FALSE(IoAttachmentFiles::resolveOriginal(unsafe, root));
        runTask(IoAttachmentFiles::deleteOriginal(unsafe, root));
    }
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_FALSE(IoAttachmentFiles::resolveOriginal(QString("u1/a.pdf"), "relative/root"));
    EXPECT_FALSE(IoAttachmentFiles::resolveOriginal(std::nullopt, root));

    EXPECT_EQ(IoAttachmentFiles::resolveOriginal(QString("u1/a.pdf"), root), inside);
    runTask(IoAttachmentFiles::deleteOriginal(QString("u1/a.pdf"), root));
    EXPECT_FALSE(QFile::exists(inside));

    // A user's directory goes whole, only inside the root; a user without one is nothing to do.
    touch(root + "/u1/b.pdf");
    runTask(IoAttachmentFiles::deleteUserDir("u1", root));
    EXPECT_FALSE(QFileInfo::exists(root + "/u1"));
    runTask(IoAttachmentFiles::deleteUserDir("u9", root));
    runTask(IoAttachmentFiles::deleteUserDir("escape", root));  // a link, not a directory of the root
    EXPECT_TRUE(QFile::exists(outside));
}

TEST(AttachmentFiles, IdsMustBeOneSafePathSegment) {
    const QStringList refused{"..", ".a", "a.", "a ", "a/b", "a\\b", "a:b", "NUL", "Com7", "a*b", "a\tb", ""};
    for (const QString &segment : refused) {
        SCOPED_TRACE(segment.toStdString());
        EXPECT_THROW(IoAttachmentFiles::validateSegment(segment), std::invalid_argument);
    }
    for (const QString &segment : {QString("com0"), QString("lpt10"), QString("u1"), QString("3f2c-aa.b")}) EXPECT_NO_THROW(IoAttachmentFiles::validateSegment(segment));
}

TEST(AttachmentFiles, TheRootComesFromTheHostAndOnlyAnAbsoluteAnswerIsKept) {
    QTemporaryDir dir;
    for (const QVariant &bad : {QVariant(), QVariant(QStringLiteral("relative/attachments")), QVariant(42)}) {
        RootChannel channel(bad);
        IoAttachmentFiles files;
        EXPECT_EQ(errorOf(files.root()), "Invalid attachment root");
        EXPECT_EQ(errorOf(files.root()), "Invalid attachment root");
        EXPECT_EQ(channel.calls, 2);  // nothing cached: the host is asked again
    }
    RootChannel channel(dir.filePath("deep/attachments/"));
    IoAttachmentFiles files;
    EXPECT_EQ(runTask(files.root()), dir.filePath("deep/attachments"));
    EXPECT_EQ(runTask(files.stagingRoot()), dir.filePath("deep/attachments/.staging"));
    EXPECT_TRUE(QFileInfo(dir.filePath("deep/attachments/.staging")).isDir());
    EXPECT_EQ(channel.calls, 1);
}

TEST(AttachmentFiles, ACopyInStoresTheLowerCasedExtensionWithTheDigestOfTheCopy) {
    QTemporaryDir dir;
    IoAttachmentFiles files;
    files.setRootForTesting(dir.filePath("root"));
    QDir().mkpath(dir.filePath("root"));
    const QByteArray bytes("%PDF-1.4 report");
    touch(dir.filePath("Report.PDF"), bytes);
    const QStringList allowed = AttachmentFileTypes::imageExtensions() + AttachmentFileTypes::documentExtensions();
    const CopiedOriginal copied = runTask(files.copyIn(allowed, "a1", dir.filePath("Report.PDF"), "u1"));
    EXPECT_EQ(copied.localPath, "u1/a1.pdf");
    EXPECT_EQ(copied.mimeType, "application/pdf");
    EXPECT_EQ(copied.byteSize, bytes.size());
    EXPECT_EQ(copied.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_TRUE(QFile::exists(dir.filePath("root/u1/a1.pdf")));

    touch(dir.filePath("old.doc"));
    touch(dir.filePath("noext"));
    EXPECT_THROW(runTask(files.copyIn(allowed, "a2", dir.filePath("old.doc"), "u1")), UnsupportedOriginalFormat);
    EXPECT_THROW(runTask(files.copyIn(allowed, "a3", dir.filePath("noext"), "u1")), UnsupportedOriginalFormat);
    QDir().mkpath(dir.filePath("folder.pdf"));
    EXPECT_THROW(runTask(files.copyIn(allowed, "a4", dir.filePath("folder.pdf"), "u1")), AttachmentFileError);
    EXPECT_THROW(runTask(files.copyIn(allowed, "a5", dir.filePath("Report.PDF"), "..")), std::invalid_argument);
}

// A large pick must not hold the App: the digest and the copy run off the main loop, so neither
// has finished when the call returns, and both finish with the file's facts once the loop runs.
TEST(AttachmentFiles, DigestAndCopyRunOffTheMainLoop) {
    QTemporaryDir dir;
    IoAttachmentFiles files;
    files.setRootForTesting(dir.filePath("root"));
    QDir().mkpath(dir.filePath("root"));
    const QByteArray bytes(1 << 20, 'x');
    touch(dir.filePath("big.txt"), bytes);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    QCoro::Task<QString> digesting = IoAttachmentFiles::sha256Of(dir.filePath("big.txt"));
    EXPECT_FALSE(digesting.isReady());
    EXPECT_EQ(runTask(std::move(digesting)), digest);

    QCoro::Task<CopiedOriginal> copying = files.copyIn({"txt"}, "a1", dir.filePath("big.txt"), "u1");
    EXPECT_FALSE(copying.isReady());
    const CopiedOriginal copied = runTask(std::move(copying));
    EXPECT_EQ(copied.byteSize, bytes.size());
    EXPECT_EQ(copied.sha256, digest);
}

TEST(AttachmentFileTypes, UnitNounsAndTypeSets) {
    const std::vector<std::pair<QString, QString>> nouns{
        {"application/pdf", "pages"}, {"application/vnd.apple.keynote", "slides"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "slides"}, {"text/csv", "rows"},
        {"application/vnd.apple.numbers", "rows"}, {"image/heic", "images"}, {"text/plain", "parts"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "parts"}, {"application/pdf; x", "parts"}};
    for (const auto &[mime, noun] : nouns) EXPECT_EQ(AttachmentFileTypes::unitNounForMime(mime), noun) << mime.toStdString();
    EXPECT_EQ(AttachmentFileTypes::mimeForExtension(".DOC"), QString("application/msword"));
    EXPECT_FALSE(AttachmentFileTypes::mimeForExtension("tiff"));
    EXPECT_TRUE(AttachmentFileTypes::isLegacyOfficePath("/x/Old.PPT"));
    EXPECT_TRUE(AttachmentFileTypes::isImagePath("a/b.JPEG"));
    EXPECT_FALSE(AttachmentFileTypes::isAttachablePath("/x/.pdf"));  // a leading dot is no extension
    EXPECT_FALSE(AttachmentFileTypes::isAttachablePath("/x.pdf/notes"));
}
