// "Show in folder": the file manager is asked for the file's URI first, else xdg-open gets the
// folder, as one argument each; nothing runs for a file that is not there.
#include "system/file_reveal.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// Both lambdas capture this, so the recorder must outlive every Runner it hands out. The two flags
// are read when a call runs, so a test can change an answer between two reveals.
struct RecordingRunner {
    bool fileManagerAnswers = true;
    bool openerSucceeds = true;
    QList<QStringList> showItems;
    QList<QStringList> runs;  // program first, then its arguments

    FileReveal::Runner runner() {
        // A coroutine lambda keeps its captures in the closure, not in its own frame, so the
        // Runner has to live until the task ends. The temporary in each test does, since runTask
        // finishes within the same full expression.
        return {[this](QStringList uris) -> QCoro::Task<bool> {
                    showItems << uris;
                    co_return fileManagerAnswers;
                },
                [this](QString program, QStringList arguments) -> QCoro::Task<bool> {
                    runs << (QStringList{program} + arguments);
                    co_return openerSucceeds;
                }};
    }
};

class FileRevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs without its file.
        ASSERT_TRUE(dir.isValid());
        // A name a shell would split and expand.
        folder = dir.filePath(QStringLiteral("rec ordings; $(rm -rf x)"));
        ASSERT_TRUE(QDir().mkpath(folder));
        file = folder + QStringLiteral("/Weekly sync & notes.m4a");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QTemporaryDir dir;
    QString folder;
    QString file;
    RecordingRunner rec;
};

TEST_F(FileRevealTest, AsksTheFileManagerForTheFilesUri) {
    EXPECT_EQ(runTask(FileReveal::reveal(file, rec.runner())), FileReveal::Outcome::Shown);
    ASSERT_EQ(rec.showItems.size(), 1);
    ASSERT_EQ(rec.showItems[0].size(), 1);
    // Compared after decoding, because the spaces and other special characters in the path may be
    // percent-encoded in the URI.
    EXPECT_EQ(QUrl(rec.showItems[0][0]).toLocalFile(), file);
    EXPECT_TRUE(rec.showItems[0][0].startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(rec.runs.isEmpty());
}

TEST_F(FileRevealTest, WithoutAFileManagerOpensTheFolderAsOneArgument) {
    rec.fileManagerAnswers = false;
    EXPECT_EQ(runTask(FileReveal::reveal(file, rec.runner())), FileReveal::Outcome::OpenedFolder);
    ASSERT_EQ(rec.runs.size(), 1);
    EXPECT_EQ(rec.runs[0], (QStringList{QStringLiteral("xdg-open"), folder}));
    // The file manager still declines here, so the outcome now rests on the opener alone.
    rec.openerSucceeds = false;
    EXPECT_EQ(runTask(FileReveal::reveal(file, rec.runner())), FileReveal::Outcome::Failed);
}

TEST_F(FileRevealTest, AMissingRelativeOrFolderPathRunsNothing) {
    // In turn: no such file in an existing folder, a bare name without its folder, a path that
    // exists but is a folder, and a null string.
    for (const QString &path : {folder + QStringLiteral("/gone.m4a"), QStringLiteral("Weekly sync & notes.m4a"), folder,
                                QString()}) {
        EXPECT_EQ(runTask(FileReveal::reveal(path, rec.runner())), FileReveal::Outcome::Missing) << path.toStdString();
    }
    // Checked after the loop, so one call for any of the four paths would show.
    EXPECT_TRUE(rec.showItems.isEmpty());
    EXPECT_TRUE(rec.runs.isEmpty());
}

}  // namespace
