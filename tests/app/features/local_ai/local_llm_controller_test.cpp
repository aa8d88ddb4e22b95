// The local model controller on virtual time with a small injected catalogue, files the test
// writes, a scripted runtime probe and a scripted file access: selection and readiness, user-added
// files, the runtime probe under admission, and deleting models.
#include "features/local_ai/app_local_ai.h"
#include "features/local_ai/local_llm_controller.h"
#include "shell/local_ai_wiring.h"
#include "runtime/service_registry.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/local_ai/custom_model_access.h"
#include "features/local_ai/local_ai_admission_coordinator.h"
#include "features/local_ai/local_llm_catalog.h"
#include "features/local_ai/local_llm_selector.h"
#include "core/downloads/model_download_manager.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "core/config/settings.h"

#include "support/local_llm_runtime_twin.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using rozi::test::runTaskAdvancing;

// Resolves, bookmarks and releases as the test says, and records the releases.
class ScriptedAccess final : public CustomModelAccess {
public:
    bool bookmarks = true;
    bool resolves = true;
    std::vector<QString> released;
    QCoro::Task<std::optional<QString>> createBookmark(QString path) override {
        if (!bookmarks) co_return std::nullopt;
        co_return QStringLiteral("bm:") + path;
    }
    QCoro::Task<std::optional<QString>> resolveAccess(CustomModelEntry entry) override {
        if (!resolves) co_return std::nullopt;
        co_return entry.absolutePath;
    }
    QCoro::Task<void> releaseAccess(QString path) override {
        released.push_back(path);
        co_return;
    }
};

// Bytes for which the catalogue's 90 % minimum is exactly `bytes`.
double gibFor(qint64 bytes) { return double(bytes) / (0.9 * 1024.0 * 1024.0 * 1024.0); }

CatalogEntry entry(const QString &name, const QString &file, qint64 minBytes, bool archived = false) {
    CatalogEntry e;
    e.model.name = name;
    e.model.parameterCount = QStringLiteral("1B");
    e.model.quantization = QStringLiteral("Q4_K_M");
    e.model.useCase = QStringLiteral("Analysis");
    e.url = QStringLiteral("https://models.test/llm/") + file;
    e.fileSizeGb = gibFor(minBytes);
    e.sha256 = QStringLiteral("00");
    e.archived = archived;
    return e;
}

class LocalLlmControllerFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Cases of a table run one after another in the same folder: start each from an empty one.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs.get());
        Settings::instance().init(prefs.get());
        probes = 0;
        probeHangs = false;
        probeGate = std::make_shared<AsyncEvent>();
        helperEpoch = 1;
        metadata.reset();
        probeAnswer = {{"nativeRuntimeAvailable", true}, {"hasGpu", true}, {"unsupported", 0}};
        QDir().mkpath(modelsDir());
        ModelDownloadManager::Options options;
        options.modelsDirectory = modelsDir();
        localAiNamed().downloads = ServiceRegistry::instance().put(std::make_unique<ModelDownloadManager>(options));
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{
            entry(QStringLiteral("Small"), QStringLiteral("small.gguf"), 1000),
            entry(QStringLiteral("Large"), QStringLiteral("large.gguf"), 3000),
            entry(QStringLiteral("Old"), QStringLiteral("old.gguf"), 1000, true),
        });
        LocalLlmDispatch::instance().reset();
        access = std::make_shared<ScriptedAccess>();
        LocalLlmController::Collaborators c;
        rozi::test::LocalLlmRuntimeScript r;
        r.runtimeProbe = [this] { return probe(); };
        r.probeIdentity = [this]() -> LocalLlmController::ProbeIdentity { return std::make_pair(static_cast<const void *>(this), helperEpoch); };
        c.access = access;
        r.readMetadata = [this](QString) -> QCoro::Task<std::optional<GgufMetadata>> {
            std::optional<GgufMetadata> copy = metadata;  // co_return of a member would move it out
            co_return copy;
        };
        c.runtime = r;
        c.requireBookmark = true;
        controller = std::make_unique<LocalLlmController>(appLocalLlmControllerServices(), c);
    }
    void TearDown() override {
        controller.reset();
        LocalLlmDispatch::instance().reset();
        ServiceRegistry::instance().removeAll();
        LlmModelCatalog::setEntriesForTesting(std::nullopt);
        LocalLlmController::allowCpuOnlyLocalAi = false;
        Settings::instance().setAiProcessingProbe({});
        PreferencesStore::setInstance(nullptr);
    }

    QString modelsDir() const { return dir.filePath(QStringLiteral("models")); }
    QString writeGguf(const QString &path, qint64 size) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes("GGUF");
        bytes.append(QByteArray(int(std::max<qint64>(0, size - 4)), '\0'));
        file.write(bytes.left(int(size)));
        return path;
    }
    QString modelFile(const QString &name) const { return modelsDir() + QLatin1Char('/') + name; }
    void addCustom(const QString &path) { EXPECT_TRUE(run(controller->addCustomModel(path))) << path.toStdString(); }

    template <typename T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds step = 100ms) {
        return runTaskAdvancing(std::move(task), [this, step] { clock->advance(step); });
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        run(controller->checkModelReadyForSelection());
    }

    QCoro::Task<QVariantMap> probe() {
        ++probes;
        if (probeHangs) {
            auto gate = probeGate;
            co_await *gate;
        }
        QVariantMap copy = probeAnswer;  // co_return of a member would move it out
        co_return copy;
    }

    ScopedVirtualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    std::shared_ptr<ScriptedAccess> access;
    std::unique_ptr<LocalLlmController> controller;
    QVariantMap probeAnswer{{"nativeRuntimeAvailable", true}, {"hasGpu", true}, {"unsupported", 0}};
    bool probeHangs = false;
    std::shared_ptr<AsyncEvent> probeGate = std::make_shared<AsyncEvent>();
    int probes = 0;
    int64_t helperEpoch = 1;
    std::optional<GgufMetadata> metadata;
};

