#pragma once

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "core/ai/local_llm_readiness.h"
#include "features/local_ai/local_llm_scorer.h"
#include "core/config/custom_model_entry.h"
#include "core/downloads/gguf_metadata_reader.h"
#include "features/local_ai/local_llm_controller_services.h"
#include "features/local_ai/local_llm_runtime_probe.h"
#include "features/local_ai/local_model_source.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

class CustomModelAccess;
class LocalAiAdmissionLease;
struct CatalogEntry;

// The user's choice of on-device language model: whether local AI is on, which model is selected
// (a catalogue model by display name or a user-added file by "custom:" id), whether its file is
// present and valid, catalogue downloads, the user-added models, and the probe of the local
// runtime. Screens observe it; the gateway's local route asks it for the model and readiness.
// Failures the user should see land in statusMessage; nothing here throws at the screens.
class LocalLlmController : public QObject, public RegisteredService, public LocalModelSource, private LocalRuntimeProbeOutcome {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool isModelReady READ isModelReady NOTIFY changed)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(QString selectedModel READ selectedModel NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QVariant runtimeAvailable READ runtimeAvailableValue NOTIFY changed)
    Q_PROPERTY(QVariant hasGpu READ hasGpuValue NOTIFY changed)
    Q_PROPERTY(QVariantMap downloadedModels READ downloadedModelsMap NOTIFY changed)
    Q_PROPERTY(QVariantList customModels READ customModelsList NOTIFY changed)
    Q_PROPERTY(QVariantList modelFits READ modelFitsList NOTIFY changed)
    Q_PROPERTY(QString recommendedModel READ recommendedModel NOTIFY changed)
public:
    using ProbeIdentity = LocalLlmRuntime::ProbeIdentity;
    // What the controller asks of the native runtime and of model files.
    using Runtime = LocalLlmRuntime;
    // The desktop's: the helper's probe and identity, and the worker-thread metadata reader.
    class DesktopRuntime : public Runtime {
    public:
        QCoro::Task<QVariantMap> runtimeProbe() override;
        ProbeIdentity probeIdentity() override;
        QCoro::Task<std::optional<GgufMetadata>> readMetadata(QString path) override;
    };
    struct Collaborators {
        // Must not be null.
        std::shared_ptr<Runtime> runtime = std::make_shared<DesktopRuntime>();
        // Access to user-added files (the platform's by default).
        std::shared_ptr<CustomModelAccess> access;
        // Whether a bookmark is required to add a file (the desktop keeps access through one).
        std::optional<bool> requireBookmark;
    };

    // Local AI never runs without a usable GPU unless this is set; nothing in the App sets it.
    static inline bool allowCpuOnlyLocalAi = false;
    static constexpr std::chrono::seconds kProbeLimit = LocalRuntimeProbe::kLimit;

    explicit LocalLlmController(LocalLlmControllerServices &services, QObject *parent = nullptr);
    LocalLlmController(LocalLlmControllerServices &services, Collaborators collaborators, QObject *parent = nullptr);
    ~LocalLlmController() override;

    void onInit() override;
    void onClose() override;

    bool isEnabled() const { return isEnabled_; }
    bool isModelReady() const { return isModelReady_; }
    bool isDownloading() const { return isDownloading_; }
    double downloadProgress() const { return downloadProgress_; }
    // The running download's bytes so far, of the whole file, and its rate, as its manager tells them.
    qint64 downloadedBytes() const { return downloadedBytes_; }
    qint64 downloadTotalBytes() const { return downloadTotalBytes_; }
    double downloadBytesPerSecond() const { return downloadBytesPerSecond_; }
    // "1.20 of 2.44 GB · 8.5 MB/s"; empty while the size is unknown.
    QString downloadDetail() const;
    QString selectedModel() const override { return selectedModel_; }
    QString statusMessage() const { return statusMessage_; }
    std::optional<bool> runtimeAvailable() const { return probe_.runtimeAvailable(); }
    std::optional<bool> hasGpu() const { return probe_.hasGpu(); }
    const std::map<QString, bool> &downloadedModels() const { return downloadedModels_; }
    const QList<CustomModelEntry> &customModels() const { return customModels_; }
    const std::vector<ModelFit> &modelFits() const { return modelFits_; }
    const std::optional<ModelFit> &recommendedFit() const { return recommendedFit_; }

    // The stored path of the ready model file.
    std::optional<QString> modelPath() const override;
    // The entry whose id is the selection; none for "" or a catalogue name.
    std::optional<CustomModelEntry> selectedCustomModel() const;
    // The first fit of the selected model's name.
    std::optional<ModelFit> selectedModelFit() const;

    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE void selectModel(const QString &name);
    QCoro::Task<void> recheckModelReady();
    QCoro::Task<LocalLlmReadiness> assertReady() override;
    QCoro::Task<bool> ensureRuntimeProbed(std::shared_ptr<LocalAiAdmissionLease> heldLease = {}) override;
    QCoro::Task<void> requireReady() override;
    QCoro::Task<bool> addCustomModel(QString path);
    QCoro::Task<void> removeCustomModel(QString id);
    QCoro::Task<void> deleteModel(QString nameOrId);
    QCoro::Task<void> downloadSelectedModel();
    Q_INVOKABLE void cancelDownload();
    QCoro::Task<void> refreshDownloadedStatus();
    QCoro::Task<void> scoreModelsForDevice();
    // Switches local AI off when the probe found the machine ineligible (deferred during a burst).
    void maybeDisableIfBlocked();
    // The probe answered that this machine has no usable accelerator and CPU-only is not allowed.
    bool isHardwareBlocked() const { return hasGpu() == false && !allowCpuOnlyLocalAi; }

    // Screens: the same operations, started without waiting.
    Q_INVOKABLE void addCustomModelFile(const QString &pathOrUrl);
    Q_INVOKABLE void removeCustomModelById(const QString &id);
    Q_INVOKABLE void deleteModelNamed(const QString &nameOrId);
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void probeAndScore();
    // The name shown for a selection id (a user-added model's display name, else the id).
    Q_INVOKABLE QString displayNameOf(const QString &id) const;

    // Tests: the readiness check that selection and switching start without waiting.
    QCoro::Task<void> checkModelReadyForSelection();

