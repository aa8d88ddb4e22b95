// Verified model downloads: a candidate only takes the final name after its checks, a digest
// mismatch leaves nothing behind, the large speech model needs its configured digest, and the
// quick GGML presence check names what is wrong.
#include "core/downloads/model_download_manager.h"
#include "core/downloads/transfer_rate.h"

#include "fake_model_server.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using rozi::test::runTask;

QByteArray ggufBytes() {
    QByteArray bytes("GGUF");
    bytes.append(QByteArray(5000, 'm'));
    return bytes;
}

QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class ModelDownloadManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = rozi::test::makeTestCertificate();
        ASSERT_TRUE(cert_);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(cert_->certificate);
        QSslConfiguration::setDefaultConfiguration(tls);
        server_ = std::make_unique<FakeModelServer>(cert_->certificate, cert_->key);
        FakeModelServer::File file;
        file.body = ggufBytes();
        file.etag = "\"m1\"";
        server_->setFile("/chat.gguf", file);
        ModelDownloadManager::Options options;
        options.modelsDirectory = dir_.filePath("rozi_models");
        manager_ = std::make_unique<ModelDownloadManager>(options);
    }
    QStringList files() const { return QDir(dir_.filePath("rozi_models")).entryList(QDir::Files); }

    QTemporaryDir dir_;
    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeModelServer> server_;
    std::unique_ptr<ModelDownloadManager> manager_;
};

TEST_F(ModelDownloadManagerFixture, AVerifiedDownloadTakesTheFinalNameAndAMismatchLeavesNothing) {
    const QString url = server_->url("/chat.gguf");
    const auto path = runTask(manager_->downloadFromUrl(url, "chat.gguf", "  " + sha256(ggufBytes()).toUpper() + " "));
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).fileName(), "chat.gguf");
    EXPECT_EQ(files(), QStringList{"chat.gguf"});
    EXPECT_FALSE(manager_->hasError());
    EXPECT_FALSE(manager_->isDownloading());

    QFile::remove(*path);
    EXPECT_EQ(runTask(manager_->downloadFromUrl(url, "chat.gguf", QString(64, QLatin1Char('0')))), std::nullopt);
    EXPECT_TRUE(files().isEmpty());  // nothing half-checked carries the model's name
    EXPECT_TRUE(manager_->hasError());
    EXPECT_EQ(manager_->statusMessage(), "Download failed integrity check: SHA-256 mismatch. Downloaded file may be corrupt.");

    // Not a GGUF body under a .gguf name: refused before any digest.
    FakeModelServer::File foreign;
    foreign.body = QByteArray(3000, 'x');
    server_->setFile("/foreign.gguf", foreign);
    EXPECT_EQ(runTask(manager_->downloadFromUrl(server_->url("/foreign.gguf"), "foreign.gguf", QString())), std::nullopt);
    EXPECT_EQ(manager_->statusMessage(),
              "Downloaded file is not a valid GGUF model: Invalid GGUF magic. File is not a valid GGUF model.");
    EXPECT_TRUE(files().isEmpty());
}

// The models folder is this user's alone, whether the manager made it or found it open.
TEST_F(ModelDownloadManagerFixture, TheModelsFolderIsReadableByItsOwnerOnly) {
    constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QString made = manager_->getModelsDirectory();
    EXPECT_EQ(QFile::permissions(made) & (kOwnerOnly | kOthers), kOwnerOnly);
    ASSERT_TRUE(QFile::setPermissions(made, kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther));
    EXPECT_EQ(QFile::permissions(manager_->getModelsDirectory()) & (kOwnerOnly | kOthers), kOwnerOnly);
}