TEST_F(LocalLlmControllerFixture, IsRefusedWithoutARuntime) {
    LocalLlmController::Collaborators none;
    none.runtime = nullptr;
    EXPECT_THROW(LocalLlmController(appLocalLlmControllerServices(), none), std::invalid_argument);
}

TEST_F(LocalLlmControllerFixture, SelectionReadinessTable) {
    struct Case {
        const char *name;
        std::function<void(LocalLlmControllerFixture &)> arrange;
        QString select;
        bool enabled;
        bool ready;
        std::optional<LocalLlmReadinessReason> reason;
        std::function<std::optional<QString>(LocalLlmControllerFixture &)> path;
        std::optional<QString> lostName = {};
    };
    const Case cases[] = {
        {"catalogue file at 90 %", [](auto &f) { f.writeGguf(f.modelFile("small.gguf"), 1000); }, "Small", true, true, std::nullopt,
         [](auto &f) { return std::optional(f.modelFile("small.gguf")); }},
        {"catalogue file just under 90 %", [](auto &f) { f.writeGguf(f.modelFile("small.gguf"), 999); }, "Small", true, false,
         LocalLlmReadinessReason::notDownloaded, [](auto &) { return std::optional<QString>(); }},
        {"catalogue file missing but the stored path is valid",
         [](auto &f) {
             Settings::instance().setLocalLlmModelPath(f.writeGguf(f.dir.filePath("elsewhere.gguf"), 1200));
         },
         "Small", true, true, std::nullopt, [](auto &f) { return std::optional(f.dir.filePath("elsewhere.gguf")); }},
        {"not a GGUF", [](auto &f) {
             QFile file(f.modelFile("small.gguf"));
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray(2000, 'x'));
         },
         "Small", true, false, LocalLlmReadinessReason::notDownloaded, [](auto &) { return std::optional<QString>(); }},
        {"unknown selection", [](auto &) {}, "Nothing", true, false, LocalLlmReadinessReason::notDownloaded,
         [](auto &) { return std::optional<QString>(); }},
        {"switched off", [](auto &f) { f.writeGguf(f.modelFile("small.gguf"), 1000); }, "Small", false, false,
         LocalLlmReadinessReason::disabled, [](auto &) { return std::optional<QString>(); }},
        {"user-added file", [](auto &f) { f.addCustom(f.writeGguf(f.dir.filePath("Mine.gguf"), 64)); }, "custom", true, true,
         std::nullopt, [](auto &f) { return std::optional(f.dir.filePath("Mine.gguf")); }},
        {"user-added file whose access is lost",
         [](auto &f) {
             f.addCustom(f.writeGguf(f.dir.filePath("Mine.gguf"), 64));
             f.access->resolves = false;
         },
         "custom", true, false, LocalLlmReadinessReason::customModelAccessLost, [](auto &) { return std::optional<QString>(); },
         QStringLiteral("Mine")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        // As at start-up: the stored selection, then local AI switched on.
        const QString id = c.select == QLatin1String("custom") ? controller->customModels().value(0).id : c.select;
        Settings::instance().setLocalLlmSelectedModel(id);
        controller->onInit();
        if (c.enabled) controller->setEnabled(true);
        settle();
        EXPECT_EQ(controller->isModelReady(), c.ready);
        const LocalLlmReadiness readiness = run(controller->assertReady());
        EXPECT_EQ(readiness.isReady, c.ready);
        EXPECT_EQ(readiness.reason, c.reason);
        EXPECT_EQ(readiness.customModelName, c.lostName);
        if (c.ready) {
            EXPECT_EQ(controller->modelPath(), c.path(*this));
        }
    }
}