signals:
    void changed();

private:
    static QCoro::Task<void> checkReadyOf(QPointer<LocalLlmController> self);
    static QCoro::Task<void> enrichOf(QPointer<LocalLlmController> self, QString id);
    static QCoro::Task<void> releaseHeldOf(QPointer<LocalLlmController> self);
    bool isEligible(bool runtime, bool hasGpu) const override;
    bool applyProbe(bool hasGpu, bool runtime) override;
    bool acceleratorHoldsAModel() override;
    void setModelPath(const std::optional<QString> &path, bool ready);
    bool selectionStillCurrent(const QString &name) const { return isEnabled_ && selectedModel_ == name; }
    ModelValidationResult validateCatalogModelFile(const CatalogEntry &entry, const QString &path) const;
    QString catalogFilePath(const CatalogEntry &entry) const;
    QCoro::Task<void> setResolvedCustomModelAccess(QString id, QString path);
    QCoro::Task<void> releaseResolvedCustomModelAccess();
    void invalidateDeviceTest();
    std::optional<CustomModelEntry> customModelById(const QString &id) const;
    QString uniqueCustomName(const QString &path) const;
    void persistCustomModels();
    void followAiProcessingMode();
    void setStatus(const QString &message);

    QVariant runtimeAvailableValue() const { return runtimeAvailable() ? QVariant(*runtimeAvailable()) : QVariant(); }
    QVariant hasGpuValue() const { return hasGpu() ? QVariant(*hasGpu()) : QVariant(); }
    QVariantMap downloadedModelsMap() const;
    QVariantList customModelsList() const;
    QVariantList modelFitsList() const;
    QString recommendedModel() const { return recommendedFit_ ? recommendedFit_->model.name : QString(); }

    LocalLlmControllerServices &services_;
    Collaborators collaborators_;
    bool isEnabled_ = false;
    bool isModelReady_ = false;
    bool isDownloading_ = false;
    double downloadProgress_ = 0;
    qint64 downloadedBytes_ = 0;
    qint64 downloadTotalBytes_ = 0;
    double downloadBytesPerSecond_ = 0;
    QString selectedModel_;
    QString statusMessage_;
    std::vector<ModelFit> modelFits_;
    std::optional<ModelFit> recommendedFit_;
    std::map<QString, bool> downloadedModels_;
    QList<CustomModelEntry> customModels_;

    std::optional<QString> heldCustomModelId_;
    std::optional<QString> heldCustomModelPath_;
    bool isClosed_ = false;
    QMetaObject::Connection downloadSubscription_;
    QMetaObject::Connection modeSubscription_;
    LocalRuntimeProbe probe_;  // after collaborators_ and services_, which it is made from
};