// A second start while a transfer runs, from the same manager or another one of the same file, is
// refused at once: no second writer of the partial, and the first ends whole with its own state.
TEST_F(ModelDownloadManagerFixture, ASecondStartWhileOneRunsIsRefusedAndTheFirstEndsWhole) {
    const QString url = server_->url("/chat.gguf");
    const QString digest = sha256(ggufBytes());
    ModelDownloadManager::Options options;
    options.modelsDirectory = dir_.filePath("rozi_models");
    ModelDownloadManager other(options);
    QCoro::Task<std::optional<QString>> first = manager_->downloadFromUrl(url, "chat.gguf", digest, ggufBytes().size());
    ASSERT_TRUE(manager_->isDownloading());
    EXPECT_EQ(runTask(manager_->downloadFromUrl(url, "chat.gguf", digest, ggufBytes().size())), std::nullopt);
    EXPECT_EQ(runTask(manager_->downloadFromUrl(url, "other.gguf", digest)), std::nullopt);
    EXPECT_EQ(runTask(other.downloadFromUrl(url, "chat.gguf", digest)), std::nullopt);
    EXPECT_FALSE(other.isDownloading());
    EXPECT_TRUE(manager_->isDownloading());
    EXPECT_FALSE(manager_->hasError());
    const auto path = runTask(std::move(first));
    ASSERT_TRUE(path);
    QFile whole(*path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), ggufBytes());
    EXPECT_EQ(files(), QStringList{"chat.gguf"});
    // Once it ended, the same file may be fetched again.
    QFile::remove(*path);
    EXPECT_TRUE(runTask(other.downloadFromUrl(url, "chat.gguf", digest)));
}

// A transfer cut half-way is taken up by the next run of the App: a new manager over the same
// folder names the bytes left to resume, asks the server for the rest only, and the file it ends
// with is the whole verified one; the bytes it reports count the resumed part.
TEST_F(ModelDownloadManagerFixture, ACutDownloadResumesByRangeAfterARestart) {
    FakeModelServer::File cut;
    cut.body = ggufBytes();
    cut.etag = "\"m1\"";
    cut.dropAt = 2000;
    server_->setFile("/cut.gguf", cut);
    const QString url = server_->url("/cut.gguf");
    const QString digest = sha256(ggufBytes());
    EXPECT_EQ(runTask(manager_->downloadFromUrl(url, "cut.gguf", digest)), std::nullopt);
    EXPECT_TRUE(manager_->statusMessage().startsWith("Download failed: ")) << manager_->statusMessage().toStdString();
    EXPECT_FALSE(files().contains("cut.gguf"));
    manager_.reset();

    ModelDownloadManager::Options options;
    options.modelsDirectory = dir_.filePath("rozi_models");
    ModelDownloadManager restarted(options);
    EXPECT_EQ(restarted.resumableBytes("cut.gguf", digest), 2000);
    server_->clearRequests();
    const auto path = runTask(restarted.downloadFromUrl(url, "cut.gguf", digest));
    ASSERT_TRUE(path);
    ASSERT_FALSE(server_->requests().empty());
    EXPECT_EQ(server_->requests().back().header("range"), "bytes=2000-");
    EXPECT_EQ(files(), QStringList{"cut.gguf"});
    QFile whole(*path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), ggufBytes());
    EXPECT_EQ(restarted.receivedBytes(), ggufBytes().size());
    EXPECT_EQ(restarted.totalBytes(), ggufBytes().size());
    EXPECT_EQ(restarted.resumableBytes("cut.gguf", digest), 0);
}

// Free space is judged on what is still to come: the bytes of a partial an earlier run left count
// as fetched, and a file that cannot fit is refused before any request, the reason in the status.
TEST_F(ModelDownloadManagerFixture, AFileThatCannotFitIsRefusedBeforeAnyRequest) {
    const QString models = manager_->getModelsDirectory();
    const qint64 free = QStorageInfo(models).bytesAvailable();
    ASSERT_GT(free, 0);
    const struct {
        const char *name;
        qint64 bytes, partial;
        bool fits;
    } cases[] = {
        {"small", 5004, 0, true},
        {"larger_than_the_disk", free + (qint64(1) << 30), 0, false},
        {"the_rest_fits_after_a_partial", free + (qint64(1) << 30), qint64(2) << 30, true},
        {"a_partial_larger_than_the_file", 100, 1000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelDownloadManager::freeSpaceShortfall(models, c.bytes, c.partial).has_value(), !c.fits) << c.name;

    server_->clearRequests();
    EXPECT_EQ(runTask(manager_->downloadFromUrl(server_->url("/chat.gguf"), "chat.gguf", sha256(ggufBytes()), free + (qint64(1) << 40))),
              std::nullopt);
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_TRUE(manager_->hasError());
    EXPECT_FALSE(manager_->isDownloading());
    EXPECT_TRUE(manager_->statusMessage().startsWith("Not enough free space to download the model")) << manager_->statusMessage().toStdString();
    EXPECT_TRUE(files().isEmpty());
    // With its own size the same file is fetched.
    EXPECT_TRUE(runTask(manager_->downloadFromUrl(server_->url("/chat.gguf"), "chat.gguf", sha256(ggufBytes()), ggufBytes().size())));
}

// The rate of a transfer counts only what arrived since its first reading: a resumed part or the
// files an earlier run left are not bytes of this transfer, and a transfer that starts over is
// measured again from there.
TEST(TransferRateTest, CountsOnlyTheBytesOfThisTransfer) {
    const struct {
        const char *name;
        std::vector<std::pair<qint64, qint64>> readings;  // (ms, bytes)
        double bytesPerSecond;
    } cases[] = {
        {"from_zero", {{0, 0}, {1000, 4000}}, 4000},
        {"resumed_part_not_counted", {{0, 1'000'000}, {2000, 1'002'000}}, 1000},
        {"too_soon_to_tell", {{0, 0}, {499, 5000}}, 0},
        {"started_over", {{0, 0}, {1000, 9000}, {1000, 0}, {3000, 2000}}, 1000},
        {"started_over_not_yet_measured", {{0, 0}, {1000, 9000}, {1000, 0}, {1200, 100}}, 0},
    };
    for (const auto &c : cases) {
        TransferRate rate;
        for (const auto &[ms, bytes] : c.readings) rate.record(ms, bytes);
        EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), c.bytesPerSecond) << c.name;
    }
}

