// The diarizer model set's repository on a temporary models directory: installation from shipped
// files with size and digest checks, staging and promotion, the marker, the validity check, and
// one installation per directory however many callers ask.
#include "features/speech/engines/sherpa_onnx_model_repository.h"

#include "core/config/deployment_config.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using rozi::test::runTask;
using rozi::test::spinUntil;

namespace {

const QByteArray kSegmentation = QByteArray("segmentation model bytes");
const QByteArray kEmbedding = QByteArray("embedding model, a little longer");

QString sha(const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

class SherpaModelRepository : public ::testing::Test {
protected:
    SherpaModelDescriptor descriptor() const {
        return {QStringLiteral("sherpa-diarizer-pyannote-campplus-v1"),
                QStringLiteral("https://models.example/diarizer"),
                {{QStringLiteral("segmentation.onnx"), kSegmentation.size(), sha(kSegmentation), {}},
                 {QStringLiteral("embedding.onnx"), kEmbedding.size(), sha(kEmbedding), {}}}};
    }
    SherpaOnnxModelRepository repository() {
        SherpaOnnxModelRepository::Operations ops;
        ops.modelsDirectory = [this] { return models_.path(); };
        ops.renameDirectory = [this](const QString &from, const QString &to) {
            renames_.push_back(QFileInfo(from).fileName() + " -> " + QFileInfo(to).fileName());
            return !failRename_ && QDir().rename(from, to);
        };
        return SherpaOnnxModelRepository(descriptor(), ops);
    }
    // Shipped files as the App reads them; counts reads and can hold them until released.
    SherpaOnnxModelRepository::ReadAsset reader() {
        return [this](QString file) -> QCoro::Task<QByteArray> {
            ++reads_[file];
            if (hold_) co_await *hold_;
            if (assets_.find(file) == assets_.end()) throw std::runtime_error("no asset " + file.toStdString());
            QByteArray copy = assets_.at(file);  // co_return of a member would move it out
            co_return copy;
        };
    }
    QString finalDir() const { return QDir(models_.path()).filePath(QStringLiteral("sherpa-diarizer-pyannote-campplus-v1")); }
    QStringList modelsListing() const { return QDir(models_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }
    std::optional<std::string> installError(SherpaOnnxModelRepository &repo) {
        try {
            runTask(repo.installFromAssets(reader()));
            return std::nullopt;
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
    }

    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    QTemporaryDir models_;
    std::map<QString, QByteArray> assets_{{QStringLiteral("segmentation.onnx"), kSegmentation},
                                          {QStringLiteral("embedding.onnx"), kEmbedding}};
    std::map<QString, int> reads_;
    std::shared_ptr<AsyncEvent> hold_;
    bool failRename_ = false;
    QStringList renames_;
};

TEST_F(SherpaModelRepository, TwoCallersShareOneInstallationThatReplacesAStaleStagingDirectory) {
    SherpaOnnxModelRepository first = repository();
    SherpaOnnxModelRepository second = repository();
    EXPECT_EQ(first.modelDirPath(), finalDir()) << "known before anything is installed";
    EXPECT_FALSE(first.isModelDownloaded());
    QDir().mkpath(finalDir() + ".seed/leftover");
    QFile(finalDir() + ".seed/stray.bin").open(QIODevice::WriteOnly);

    hold_ = std::make_shared<AsyncEvent>();
    QCoro::Task<void> a = first.installFromAssets(reader());
    QCoro::Task<void> b = second.installFromAssets(reader());
    ASSERT_TRUE(spinUntil([&] { return !reads_.empty(); }));
    EXPECT_FALSE(QFileInfo::exists(finalDir() + ".seed/stray.bin")) << "the stale staging directory was cleared";
    hold_->set();
    runTask(std::move(a));
    runTask(std::move(b));

    EXPECT_EQ(reads_, (std::map<QString, int>{{"segmentation.onnx", 1}, {"embedding.onnx", 1}}));
    EXPECT_TRUE(first.isModelDownloaded());
    EXPECT_TRUE(second.isModelDownloaded());
    EXPECT_EQ(modelsListing(), QStringList{"sherpa-diarizer-pyannote-campplus-v1"}) << "no staging or backup left";
    EXPECT_EQ(QDir(finalDir()).entryList(QDir::Files, QDir::Name), (QStringList{"embedding.onnx", "manifest.json", "segmentation.onnx"}));
    QFile marker(finalDir() + "/manifest.json");
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    const QByteArray text = marker.readAll();
    const QString expectedStart = QStringLiteral(
        "{\"dirName\":\"sherpa-diarizer-pyannote-campplus-v1\",\"baseUrl\":\"https://models.example/diarizer\",\"verifiedAt\":\"%1\","
        "\"files\":[{\"file\":\"segmentation.onnx\",\"bytes\":%2,\"sha256\":\"%3\"},")
                                      .arg(Clock::instance().now().toUTC().toString(Qt::ISODateWithMs))
                                      .arg(kSegmentation.size())
                                      .arg(sha(kSegmentation));
    EXPECT_TRUE(QString::fromUtf8(text).startsWith(expectedStart)) << text.toStdString();
    EXPECT_TRUE(text.contains("Z\",\"files\""));

    // A second installation finds the valid set and reads nothing.
    runTask(first.installFromAssets(reader()));
    EXPECT_EQ(reads_.at("embedding.onnx"), 1);
}

TEST_F(SherpaModelRepository, TheValidityCheckRefusesMarkersAndFilesThatDoNotMatch) {
    struct Case {
        const char *name;
        std::function<void(const QString &dir)> spoil;
    };
    auto editMarker = [](const QString &dir, const std::function<void(QJsonObject &)> &edit) {
        QFile f(dir + "/manifest.json");
        f.open(QIODevice::ReadOnly);
        QJsonObject marker = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        edit(marker);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QJsonDocument(marker).toJson(QJsonDocument::Compact));
    };
    const Case cases[] = {
        {"extra_marker_entry",
         [&](const QString &d) {
             editMarker(d, [](QJsonObject &m) {
                 QJsonArray files = m["files"].toArray();
                 files.append(QJsonObject{{"file", "extra.onnx"}, {"bytes", 1}, {"sha256", "00"}});
                 m["files"] = files;
             });
         }},
        {"embedding_one_byte_short", [](const QString &d) { QFile(d + "/embedding.onnx").resize(kEmbedding.size() - 1); }},
        {"other_digest",
         [&](const QString &d) {
             editMarker(d, [](QJsonObject &m) {
                 QJsonArray files = m["files"].toArray();
                 QJsonObject e = files[1].toObject();
                 e["sha256"] = QString(64, u'0');
                 files[1] = e;
                 m["files"] = files;
             });
         }},
        {"marker_not_json", [](const QString &d) { QFile f(d + "/manifest.json"); f.open(QIODevice::WriteOnly | QIODevice::Truncate); f.write("{\"files\":["); }},
        {"marker_missing", [](const QString &d) { QFile::remove(d + "/manifest.json"); }},
        {"model_missing", [](const QString &d) { QFile::remove(d + "/segmentation.onnx"); }},
    };
    for (const Case &c : cases) {
        QDir(finalDir()).removeRecursively();
        SherpaOnnxModelRepository repo = repository();
        runTask(repo.installFromAssets(reader()));
        ASSERT_TRUE(repo.isModelDownloaded()) << c.name;
        c.spoil(finalDir());
        EXPECT_FALSE(repo.isModelDownloaded()) << c.name;
        // What is left is a partial installation, which is never overwritten.
        EXPECT_EQ(installError(repo), "partial_existing_diarizer") << c.name;
        EXPECT_TRUE(QFileInfo::exists(finalDir())) << c.name;
    }
    EXPECT_FALSE(logs_->contains("isModelDownloaded failed"));
}

TEST_F(SherpaModelRepository, AFailedInstallationLeavesNeitherStagingNorFinalDirectory) {
    SherpaOnnxModelRepository repo = repository();
    // Same size, other content.
    QByteArray forged = kEmbedding;
    forged[0] = 'E';
    assets_[QStringLiteral("embedding.onnx")] = forged;
    EXPECT_EQ(installError(repo), QStringLiteral("Downloaded file hash mismatch for embedding.onnx: %1 != %2")
                                      .arg(sha(forged), sha(kEmbedding))
                                      .toStdString());
    EXPECT_TRUE(modelsListing().isEmpty());

    assets_[QStringLiteral("embedding.onnx")] = kEmbedding + "!";
    EXPECT_EQ(installError(repo), QStringLiteral("Downloaded file size mismatch for embedding.onnx: %1 != %2")
                                      .arg(kEmbedding.size() + 1)
                                      .arg(kEmbedding.size())
                                      .toStdString());
    EXPECT_TRUE(modelsListing().isEmpty());

    assets_.erase(QStringLiteral("embedding.onnx"));
    EXPECT_EQ(installError(repo), "no asset embedding.onnx") << "the reader's own error reaches the caller";
    EXPECT_TRUE(modelsListing().isEmpty());

    // The move into place fails: nothing is left, and a later installation succeeds.
    assets_[QStringLiteral("embedding.onnx")] = kEmbedding;
    failRename_ = true;
    EXPECT_TRUE(installError(repo).has_value());
    EXPECT_EQ(renames_, QStringList{"sherpa-diarizer-pyannote-campplus-v1.seed -> sherpa-diarizer-pyannote-campplus-v1"});
    EXPECT_TRUE(modelsListing().isEmpty());
    failRename_ = false;
    EXPECT_EQ(installError(repo), std::nullopt);
    EXPECT_TRUE(repo.isModelDownloaded());
}

TEST(SherpaModelManifest, TheAppsSetTakesItsDigestsAndAddressesFromTheDeploymentsPins) {
    const SherpaModelDescriptor set = SherpaOnnxModelRepository::diarizerDescriptor();
    EXPECT_EQ(set.dirName, QStringLiteral("sherpa-diarizer-pyannote-campplus-v1"));
    ASSERT_EQ(set.files.size(), 2);
    EXPECT_EQ(set.files[0].file, QStringLiteral("segmentation.onnx"));
    EXPECT_EQ(set.files[0].bytes, 5'992'913);
    EXPECT_EQ(set.files[0].sha256, QStringLiteral("220ad67ca923bef2fa91f2390c786097bf305bceb5e261d4af67b38e938e1079"));
    EXPECT_EQ(set.files[0].url, QStringLiteral("https://huggingface.co/csukuangfj/sherpa-onnx-pyannote-segmentation-3-0/resolve/"
                                               "9403a6902bb58e3d5ae8c7e77c3422de279db2e0/model.onnx"));
    EXPECT_EQ(set.files[1].file, QStringLiteral("embedding.onnx"));
    EXPECT_EQ(set.files[1].bytes, 28'281'164);
    EXPECT_TRUE(set.files[1].url.endsWith(QStringLiteral("/3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx")));
    // A marker with empty digests must not pass for a verified set.
    const QByteArray marker = R"({"files":[{"file":"segmentation.onnx","bytes":5992913,"sha256":""},)"
                              R"({"file":"embedding.onnx","bytes":28281164,"sha256":""}]})";
    EXPECT_FALSE(SherpaOnnxModelRepository::markerMatches(marker, set.files));

    // Without pins nothing validates and nothing downloads.
    DeploymentConfig unpinned = DeploymentConfig::builtIn();
    unpinned.diarizationModels.clear();
    DeploymentConfig::setCurrent(unpinned);
    const SherpaModelDescriptor bare = SherpaOnnxModelRepository::diarizerDescriptor();
    DeploymentConfig::resetToBuiltIn();
    EXPECT_TRUE(bare.files[0].sha256.isEmpty());
    EXPECT_TRUE(bare.files[1].url.isEmpty());
}

}  // namespace
