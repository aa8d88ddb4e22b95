// Resumable model downloads against the loopback HTTPS model server: a dropped transfer resumed
// with range and if-range, a complete partial going straight to validation, a changed remote file
// restarting from zero, compressed bodies refused, failover, and no side files left behind.
#include "core/downloads/model_file_downloader.h"

#include "fake_model_server.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using rozi::test::runTask;

// Deterministic content with a period of 251: byte 0 is 7, byte 1 is 138, byte 2 is 269 % 251 =
// 18. A tail joined at the wrong offset shows up in a comparison unless the shift is a multiple of
// 251; 40,000 % 251 is 91, so restarting the body at the resume point used below would be noticed.
QByteArray modelBytes(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

// The tests share one target path, one network manager and one progress list per fixture. Requests
// and progress pile up across downloads within a test, so a test that counts the requests of a
// later run clears them first.
class DownloaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = rozi::test::makeTestCertificate();
        ASSERT_TRUE(cert_);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(cert_->certificate);  // trusted explicitly, verification stays on
        // The default configuration is process-wide and is picked up by requests that set none of
        // their own, so it has to be in place before the first download.
        QSslConfiguration::setDefaultConfiguration(tls);
        server_ = std::make_unique<FakeModelServer>(cert_->certificate, cert_->key);
        body_ = modelBytes(100'000);
        FakeModelServer::File file;
        file.body = body_;
        file.etag = "\"v1\"";
        server_->setFile("/model.gguf", file);
        target_ = dir_.filePath("models/model.gguf");
        // QFile does not create missing parent folders, and writePartial opens its files here
        // directly.
        QDir().mkpath(dir_.filePath("models"));
    }

    // Without a control the partial grows under the target name itself and failure comes back as
    // nullopt. With one, the partial has its own name from partialPathFor and failure is thrown as
    // SpeechModelDownloadFailure. Each call makes a new cancel token, so two runs in one test
    // share no cancel state.
    ModelFileDownloadRequest request(std::shared_ptr<SpeechModelDownloadControl> control = {}) {
        ModelFileDownloadRequest r;
        r.cancelToken = std::make_shared<DownloadCancelToken>();
        r.targetPath = target_;
        r.network = &network_;
        r.primaryUrl = server_->url("/model.gguf");
        r.control = std::move(control);
        r.resume = true;
        const QByteArray expected = QCryptographicHash::hash(body_, QCryptographicHash::Sha256);
        // The path is taken by value so that the coroutine frame holds its own copy. The captured
        // digest lives in the closure, not in the frame, so the closure must outlive the task if a
        // suspension is ever added here.
        r.validate = [expected](QString path) -> QCoro::Task<bool> {
            QFile file(path);
            co_return file.open(QIODevice::ReadOnly) && QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) == expected;
        };
        r.onProgress = [this](qint64 received, qint64 total) { progress_.push_back({received, total}); };
        return r;
    }

    QStringList filesInModels() const { return QDir(dir_.filePath("models")).entryList(QDir::Files); }
    QByteArray targetBytes() const {
        QFile file(target_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Lays down what an interrupted run without a control leaves: the bytes under the target name
    // and the identity record beside them. Both files are flushed when the QFile objects go out of
    // scope, so they are complete on disk before the caller starts a download.
    void writePartial(const QByteArray &bytes, const QByteArray &record) {
        QFile partial(target_);
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write(bytes);
        QFile identity(target_ + ".resume.json");
        ASSERT_TRUE(identity.open(QIODevice::WriteOnly));
        identity.write(record);
    }
    // The etag carries its own quotes, which must be escaped to keep the JSON valid: "v1" is
    // written as "validator":"\"v1\"". The total matches the 100,000 bytes of body_.
    QByteArray record(const char *etag) const {
        return QByteArray(R"({"url":")") + server_->url("/model.gguf").toUtf8() + R"(","validator":")" +
               QByteArray(etag).replace("\"", "\\\"") + R"(","total":100000})";
    }

    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeModelServer> server_;
    QNetworkAccessManager network_;
    QTemporaryDir dir_;
    QString target_;
    QByteArray body_;
    std::vector<std::pair<qint64, qint64>> progress_;
};

