#include "core/files/path_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void touch(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

class PathServiceTest : public ::testing::Test {
protected:
    void SetUp() override { PathService::instance().resetForTesting(); }
    void TearDown() override { PathService::instance().resetForTesting(); }
    PathService &paths = PathService::instance();
};

TEST_F(PathServiceTest, OnlyFilesStrictlyInsideAppStorageAreSafe) {
    const QString docs = PathService::documentsDirectory();
    touch(docs + QStringLiteral("/inside.wav"));
    QTemporaryDir outside;
    touch(outside.filePath(QStringLiteral("elsewhere.wav")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("elsewhere.wav")), docs + QStringLiteral("/link.wav")));
    struct Case {
        const char *name;
        QString path;
        bool safe;
    };
    const Case cases[] = {
        {"file in documents", docs + QStringLiteral("/inside.wav"), true},
        {"app data folder itself", QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), false},
        {"file outside", outside.filePath(QStringLiteral("elsewhere.wav")), false},
        {"link inside pointing out", docs + QStringLiteral("/link.wav"), false},
        {"missing", docs + QStringLiteral("/missing.wav"), false},
        {"empty", QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths.isPathInAppStorage(c.path), c.safe);
    }
}

TEST_F(PathServiceTest, ASymlinkedHomeStillRecognisesItsOwnFiles) {
    QTemporaryDir realHome;
    const QString linkHome = realHome.path() + QStringLiteral("-link");
    ASSERT_TRUE(QFile::link(realHome.path(), linkHome));
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", linkHome.toUtf8());
    qputenv("XDG_DATA_HOME", (linkHome + QStringLiteral("/.local/share")).toUtf8());
    paths.resetForTesting();
    const QString docs = PathService::documentsDirectory();
    EXPECT_TRUE(docs.startsWith(linkHome));
    touch(docs + QStringLiteral("/rec.wav"));
    EXPECT_TRUE(paths.isPathInAppStorage(docs + QStringLiteral("/rec.wav")));
    qputenv("HOME", oldHome);
    qputenv("XDG_DATA_HOME", oldData);
    QFile::remove(linkHome);
}

TEST_F(PathServiceTest, StoredPathsResolveByNameInTheDocumentsFolder) {
    const QString docs = PathService::documentsDirectory();
    touch(docs + QStringLiteral("/meeting.m4a"));
    touch(docs + QStringLiteral("/other.wav"));
    EXPECT_EQ(paths.resolveAudioFilePath(QStringLiteral("C:\\Users\\x\\meeting.wav")), std::optional<QString>(docs + QStringLiteral("/meeting.m4a")));
    EXPECT_EQ(paths.resolveAudioFilePath(QStringLiteral("/gone/other.wav")), std::optional<QString>(docs + QStringLiteral("/other.wav")));
    EXPECT_EQ(paths.resolveAudioFilePath(QStringLiteral("/gone/none.wav")), std::nullopt);
    EXPECT_EQ(paths.resolveAudioFilePath(QString()), std::nullopt);
    EXPECT_EQ(paths.getAudioStoragePath(), std::optional<QString>(docs));
}

TEST_F(PathServiceTest, TheTemporaryDirectoryIsPrivateAndRefusedWhenPlanted) {
    const QString temp = PathService::temporaryDirectory();
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_NE(QDir(temp).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(temp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    // A link planted at the name is refused.
    QTemporaryDir sandbox;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", sandbox.path().toUtf8());
    QTemporaryDir target;
    ASSERT_TRUE(QFile::link(target.path(), sandbox.path() + QStringLiteral("/rozi-") + QString::number(::getuid())));
    EXPECT_TRUE(PathService::temporaryDirectory().isEmpty());
    qputenv("TMPDIR", oldTmp);
    if (oldTmp.isEmpty()) qunsetenv("TMPDIR");
}

}  // namespace
