// The Whisper base and small models as this platform provides them: fetched once from the
// deployment's repository (here the loopback model server) into an owner-only folder, copied from
// the installed data folder when it holds them, and never taken from an answer that is not the
// published file; an interrupted transfer is resumed only from a server that answers ranges.
#include "features/speech/engines/speech_model_assets.h"

#include "core/config/deployment_config.h"
#include "fake_model_server.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using rozi::test::runTask;

const QString kSmall = QStringLiteral("ggml-small-q8_0.bin");
const QString kServed = QStringLiteral("/whisper/resolve/rev1/ggml-small-q8_0.bin");

// A made-up GGML file: the magic, then bytes that differ along the file.
QByteArray ggmlBody(int size) {
    QByteArray body("lmgg");
    body.reserve(size);
    for (int i = 0; body.size() < size; ++i) body.append(char(i * 31 % 251));
    return body;
}

QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class SpeechModelAssetsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = rozi::test::makeTestCertificate();
        ASSERT_TRUE(cert_);
        rozi::test::trustProcessWide(*cert_);
        server_ = std::make_unique<FakeModelServer>(cert_->certificate, cert_->key);
        serve({});
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.speechModelsRepository = server_->url("/whisper");
        config.speechModelsRevision = QStringLiteral("rev1");
        config.speechModelFiles = {{kSmall, {body_.size(), sha256(body_)}}};
        DeploymentConfig::setCurrent(config);
    }
    void TearDown() override { DeploymentConfig::resetToBuiltIn(); }

    // The published file, changed by `edit` when given.
    void serve(std::function<void(FakeModelServer::File &)> edit) {
        FakeModelServer::File file;
        file.body = body_;
        file.etag = "\"v1\"";
        if (edit) edit(file);
        server_->setFile(kServed, file);
    }
    std::unique_ptr<SpeechModelAssets> make() {
        SpeechModelAssets::Options options;
        options.workingDirectory = dir_.filePath("data/rozi_models");
        options.installedFolders = QStringList{dir_.filePath("installed")};
        return std::make_unique<SpeechModelAssets>(options);
    }
    QString working() const { return dir_.filePath("data/rozi_models/") + kSmall; }
    QStringList workingFiles() const { return QDir(dir_.filePath("data/rozi_models")).entryList(QDir::Files); }
    int gets() const { return int(server_->requests().size()); }

    const QByteArray body_ = ggmlBody(300'000);
    QTemporaryDir dir_;
    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeModelServer> server_;
};

TEST_F(SpeechModelAssetsFixture, AMissingModelIsFetchedOnceIntoAnOwnerOnlyFolder) {
    auto assets = make();
    EXPECT_FALSE(runTask(assets->isPresent(kSmall)));
    // Two starts at once share one download.
    auto first = assets->ensure(kSmall);
    auto second = assets->ensure(kSmall);
    EXPECT_EQ(runTask(std::move(first)), working());
    EXPECT_EQ(runTask(std::move(second)), working());
    EXPECT_EQ(gets(), 1);
    EXPECT_EQ(server_->requests()[0].path, kServed) << "the pinned revision's file";
    QFile copy(working());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), body_);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(dir_.filePath("data/rozi_models")) & others, QFileDevice::Permissions())
        << "no other account may put a model there";
    EXPECT_EQ(workingFiles(), QStringList{kSmall}) << "no side files are left";

    // The next start and a new process find it in place.
    EXPECT_EQ(runTask(assets->ensure(kSmall)), working());
    EXPECT_TRUE(runTask(make()->isPresent(kSmall)));
    EXPECT_EQ(gets(), 1);
}