TEST_F(LocalLlmControllerFixture, SelectingTheSameModelAgainClearsThePathAndChecksAgain) {
    writeGguf(modelFile("small.gguf"), 1000);
    controller->setEnabled(true);
    controller->selectModel(QStringLiteral("Small"));
    settle();
    ASSERT_TRUE(controller->isModelReady());
    std::vector<std::pair<bool, bool>> seen;  // (ready, path stored) at every change
    QObject::connect(controller.get(), &LocalLlmController::changed, [&] {
        seen.emplace_back(controller->isModelReady(), Settings::instance().localLlmModelPath().has_value());
    });
    controller->selectModel(QStringLiteral("Small"));
    settle();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(false, false));  // cleared first
    EXPECT_TRUE(controller->isModelReady());
    EXPECT_TRUE(Settings::instance().localLlmModelPath());
    QObject::disconnect(controller.get(), &LocalLlmController::changed, nullptr, nullptr);
    EXPECT_EQ(Settings::instance().localLlmSelectedModel(), QStringLiteral("Small"));

    // A user-added model's access is held while it is the ready selection and released when another is chosen.
    addCustom(writeGguf(dir.filePath("Mine.gguf"), 64));
    const QString id = controller->customModels().value(0).id;
    controller->selectModel(id);
    settle();
    ASSERT_TRUE(controller->isModelReady());
    EXPECT_TRUE(access->released.empty());
    controller->selectModel(QStringLiteral("Small"));
    settle();
    EXPECT_EQ(access->released, (std::vector<QString>{dir.filePath("Mine.gguf")}));
}

