// Seeding the shipped diarizer models: the host diarizer's items copied, verified, into the
// directory the host names without ever overwriting an item that does not match, the sherpa-onnx
// set installed through its repository, and one shared run for concurrent callers.
#include "features/speech/engines/bundled_diarizer_assets.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/bundled_diarizer_sources_twin.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// Lowercase hex, used for the manifest entries and the sherpa descriptor alike, so both state
// digests in one form.
QString sha(const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

// Each test works on an in-memory asset table and two temporary directories, one for the host's
// items and one for the sherpa set. The manifest freezes sizes and digests in SetUp, whereas the
// callbacks built by make() look at the members when they are called. A test can therefore change
// an asset, withhold it or set the gate after make(), and the next run sees it.
class DiarizerSeeding : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setInstance(&clock);
        assets["sherpa/seg.onnx"] = "segmentation-model";
        assets["sherpa/emb.onnx"] = "embedding-model";
        assets["apple/a.bin"] = "first item";
        assets["apple/m1"] = "weights of the model";
        assets["apple/m2"] = "its metadata";
        assets["apple/z.bin"] = "last item";
        // The order of the entries matters: the tests expect a.bin to be handled before the model
        // directory and z.bin after it.
        manifest = Json::array();
        addEntry("a.bin", "apple/a.bin");
        addEntry("Model.mlmodelc/weights/w.bin", "apple/m1");
        addEntry("Model.mlmodelc/meta.json", "apple/m2");
        addEntry("z.bin", "apple/z.bin");
        // An entry for another backend, without asset, size or digest. The host run has to pass
        // over it, so ignored.bin must never appear.
        Json other = Json::object();
        other["backend"] = "sherpa";
        other["file"] = "ignored.bin";
        manifest.push_back(other);
    }
    void TearDown() override {
        // The seeding goes first, while the virtual clock it ran under is still installed.
        seeding.reset();
        Clock::setInstance(nullptr);
    }
    void addEntry(const char *file, const char *asset) {
        Json e = Json::object();
        e["backend"] = "apple";
        e["file"] = file;
        e["asset"] = QStringLiteral("assets/diarization/%1").arg(QString::fromLatin1(asset)).toStdString();
        // Size and digest are taken from the asset as it is now; changing the asset later makes it
        // disagree with its entry.
        e["bytes"] = assets[asset].size();
        e["sha256"] = sha(assets[asset]).toStdString();
        manifest.push_back(e);
    }
    // A static function taking the fixture as a parameter, because a coroutine keeps its
    // parameters in its frame, while the captures of a lambda coroutine live only as long as the
    // lambda object.
    static QCoro::Task<std::optional<QString>> hostDirectory(DiarizerSeeding *self) {
        // Counted before the wait, so a run held at the gate has already been counted.
        ++self->hostAsked;
        if (self->gate) co_await *self->gate;
        co_return self->host.path();
    }
    void make(bool seedHost = true) {
        rozi::test::BundledDiarizerScript env;
        env.readAsset = [this](const QString &name) -> QByteArray {
            if (name == QLatin1String(BundledDiarizerAssets::kManifestAsset)) return QByteArray::fromStdString(Json{{"files", manifest}}.dump());
            // Takes what follows the prefix: "assets/diarization/apple/a.bin" gives "apple/a.bin".
            // A name without the prefix gives an empty key, which is in no table and so throws
            // below.
            const QString key = name.section(QStringLiteral("assets/diarization/"), 1);
            const auto it = assets.find(key.toStdString());
            if (it == assets.end() || withheld.count(key.toStdString())) throw std::runtime_error("no asset " + name.toStdString());
            return it->second;
        };
        env.hostModelsDirectory = [this] { return hostDirectory(this); };
        // The descriptor is computed from the current assets, so the sherpa files match their
        // stated size and digest unless one is withheld.
        env.sherpaRepository = [this] {
            SherpaModelDescriptor descriptor;
            descriptor.dirName = QStringLiteral("test-diarizer");
            for (const char *name : {"seg.onnx", "emb.onnx"}) {
                const QByteArray &content = assets[std::string("sherpa/") + name];
                descriptor.files.append({QString::fromLatin1(name), content.size(), sha(content), QString()});
            }
            SherpaOnnxModelRepository::Operations ops;
            ops.modelsDirectory = [this] { return models.path(); };
            ops.renameDirectory = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
            return std::make_unique<SherpaOnnxModelRepository>(descriptor, ops);
        };
        seeding = std::make_unique<BundledDiarizerAssets>(BundledDiarizerAssets::Gates{seedHost, true}, env);
    }
    bool seed() { return rozi::test::runTask(seeding->ensureSeeded()); }
    QByteArray hostFile(const QString &path) {
        QFile f(QDir(host.path()).filePath(path));
        // The marker tells an absent file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Looks at the top level of the host directory only, but at directories and hidden entries as
    // well as files.
    QStringList stagingLeft() const { return QDir(host.path()).entryList({QStringLiteral("*.seed-*")}, QDir::AllEntries | QDir::Hidden); }
    bool sherpaInstalled() {
        return QFile::exists(QDir(models.path()).filePath(QStringLiteral("test-diarizer/seg.onnx")));
    }

    VirtualClock clock;
    QTemporaryDir host;
    QTemporaryDir models;
    std::map<std::string, QByteArray> assets;
    std::set<std::string> withheld;  // assets the App does not ship
    Json manifest;
    std::shared_ptr<AsyncEvent> gate;
    int hostAsked = 0;
    std::unique_ptr<BundledDiarizerAssets> seeding;
};