TEST_F(SpeechModelAssetsFixture, TheInstalledAssetIsCopiedWhenItIsThePublishedFile) {
    QDir().mkpath(dir_.filePath("installed/assets/models"));
    QFile installed(dir_.filePath("installed/assets/models/") + kSmall);
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.write(body_);
    installed.close();
    EXPECT_EQ(runTask(make()->ensure(kSmall)), working());
    EXPECT_EQ(gets(), 0);

    // An installed file that is not the published one is passed over for the download.
    QFile::remove(working());
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    installed.write(ggmlBody(300'000).replace(100, 1, "x"));
    installed.close();
    EXPECT_EQ(runTask(make()->ensure(kSmall)), working());
    EXPECT_EQ(gets(), 1);
    EXPECT_TRUE(runTask(make()->isPresent(kSmall)));
}

TEST_F(SpeechModelAssetsFixture, AWorkingCopyThatFailsItsChecksIsReplaced) {
    QDir().mkpath(dir_.filePath("data/rozi_models"));
    QFile bad(working());
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(ggmlBody(300'000).replace(5, 1, "y"));  // right size and magic, wrong bytes
    bad.close();
    auto assets = make();
    EXPECT_FALSE(runTask(assets->isPresent(kSmall)));
    EXPECT_EQ(runTask(assets->ensure(kSmall)), working());
    EXPECT_TRUE(runTask(assets->isPresent(kSmall)));
}

struct BadAnswer {
    const char *name;
    std::function<void(FakeModelServer::File &, const QString &selfUrl)> edit;
    const char *reason;  // a part of what the user is shown
};

class SpeechModelBadAnswers : public SpeechModelAssetsFixture, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(SpeechModelBadAnswers, NeverReachTheModelFolderAndSayWhy) {
    const QString self = server_->url(kServed);
    serve([&](FakeModelServer::File &f) { GetParam().edit(f, self); });
    auto assets = make();
    QString reason;
    try {
        runTask(assets->ensure(kSmall));
        ADD_FAILURE() << "the download was accepted";
    } catch (const SpeechModelUnavailable &e) {
        reason = e.reason();
    }
    EXPECT_TRUE(reason.contains(QString::fromLatin1(GetParam().reason))) << reason.toStdString();
    EXPECT_EQ(assets->lastError(kSmall), reason);
    EXPECT_FALSE(QFileInfo::exists(working()));
    EXPECT_TRUE(workingFiles().isEmpty()) << workingFiles().join(", ").toStdString();
    EXPECT_FALSE(runTask(assets->isPresent(kSmall)));
}

const BadAnswer kBadAnswers[] = {
    {"wrong_digest", [](FakeModelServer::File &f, const QString &) { f.body[1000] = char(f.body[1000] ^ 1); }, "integrity check"},
    {"short_body", [](FakeModelServer::File &f, const QString &) { f.body.truncate(f.body.size() / 2); }, "integrity check"},
    {"html_page", [](FakeModelServer::File &f, const QString &) { f.body = "<!doctype html><html><body>Sign in</body></html>"; },
     "integrity check"},
    {"redirect_loop",
     [](FakeModelServer::File &f, const QString &self) {
         f.status = 302;
         f.location = self.toUtf8();
     },
     "Download failed"},
    {"range_not_satisfiable", [](FakeModelServer::File &f, const QString &) { f.status = 416; }, "Download failed"},
    {"not_found", [](FakeModelServer::File &f, const QString &) { f.status = 404; }, "Download failed"},
};
INSTANTIATE_TEST_SUITE_P(App, SpeechModelBadAnswers, ::testing::ValuesIn(kBadAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpeechModelAssetsFixture, AnInterruptedDownloadResumesOnlyFromAServerThatAnswersRanges) {
    struct Case {
        const char *name;
        bool ranges;
    };
    for (const Case c : {Case{"ranges", true}, Case{"no_ranges", false}}) {
        SCOPED_TRACE(c.name);
        QDir(dir_.filePath("data")).removeRecursively();
        server_->clearRequests();
        serve([&](FakeModelServer::File &f) {
            f.dropAt = f.body.size() / 2;
            f.acceptRanges = c.ranges;
        });
        auto assets = make();
        EXPECT_THROW(runTask(assets->ensure(kSmall)), SpeechModelUnavailable);
        EXPECT_FALSE(QFileInfo::exists(working()));
        const bool partialKept = !workingFiles().isEmpty();
        EXPECT_EQ(partialKept, c.ranges) << workingFiles().join(", ").toStdString();

        EXPECT_EQ(runTask(assets->ensure(kSmall)), working());
        ASSERT_EQ(gets(), 2);
        const QByteArray range = server_->requests()[1].header("range");
        EXPECT_EQ(range, c.ranges ? "bytes=" + QByteArray::number(body_.size() / 2) + "-" : QByteArray());
        QFile copy(working());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), body_);
    }
}

}  // namespace
