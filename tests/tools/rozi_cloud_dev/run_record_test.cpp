// The development cloud's run records: an ordinary file of their own, readable by the user alone,
// cut at their bound with a last line that says so.
#include "run_record.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RunRecord, LinesGoInUntilTheBoundAndALastLineSaysTheRecordIsFull) {
    QTemporaryDir dir;
    const QString path = dir.filePath("writes.jsonl");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("an earlier run\n") > 0);
        ASSERT_TRUE(old.setPermissions(old.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup));
    }
    RunRecord record(64);
    ASSERT_TRUE(record.open(path));
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // Eight bytes a line: six leave room for the last line's 14 within 64, a seventh would not.
    QByteArray wanted;
    for (int n = 1; n <= 6; ++n) {
        const QByteArray line = "{\"n\":" + QByteArray::number(n) + "}";
        EXPECT_TRUE(record.append(line)) << n;
        wanted += line + '\n';
    }
    EXPECT_FALSE(record.full());
    EXPECT_FALSE(record.append(R"({"n":7})"));
    EXPECT_TRUE(record.full());
    EXPECT_FALSE(record.append(R"({"n":8})"));
    const QByteArray written = contents(path);
    EXPECT_EQ(written, wanted + "{\"full\":true}\n");
    EXPECT_LE(written.size(), 64);

    // A single line longer than the bound fills a new record at once.
    RunRecord small(64);
    ASSERT_TRUE(small.open(dir.filePath("small.jsonl")));
    EXPECT_FALSE(small.append(QByteArray(100, 'x')));
    EXPECT_EQ(contents(dir.filePath("small.jsonl")), QByteArray("{\"full\":true}\n"));
}

TEST(RunRecord, ALinkOrAFolderIsRefusedAndWhatItNamesIsLeftAlone) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("notes.txt");
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5);
    }
    ASSERT_TRUE(QFile::link(kept, dir.filePath("link.jsonl")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    for (const char *name : {"link.jsonl", "folder", "missing/writes.jsonl"}) {
        RunRecord record;
        EXPECT_FALSE(record.open(dir.filePath(QString::fromLatin1(name)))) << name;
        EXPECT_FALSE(record.append("{}")) << name;
    }
    EXPECT_EQ(contents(kept), QByteArray("kept\n"));
}

}  // namespace