TEST_F(DownloaderFixture, ADroppedTransferResumesWithRangeAndIfRangeAndLeavesNoSideFiles) {
    server_->file("/model.gguf").dropAt = 40'000;
    EXPECT_EQ(runTask(downloadModelFileWithFailover(request())), std::nullopt);
    EXPECT_EQ(QFileInfo(target_).size(), 40'000);  // the partial stays for the next call
    EXPECT_TRUE(QFile::exists(target_ + ".resume.json"));

    server_->clearRequests();
    EXPECT_EQ(runTask(downloadModelFileWithFailover(request())), server_->url("/model.gguf"));
    ASSERT_EQ(server_->requests().size(), 1u);
    EXPECT_EQ(server_->requests()[0].header("range"), "bytes=40000-");
    EXPECT_EQ(server_->requests()[0].header("if-range"), "\"v1\"");
    EXPECT_EQ(server_->requests()[0].header("accept-encoding"), "identity");
    EXPECT_EQ(targetBytes(), body_);
    EXPECT_EQ(filesInModels(), QStringList{"model.gguf"});
    ASSERT_FALSE(progress_.empty());
    // Progress counts the resumed part: 40,000 bytes on disk plus 60,000 fetched, not 60,000
    // alone.
    EXPECT_EQ(progress_.back(), std::make_pair(qint64(100'000), qint64(100'000)));
}

TEST_F(DownloaderFixture, ACompletePartialGoesStraightToValidationOn416) {
    writePartial(body_, record("\"v1\""));
    EXPECT_EQ(runTask(downloadModelFileWithFailover(request())), server_->url("/model.gguf"));
    ASSERT_EQ(server_->requests().size(), 1u);
    // The last byte has index 99,999, so a range from 100,000 cannot be satisfied. That this is
    // the only request shows the body was not fetched again.
    EXPECT_EQ(server_->requests()[0].header("range"), "bytes=100000-");
    EXPECT_EQ(targetBytes(), body_);
    EXPECT_EQ(filesInModels(), QStringList{"model.gguf"});
}

TEST_F(DownloaderFixture, AChangedRemoteFileRestartsFromZeroBeforeReplacingThePartial) {
    // The overwritten first four bytes make the old prefix differ from the current body, so
    // appending the new tail to it could not pass the digest. The recorded v0 no longer matches
    // the server's v1.
    writePartial(modelBytes(100'000).left(40'000).replace(0, 4, "XXXX"), record("\"v0\""));
    EXPECT_EQ(runTask(downloadModelFileWithFailover(request())), server_->url("/model.gguf"));
    EXPECT_EQ(server_->requests()[0].header("if-range"), "\"v0\"");  // the server answers 200 with the whole file
    EXPECT_EQ(targetBytes(), body_);
    EXPECT_EQ(filesInModels(), QStringList{"model.gguf"});
}

TEST_F(DownloaderFixture, AControlledDownloadRefusesACompressedBodyAndKeepsNothing) {
    server_->file("/model.gguf").contentEncoding = "gzip";
    try {
        runTask(downloadModelFileWithFailover(request(SpeechModelDownloadControl::create())));
        FAIL() << "a compressed body was accepted";
    } catch (const SpeechModelDownloadFailure &e) {
        EXPECT_EQ(e.reason, DesktopSpeechDownloadReason::Verify);
    }
    EXPECT_TRUE(filesInModels().isEmpty());
}

// A controlled transfer: a range answer that does not continue the partial restarts it from zero,
// and a fresh request answered with anything but 200 fails verification; neither leaves a file
// under the model's name nor anything of the failed restart.
TEST_F(DownloaderFixture, AControlledDownloadRestartsABrokenRangeAndRefusesAFreshAnswerOtherThan200) {
    // Returns false both when the download succeeds and when it fails for another reason; an
    // exception of another type escapes to the test.
    auto failsVerification = [this] {
        try {
            runTask(downloadModelFileWithFailover(request(SpeechModelDownloadControl::create())));
        } catch (const SpeechModelDownloadFailure &e) {
            return e.reason == DesktopSpeechDownloadReason::Verify;
        }
        return false;
    };
    // The controlled partial of the URL, with its identity record.
    const QString partial = ModelFileDownload::partialPathFor(target_, server_->url("/model.gguf"));
    const QString partialName = QFileInfo(partial).fileName();
    // The record names the same URL and etag the server has, so the partial qualifies for a range
    // request and the broken answer is what forces the restart.
    for (const auto &[path, bytes] : {std::pair{partial, body_.left(40'000)}, std::pair{partial + ".resume.json", record("\"v1\"")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    server_->file("/model.gguf").status = 206;  // no Content-Range and no body
    EXPECT_TRUE(failsVerification());
    // The first request tries to continue the partial, the second starts over; the same bare 206
    // is no valid answer to that one either.
    ASSERT_EQ(server_->requests().size(), 2u);
    EXPECT_EQ(server_->requests()[0].header("range"), "bytes=40000-");
    EXPECT_TRUE(server_->requests()[1].header("range").isEmpty()) << "restarted from zero";
    // The partial stays for a later resume; the restart's own file is gone.
    EXPECT_EQ(filesInModels(), (QStringList{partialName, partialName + ".resume.json"}));

    for (int status : {203, 204, 206}) {
        SCOPED_TRACE(status);
        // Leftovers of the previous round would turn the next request into a resume, so the folder
        // is emptied first.
        for (const QString &name : filesInModels()) QFile::remove(dir_.filePath("models/" + name));
        server_->clearRequests();
        server_->file("/model.gguf").status = status;
        EXPECT_TRUE(failsVerification());
        // With no partial to give up there is nothing to restart, so even 206 ends after one
        // request, unlike the two above.
        ASSERT_EQ(server_->requests().size(), 1u);
        EXPECT_TRUE(server_->requests()[0].header("range").isEmpty());
        EXPECT_TRUE(filesInModels().isEmpty()) << filesInModels().join(",").toStdString();
    }
}

TEST_F(DownloaderFixture, AControlledDownloadFailsOverAndRenamesIntoPlace) {
    auto r = request(SpeechModelDownloadControl::create());
    r.primaryUrl = server_->url("/missing.gguf");
    r.fallbackUrl = server_->url("/model.gguf");
    EXPECT_EQ(runTask(downloadModelFileWithFailover(r)), server_->url("/model.gguf"));
    EXPECT_EQ(targetBytes(), body_);
    EXPECT_EQ(filesInModels(), QStringList{"model.gguf"});
    // A report of 0 of 1 cannot be a byte count of the 100,000-byte model. The whole list is
    // searched because byte reports may surround it.
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), std::make_pair(qint64(0), qint64(1))), progress_.end());

    // A digest mismatch leaves nothing under the final name.
    QFile::remove(target_);
    r.primaryUrl = server_->url("/model.gguf");
    r.fallbackUrl.clear();
    r.control = SpeechModelDownloadControl::create();
    // The URL is now the one that just succeeded and there is no fallback, so the rejecting
    // validator alone decides the outcome.
    r.validate = [](QString) -> QCoro::Task<bool> { co_return false; };
    EXPECT_THROW(runTask(downloadModelFileWithFailover(r)), SpeechModelDownloadFailure);
    EXPECT_FALSE(QFile::exists(target_));
}

}  // namespace