TEST_F(LocalLlmControllerFixture, AddingFilesNamesThemAndRefusesBadOnes) {
    const QString model = writeGguf(dir.filePath("Model.gguf"), 64);
    QDir().mkpath(dir.filePath("b"));
    QDir().mkpath(dir.filePath("c"));
    const QString second = writeGguf(dir.filePath("b/Model.gguf"), 64);
    const QString third = writeGguf(dir.filePath("c/Model.GGUF"), 64);
    QFile junk(dir.filePath("junk.gguf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("JUNKJUNK");
    junk.close();

    metadata = GgufMetadata{QStringLiteral("Q4_K_M"), QStringLiteral("7B")};
    EXPECT_TRUE(run(controller->addCustomModel(model)));
    EXPECT_TRUE(run(controller->addCustomModel(second)));
    EXPECT_TRUE(run(controller->addCustomModel(third)));
    ASSERT_EQ(controller->customModels().size(), 3);
    EXPECT_EQ(controller->customModels()[0].name, QStringLiteral("Model"));
    EXPECT_EQ(controller->customModels()[1].name, QStringLiteral("Model (2)"));
    EXPECT_EQ(controller->customModels()[2].name, QStringLiteral("Model (3)"));
    EXPECT_NE(controller->customModels()[0].id, controller->customModels()[1].id);  // added within one millisecond
    EXPECT_TRUE(controller->selectedModel().isEmpty());                            // adding does not select

    // Metadata arrives after the addition and is stored with the entry.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return controller->customModels()[2].quantization.has_value(); }));
    const QList<CustomModelEntry> stored = Settings::instance().localLlmCustomModels();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[2].sizeLabel, QStringLiteral("7B"));
    EXPECT_EQ(stored[0].bookmarkBase64, QStringLiteral("bm:") + model);

    struct Refusal {
        const char *name;
        QString path;
        std::function<void()> arrange;
        QString status;
    };
    const Refusal refusals[] = {
        {"missing", dir.filePath("none.gguf"), [] {}, "File does not exist"},
        {"same path twice", model, [] {}, "This file is already in your custom models"},
        {"not a GGUF", dir.filePath("junk.gguf"), [] {}, "File is not a valid GGUF: Invalid GGUF magic. File is not a valid GGUF model."},
        {"no bookmark", writeGguf(dir.filePath("Other.gguf"), 64), [this] { access->bookmarks = false; },
         "Could not retain access to this file. Try picking it again."},
        {"no model manager", writeGguf(dir.filePath("Late.gguf"), 64), [] { ServiceRegistry::instance().removeAll(); },
         "Model manager is not ready"},
    };
    for (const Refusal &r : refusals) {
        r.arrange();
        EXPECT_FALSE(run(controller->addCustomModel(r.path))) << r.name;
        EXPECT_EQ(controller->statusMessage(), r.status) << r.name;
    }
    EXPECT_EQ(controller->customModels().size(), 3);
}

TEST_F(LocalLlmControllerFixture, RemovingTheSelectedUserModelClearsTheSelectionAndKeepsTheFile) {
    const QString path = writeGguf(dir.filePath("Mine.gguf"), 64);
    addCustom(path);
    const QString id = controller->customModels().value(0).id;
    controller->setEnabled(true);
    controller->selectModel(id);
    settle();
    ASSERT_TRUE(controller->isModelReady());

    // While a live session holds the local engine on the local route, the model stays.
    Settings::instance().setAiProcessingProbe([] { return std::optional(AiProcessingState{true, AiProcessingMode::Local}); });
    LocalLlmDispatch::instance().sessionHoldsLocalEngine = true;
    run(controller->removeCustomModel(id));
    EXPECT_EQ(controller->customModels().size(), 1);
    EXPECT_EQ(controller->statusMessage(),
              QStringLiteral("This model is being used by the current session. End the session before removing it."));

    LocalLlmDispatch::instance().sessionHoldsLocalEngine = false;
    run(controller->removeCustomModel(id));
    EXPECT_TRUE(controller->customModels().isEmpty());
    EXPECT_TRUE(Settings::instance().localLlmCustomModels().isEmpty());
    EXPECT_TRUE(controller->selectedModel().isEmpty());
    EXPECT_FALSE(controller->modelPath());
    EXPECT_FALSE(controller->isModelReady());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(access->released, (std::vector<QString>{path}));
}

TEST_F(LocalLlmControllerFixture, ProbeAnswersTable) {
    struct Case {
        const char *name;
        QVariantMap answer;
        bool allowCpuOnly;
        bool eligible;
        bool staysEnabled;
    };
    const Case cases[] = {
        {"runtime with GPU", {{"nativeRuntimeAvailable", true}, {"hasGpu", true}, {"unsupported", 0}}, false, true, true},
        {"runtime without GPU", {{"nativeRuntimeAvailable", true}, {"hasGpu", false}, {"unsupported", 0}}, false, false, false},
        {"runtime without GPU, CPU allowed", {{"nativeRuntimeAvailable", true}, {"hasGpu", false}, {"unsupported", 0}}, true, true, true},
        {"runtime key missing", {{"hasGpu", 1}}, false, true, true},
        {"unsupported machine", {{"nativeRuntimeAvailable", false}, {"hasGpu", false}, {"unsupported", 1}}, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        LocalLlmController::allowCpuOnlyLocalAi = c.allowCpuOnly;
        probeAnswer = c.answer;
        controller->setEnabled(true);
        EXPECT_EQ(run(controller->ensureRuntimeProbed()), c.eligible);
        EXPECT_EQ(controller->isEnabled(), c.staysEnabled);
        EXPECT_TRUE(LocalLlmDispatch::instance().admission().isIdle());  // the probe's admission was given back
    }
}

TEST_F(LocalLlmControllerFixture, ProbesOncePerHelperAndNeverAgainAfterATimeOutOrAnUnsupportedAnswer) {
    EXPECT_TRUE(run(controller->ensureRuntimeProbed()));
    EXPECT_TRUE(run(controller->ensureRuntimeProbed()));
    EXPECT_EQ(probes, 1);
    helperEpoch = 2;  // the helper was replaced
    EXPECT_TRUE(run(controller->ensureRuntimeProbed()));
    EXPECT_EQ(probes, 2);

    // A probe that never answers: given up after 75 s, the admission held until the native call returns.
    TearDown();
    SetUp();
    probeHangs = true;
    const qint64 started = clock->monotonicMs();
    EXPECT_FALSE(run(controller->ensureRuntimeProbed(), 1s));
    EXPECT_GE(clock->monotonicMs() - started, 75'000);
    EXPECT_LT(clock->monotonicMs() - started, 76'000);
    EXPECT_FALSE(LocalLlmDispatch::instance().admission().isIdle());
    probeGate->set();
    ASSERT_TRUE(rozi::test::spinUntil([] { return LocalLlmDispatch::instance().admission().isIdle(); }));
    helperEpoch = 5;
    EXPECT_FALSE(run(controller->ensureRuntimeProbed()));
    EXPECT_EQ(probes, 1);

    // "Unsupported" switches local AI off and is the answer for the rest of the process.
    TearDown();
    SetUp();
    controller->setEnabled(true);
    probeAnswer = {{"nativeRuntimeAvailable", false}, {"hasGpu", false}, {"unsupported", 1}};
    EXPECT_FALSE(run(controller->ensureRuntimeProbed()));
    EXPECT_FALSE(controller->isEnabled());
    helperEpoch = 9;
    probeAnswer = {{"nativeRuntimeAvailable", true}, {"hasGpu", true}, {"unsupported", 0}};
    EXPECT_FALSE(run(controller->ensureRuntimeProbed()));
    EXPECT_EQ(probes, 1);
}

TEST_F(LocalLlmControllerFixture, AMachineWithoutGpuIsSwitchedOffOnceNoBurstHoldsTheEngine) {
    controller->maybeDisableIfBlocked();  // not probed yet: no block
    probeAnswer = {{"nativeRuntimeAvailable", true}, {"hasGpu", false}, {"unsupported", 0}};
    EXPECT_FALSE(run(controller->ensureRuntimeProbed()));
    controller->setEnabled(true);  // switched on again by hand
    Settings::instance().setAiProcessingProbe([] { return std::optional(AiProcessingState{true, AiProcessingMode::Local}); });
    auto endBurst = LocalLlmDispatch::instance().beginLocalGenerationBurst();
    controller->maybeDisableIfBlocked();
    EXPECT_TRUE(controller->isEnabled());  // deferred while the burst runs
    endBurst(false);
    controller->maybeDisableIfBlocked();
    EXPECT_FALSE(controller->isEnabled());
}

TEST_F(LocalLlmControllerFixture, AProbeInsideAnAdmittedOperationRunsUnderItsLease) {
    LocalAiAdmissionCoordinator &admission = LocalLlmDispatch::instance().admission();
    auto lease = run(admission.admit(QStringLiteral("chat"), 0));
    EXPECT_TRUE(run(controller->ensureRuntimeProbed(lease)));  // no second admission, no deadlock
    EXPECT_EQ(admission.activeLease(), lease);
    lease->release();
    EXPECT_TRUE(admission.isIdle());
}

TEST_F(LocalLlmControllerFixture, DeletingTheSelectedCatalogueModelFallsBack) {
    writeGguf(modelFile("small.gguf"), 1000);
    writeGguf(modelFile("large.gguf"), 3000);
    writeGguf(modelFile("old.gguf"), 1000);
    run(controller->refreshDownloadedStatus());
    EXPECT_EQ(controller->downloadedModels().at(QStringLiteral("Old")), true);
    controller->setEnabled(true);
    controller->selectModel(QStringLiteral("Large"));
    settle();
    ASSERT_TRUE(controller->isModelReady());

    // During a live session on the local route nothing is deleted.
    Settings::instance().setAiProcessingProbe([] { return std::optional(AiProcessingState{true, AiProcessingMode::Local}); });
    LocalLlmDispatch::instance().sessionHoldsLocalEngine = true;
    run(controller->deleteModel(QStringLiteral("Large")));
    EXPECT_TRUE(QFile::exists(modelFile("large.gguf")));
    EXPECT_EQ(controller->statusMessage(),
              QStringLiteral("This model is being used by the current session. End the session before deleting it."));
    LocalLlmDispatch::instance().sessionHoldsLocalEngine = false;

    // Without a recommendation the smallest downloaded fit takes over (fits are scored elsewhere: none here).
    run(controller->deleteModel(QStringLiteral("Large")));
    EXPECT_FALSE(QFile::exists(modelFile("large.gguf")));
    EXPECT_EQ(controller->downloadedModels().at(QStringLiteral("Large")), false);
    EXPECT_TRUE(controller->selectedModel().isEmpty());
    EXPECT_FALSE(controller->modelPath());
    EXPECT_TRUE(controller->statusMessage().isEmpty());

    // Deleting a model that is not selected leaves the selection alone.
    controller->selectModel(QStringLiteral("Small"));
    settle();
    run(controller->deleteModel(QStringLiteral("Old")));
    EXPECT_EQ(controller->selectedModel(), QStringLiteral("Small"));
    EXPECT_TRUE(controller->isModelReady());
}

TEST_F(LocalLlmControllerFixture, DownloadsAreRefusedForArchivedUnknownAndUndigestedModels) {
    controller->selectModel(QStringLiteral("Old"));
    run(controller->downloadSelectedModel());
    EXPECT_EQ(controller->statusMessage(), QStringLiteral("This model is archived and can no longer be downloaded"));
    controller->selectModel(QStringLiteral("Nothing"));
    run(controller->downloadSelectedModel());
    EXPECT_EQ(controller->statusMessage(), QStringLiteral("No model selected"));

    auto entries = LlmModelCatalog::entries();
    entries[0].sha256.clear();
    LlmModelCatalog::setEntriesForTesting(entries);
    controller->selectModel(QStringLiteral("Small"));
    run(controller->downloadSelectedModel());
    EXPECT_EQ(controller->statusMessage(), QStringLiteral("No verified download of this model is available."));
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_FALSE(QFile::exists(modelFile("small.gguf")));
}

TEST_F(LocalLlmControllerFixture, ScoringRecommendsAModelAndDeletingTheSelectionFallsBackToIt) {
    SystemHardware roomy;
    roomy.totalRamGb = 64;
    roomy.availableRamGb = 48;
    roomy.cpuCores = 16;
    roomy.hasGpu = true;
    roomy.gpuVramGb = 48;
    roomy.unifiedMemory = true;
    roomy.backend = GpuBackend::metal;
    localAiNamed().selector = ServiceRegistry::instance().put(std::make_unique<LocalLlmSelector>(roomy));
    writeGguf(modelFile("small.gguf"), 1000);
    writeGguf(modelFile("large.gguf"), 3000);
    writeGguf(modelFile("old.gguf"), 1000);
    controller->setEnabled(true);
    run(controller->scoreModelsForDevice());
    ASSERT_TRUE(controller->recommendedFit());
    const QString recommended = controller->recommendedFit()->model.name;
    EXPECT_EQ(controller->selectedModel(), recommended);  // nothing was selected: the recommendation is taken
    EXPECT_EQ(controller->modelFits().size(), 3u);        // both offered models and the downloaded archived one
    settle();
    EXPECT_TRUE(controller->isModelReady());

    const QString other = recommended == QLatin1String("Small") ? QStringLiteral("Large") : QStringLiteral("Small");
    controller->selectModel(other);
    settle();
    run(controller->deleteModel(other));
    EXPECT_EQ(controller->selectedModel(), recommended);
    settle();
    EXPECT_TRUE(controller->isModelReady());
}

}  // namespace