TEST_F(ModelDownloadManagerFixture, TheLargeSpeechModelNeedsItsConfiguredDigest) {
    const QString path = dir_.filePath("candidate.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("lmgg");
    ASSERT_TRUE(file.resize(ModelDownloadManager::kLargeModelMinBytes));  // sparse: size and magic pass
    file.close();
    EXPECT_TRUE(ModelDownloadManager::validateModelFile(path).isValid);

    ModelDownloadManager::Options withDigest;
    withDigest.modelsDirectory = dir_.filePath("rozi_models");
    withDigest.largeModelSha256 = QString(64, QLatin1Char('a'));
    ModelDownloadManager wrongDigest(withDigest);
    // Hashing 500 MB takes seconds, more on a loaded machine than the default guard allows.
    EXPECT_EQ(runTask(wrongDigest.validateLargeModel(path), std::chrono::minutes(2)).errorMessage,
              "SHA-256 mismatch. Downloaded file may be corrupt.");
    withDigest.largeModelSha256 = QString();
    ModelDownloadManager noDigest(withDigest);
    EXPECT_FALSE(runTask(noDigest.validateLargeModel(path)).isValid);

    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(ModelDownloadManager::kLargeModelMinBytes - 1));
    file.close();
    EXPECT_TRUE(ModelDownloadManager::validateModelFile(path).errorMessage->contains("below expected minimum"));
    QFile ggml(dir_.filePath("wrong.bin"));
    ASSERT_TRUE(ggml.open(QIODevice::WriteOnly));
    ggml.write("GGUF");
    ggml.resize(ModelDownloadManager::kLargeModelMinBytes);
    ggml.close();
    EXPECT_EQ(ModelDownloadManager::validateModelFile(ggml.fileName()).errorMessage,
              "Invalid GGML magic number: 0x46554747. File is not a valid GGML model.");
}

TEST_F(ModelDownloadManagerFixture, AControlledLargeDownloadWithoutAValidFileFailsVerification) {
    FakeModelServer::File small;
    small.body = QByteArray("lmgg") + QByteArray(1000, 'w');
    small.etag = "\"w1\"";
    server_->setFile("/models/ggml-large-v3-turbo-q8_0.bin", small);
    ModelDownloadManager::Options options;
    options.modelsDirectory = dir_.filePath("rozi_models");
    options.largeModelFallbackUrl = server_->url("/models/ggml-large-v3-turbo-q8_0.bin");
    ModelDownloadManager manager(options);
    try {
        runTask(manager.downloadLargeModel(SpeechModelDownloadControl::create()));
        FAIL() << "a truncated speech model was accepted";
    } catch (const SpeechModelDownloadFailure &e) {
        EXPECT_EQ(e.reason, DesktopSpeechDownloadReason::Verify);
    }
    EXPECT_FALSE(QFile::exists(QDir(dir_.filePath("rozi_models")).filePath(ModelDownloadManager::kLargeModelFileName)));
    EXPECT_TRUE(manager.hasError());

    manager.cancelDownload();  // while idle it still records the cancel
    EXPECT_EQ(manager.statusMessage(), "Download cancelled");
}

}  // namespace