TEST(DiarizerSeedingSources, AreRequired) {
    EXPECT_THROW(BundledDiarizerAssets({}, nullptr), std::invalid_argument);
}

TEST_F(DiarizerSeeding, CopiesEveryItemAndTheSherpaSetThenFindsThemInPlace) {
    make();
    EXPECT_TRUE(seed());
    EXPECT_EQ(hostFile(QStringLiteral("a.bin")), "first item");
    EXPECT_EQ(hostFile(QStringLiteral("Model.mlmodelc/weights/w.bin")), "weights of the model");
    EXPECT_EQ(hostFile(QStringLiteral("Model.mlmodelc/meta.json")), "its metadata");
    EXPECT_FALSE(QFile::exists(QDir(host.path()).filePath(QStringLiteral("ignored.bin"))));
    EXPECT_TRUE(stagingLeft().isEmpty());
    EXPECT_TRUE(sherpaInstalled());
    // In place: nothing is written again (a changed asset would not be read).
    assets["apple/a.bin"] = "changed!!!";
    // The replacement has ten bytes, as "first item" has, but the manifest still holds the old
    // digest. Copying it again would fail the verification and turn this result false.
    EXPECT_TRUE(seed());
    EXPECT_EQ(hostFile(QStringLiteral("a.bin")), "first item");
}

TEST_F(DiarizerSeeding, TwoCallsDuringARunShareItAndALaterCallChecksAgain) {
    make();
    // Set before the first call, so that its run stops in hostDirectory() and is still under way
    // when the second call arrives.
    gate = std::make_shared<AsyncEvent>();
    auto first = rozi::test::startTask(seeding->ensureSeeded());
    auto second = rozi::test::startTask(seeding->ensureSeeded());
    gate->set();
    // An assertion that ends the test, since the results below may only be read from finished
    // tasks.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return first->done() && second->done(); }));
    EXPECT_TRUE(first->result());
    EXPECT_TRUE(second->result());
    EXPECT_EQ(hostAsked, 1);
    gate.reset();
    EXPECT_TRUE(seed());
    // A finished run is not remembered as the answer: the later call asks for the directory again.
    EXPECT_EQ(hostAsked, 2);
}

TEST_F(DiarizerSeeding, AnItemOfTheWrongSizeStaysAndStopsTheHostItemsButNotTheSherpaSet) {
    // Opening a file for writing does not create its parent directories.
    QDir(host.path()).mkpath(QStringLiteral("Model.mlmodelc/weights"));
    QFile f(QDir(host.path()).filePath(QStringLiteral("Model.mlmodelc/weights/w.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Five bytes where the manifest states twenty.
    f.write("short");
    f.close();
    make();
    // One failed part makes the whole result false, even though the sherpa set is installed.
    EXPECT_FALSE(seed());
    EXPECT_EQ(hostFile(QStringLiteral("a.bin")), "first item");                     // before it: seeded
    EXPECT_EQ(hostFile(QStringLiteral("Model.mlmodelc/weights/w.bin")), "short");  // untouched
    EXPECT_EQ(hostFile(QStringLiteral("z.bin")), "<missing>");                     // after it: not processed
    EXPECT_TRUE(sherpaInstalled());
}

TEST_F(DiarizerSeeding, AnAssetWhoseDigestDiffersLeavesNoStagingBehind) {
    // Changed after SetUp recorded the digest; with twelve bytes either way, only the digest can
    // reveal it.
    assets["apple/m2"] = "its metadatA";  // same size, other digest
    make();
    EXPECT_FALSE(seed());
    EXPECT_TRUE(stagingLeft().isEmpty()) << stagingLeft().join(QLatin1Char(' ')).toStdString();
    // The weights listed before the metadata are intact, yet they do not appear either: a model
    // directory arrives complete or not at all.
    EXPECT_FALSE(QFile::exists(QDir(host.path()).filePath(QStringLiteral("Model.mlmodelc"))));
}

TEST_F(DiarizerSeeding, WithoutTheHostDiarizerOnlyTheSherpaSetIsInstalled) {
    make(false);
    EXPECT_TRUE(seed());
    // With the host gate closed, even the directory is not asked for.
    EXPECT_EQ(hostAsked, 0);
    EXPECT_TRUE(sherpaInstalled());
    // Without its files the set is not in place.
    withheld.insert("sherpa/emb.onnx");
    // The installed set has to go first, or the run would find it in place and never need the
    // withheld file.
    QDir(QDir(models.path()).filePath(QStringLiteral("test-diarizer"))).removeRecursively();
    // The exception thrown for the missing asset reaches the caller as false.
    EXPECT_FALSE(seed());
}

}  // namespace
