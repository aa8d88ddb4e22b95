// A digest remembered while a file was written stands for the file only while it is unchanged: a
// rewrite, a truncation or another file put at the path is read and hashed again.
#include "core/files/file_digest.h"

#include "support/run_task.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

namespace {

using rozi::test::runTask;

QString sha(const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The file's modification time set back to what it was, as a copy tool might.
void keepTime(const QString &path, const std::function<void()> &change) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    change();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST(FileDigest, ARememberedDigestCountsOnlyWhileTheFileIsUnchanged) {
    QTemporaryDir dir;
    const QString path = dir.filePath("model.bin");
    const QByteArray original(4096, 'a');
    QByteArray changed = original;
    changed[100] = 'b';
    const struct {
        const char *name;
        std::function<void()> change;  // after the remembering
        QByteArray expected;           // what the file then holds
    } cases[] = {
        {"unchanged", [] {}, original},
        {"rewritten_same_size", [&] { write(path, changed); }, changed},
        {"truncated", [&] { QFile::resize(path, 10); }, original.left(10)},
        {"replaced_by_another_file",
         [&] {
             write(path + ".new", changed);
             QFile::remove(path);
             QFile::rename(path + ".new", path);
         },
         changed},
        {"rewritten_with_its_old_time", [&] { keepTime(path, [&] { write(path, changed); }); }, changed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(path, original);
        rememberFileSha256(path, sha(original));
        c.change();
        EXPECT_EQ(runTask(fileSha256(path)), sha(c.expected));
    }
}

}  // namespace
