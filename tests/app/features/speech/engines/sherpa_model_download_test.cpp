// The diarizer model set fetched from its pinned addresses (here the loopback model server): one
// request per file, an interrupted file resumed by range on the next try, and no answer that is not
// the pinned file ever reaching the installed set.
#include "features/speech/engines/sherpa_onnx_model_repository.h"

#include "fake_model_server.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using rozi::test::runTask;

// Bytes that differ along the file, so that a resumed file put together wrongly shows.
QByteArray modelBody(int size, int seed) {
    QByteArray body;
    body.reserve(size);
    for (int i = 0; body.size() < size; ++i) body.append(char((i * 31 + seed) % 251));
    return body;
}

QString sha(const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

const QString kSegmentationPath = QStringLiteral("/seg/resolve/r1/model.onnx");
const QString kEmbeddingPath = QStringLiteral("/emb/resolve/r2/campplus.onnx");

class SherpaModelDownload : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = rozi::test::makeTestCertificate();
        ASSERT_TRUE(cert_);
        rozi::test::trustProcessWide(*cert_);
        server_ = std::make_unique<FakeModelServer>(cert_->certificate, cert_->key);
        serve(kSegmentationPath, segmentation_);
        serve(kEmbeddingPath, embedding_);
    }
    void serve(const QString &path, const QByteArray &body, std::function<void(FakeModelServer::File &)> edit = {}) {
        FakeModelServer::File file;
        file.body = body;
        file.etag = "\"" + sha(body).left(8).toLatin1() + "\"";
        if (edit) edit(file);
        server_->setFile(path, file);
    }
    SherpaOnnxModelRepository repository(qint64 embeddingBytes = 0) {
        SherpaOnnxModelRepository::Operations ops;
        ops.modelsDirectory = [this] {
            QDir().mkpath(models());
            return models();
        };
        ops.renameDirectory = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
        SherpaModelDescriptor set{QStringLiteral("sherpa-diarizer-pyannote-campplus-v1"), server_->url("/seg"),
                                  {{QStringLiteral("segmentation.onnx"), segmentation_.size(), sha(segmentation_), server_->url(kSegmentationPath)},
                                   {QStringLiteral("embedding.onnx"), embeddingBytes ? embeddingBytes : embedding_.size(), sha(embedding_),
                                    server_->url(kEmbeddingPath)}}};
        return SherpaOnnxModelRepository(set, ops);
    }
    QString models() const { return dir_.filePath("data/rozi_models"); }
    QString finalDir() const { return models() + "/sherpa-diarizer-pyannote-campplus-v1"; }
    int gets(const QString &path) const {
        int n = 0;
        for (const auto &r : server_->requests()) n += r.path == path;
        return n;
    }
    // The error of one download, none when it succeeded.
    std::optional<QString> downloadError(SherpaOnnxModelRepository &repo) {
        try {
            runTask(repo.installFromDownload());
            return std::nullopt;
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }
    QByteArray installed(const char *name) const {
        QFile f(finalDir() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    const QByteArray segmentation_ = modelBody(180'000, 1);
    const QByteArray embedding_ = modelBody(420'000, 7);
    QTemporaryDir dir_;
    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeModelServer> server_;
};

TEST_F(SherpaModelDownload, TheSetIsFetchedOnceIntoAnOwnerOnlyFolderAndInstalled) {
    auto repo = repository();
    ASSERT_TRUE(repo.canDownload());
    EXPECT_EQ(repo.totalBytes(), segmentation_.size() + embedding_.size());
    EXPECT_FALSE(repo.isModelDownloaded());
    std::vector<std::pair<qint64, qint64>> progress;
    // Two callers at once share one download.
    auto first = repo.installFromDownload(nullptr, [&](qint64 received, qint64 total) { progress.emplace_back(received, total); });
    auto second = repo.installFromDownload();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_TRUE(repo.isModelDownloaded());
    EXPECT_EQ(gets(kSegmentationPath), 1);
    EXPECT_EQ(gets(kEmbeddingPath), 1);
    EXPECT_EQ(installed("segmentation.onnx"), segmentation_);
    EXPECT_EQ(installed("embedding.onnx"), embedding_);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(repo.totalBytes(), repo.totalBytes())) << "progress counts the whole set";
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
    EXPECT_FALSE(QFileInfo::exists(sherpaDownloadDirectory(finalDir()))) << "no side files are left";
    EXPECT_EQ(QDir(models()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sherpa-diarizer-pyannote-campplus-v1"});

    // A later run finds it in place and asks for nothing.
    runTask(repository().installFromDownload());
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(SherpaModelDownload, AFileCutOffMidwayResumesByRangeAndTheFinishedFileIsNotFetchedAgain) {
    serve(kEmbeddingPath, embedding_, [&](FakeModelServer::File &f) { f.dropAt = embedding_.size() / 2; });
    {
        auto repo = repository();
        const auto error = downloadError(repo);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains("embedding.onnx")) << error->toStdString();
        EXPECT_FALSE(QFileInfo::exists(finalDir()));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_EQ(QFile::permissions(sherpaDownloadDirectory(finalDir())) & others, QFileDevice::Permissions())
            << "no other account may put a model there";
    }
    // The next start (a new repository, as after a restart) takes up where the transfer ended.
    auto repo = repository();
    EXPECT_EQ(downloadError(repo), std::nullopt);
    EXPECT_TRUE(repo.isModelDownloaded());
    EXPECT_EQ(gets(kSegmentationPath), 1) << "the finished file is kept";
    ASSERT_EQ(gets(kEmbeddingPath), 2);
    EXPECT_EQ(server_->requests().back().header("range"), "bytes=" + QByteArray::number(embedding_.size() / 2) + "-");
    EXPECT_EQ(installed("embedding.onnx"), embedding_);
}

struct BadAnswer {
    const char *name;
    std::function<void(FakeModelServer::File &, const QString &selfUrl)> edit;
    const char *reason;  // a part of the error
};

class SherpaModelBadAnswers : public SherpaModelDownload, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(SherpaModelBadAnswers, NeverReachTheInstalledSetAndSayWhy) {
    const QString self = server_->url(kEmbeddingPath);
    serve(kEmbeddingPath, embedding_, [&](FakeModelServer::File &f) { GetParam().edit(f, self); });
    auto repo = repository();
    const auto error = downloadError(repo);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QString::fromLatin1(GetParam().reason))) << error->toStdString();
    EXPECT_FALSE(QFileInfo::exists(finalDir()));
    EXPECT_FALSE(repo.isModelDownloaded());
    // The bad answer's bytes are gone; the good file waits for the next try.
    EXPECT_EQ(QDir(sherpaDownloadDirectory(finalDir())).entryList(QDir::Files), QStringList{"segmentation.onnx"});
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
    {"not_found", [](FakeModelServer::File &f, const QString &) { f.status = 404; }, "Download failed"},
};
INSTANTIATE_TEST_SUITE_P(App, SherpaModelBadAnswers, ::testing::ValuesIn(kBadAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

// A set that cannot fit in the free space is refused before a byte is asked for.
TEST_F(SherpaModelDownload, ASetLargerThanTheFreeSpaceIsRefusedBeforeAnyRequest) {
    auto repo = repository(qint64(1) << 55);
    const auto error = downloadError(repo);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains("Not enough free space")) << error->toStdString();
    EXPECT_EQ(gets(kEmbeddingPath), 0);
    EXPECT_FALSE(QFileInfo::exists(finalDir()));
}

// Without an address and a digest for every file there is nothing to fetch.
TEST_F(SherpaModelDownload, ASetWithoutPinsIsNotDownloaded) {
    SherpaOnnxModelRepository::Operations ops;
    ops.modelsDirectory = [this] { return models(); };
    ops.renameDirectory = [](const QString &, const QString &) { return false; };
    SherpaModelDescriptor set{QStringLiteral("x"), QString(), {{QStringLiteral("segmentation.onnx"), 10, QString(), server_->url(kSegmentationPath)}}};
    SherpaOnnxModelRepository repo(set, ops);
    EXPECT_FALSE(repo.canDownload());
    EXPECT_TRUE(downloadError(repo));
    EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
