#pragma once

#include "features/attachments/attachment_store.h"
#include "features/attachments/embedding_profile.h"
#include "features/attachments/embedding_runtime.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

namespace assistant {
class EmbeddingWorkAdmission;
}

class EmbeddingDevicePolicy;
class EmbeddingPower;
class ModelDownloadManager;
class PreferencesStore;

// The one catalogued embedding model. Its address and digest are deployment values; without a
// digest there is no entry (and no profile), so nothing unverified is ever fetched or loaded.
struct EmbeddingCatalogEntry {
    static constexpr qint64 kSizeBytes = 309'855'456;
    QString name = QStringLiteral("EmbeddingGemma 2 Q8_0");
    QString url;
    qint64 sizeBytes = kSizeBytes;
    QString sha256;

    QString filename() const { return url.section(QLatin1Char('/'), -1); }
    EmbeddingProfile profile() const { return EmbeddingProfile(sha256); }
    // The deployment's pin ("embeddingModel"), or the development override
    // ROZI_DEV_EMBEDDING_MODEL="url,sha256,size" for a loopback address only; none otherwise.
    static std::optional<EmbeddingCatalogEntry> configured();
};

enum class EmbeddingDownloadState { idle, unsupported, approvalRequired, noAttachments, waitingForUnmetered, downloading, downloaded, failed };
enum class EmbeddingPreparationResult { ready, deferred, unavailable };
enum class DocumentEmbeddingFailure { deferred, resources, unavailable, transient, inputTooLong, unfitTitle };

struct DocumentEmbeddingResult {
    std::optional<QuantizedEmbedding> vector;
    std::optional<DocumentEmbeddingFailure> failure;
};
struct DocumentPassageFit {
    std::optional<QStringList> passages;
    std::optional<DocumentEmbeddingFailure> failure;
};

// What on-device embedding runs on: the preferences that keep the model's receipt and removal
// marks, the download manager that fetches the model file, the native runtime that loads it, and
// the local-AI admission every piece of native work runs under.
// The App's is appEmbeddingPlatform(); tests pass their own.
class EmbeddingPlatform {
public:
    virtual ~EmbeddingPlatform() = default;
    virtual PreferencesStore &preferences() = 0;
    // A new download manager owned by `parent`, asked for at its first use.
    virtual ModelDownloadManager *createDownloadManager(QObject *parent) = 0;
    // A new runtime, asked for when the service first needs one.
    virtual std::shared_ptr<EmbeddingRuntime> createRuntime() = 0;
    // Asked for once, when the service is made; must not be null.
    virtual std::shared_ptr<assistant::EmbeddingWorkAdmission> embeddingAdmission() = 0;
};

// The App's: the preferences instance, a download manager over the App's models folder
// ("rozi_models"), the local AI helper's embedding role and the language-model gateway's `admission`.
std::unique_ptr<EmbeddingPlatform> appEmbeddingPlatform(std::shared_ptr<assistant::EmbeddingWorkAdmission> admission);

// A caller's hold on the loaded model: the model stays loaded while any lease is outstanding.
class EmbeddingLease {
public:
    bool isCurrent() const { return !released_ && isCurrent_ && isCurrent_(); }
    // Runs the release once.
    void release();

private:
    friend class EmbeddingService;
    std::function<void()> onRelease_;
    std::function<bool()> isCurrent_;
    bool released_ = false;
};
using EmbeddingLeasePtr = std::shared_ptr<EmbeddingLease>;

// On-device text embedding: the catalogued model's acquisition and verification, its runtime in
// the local AI helper's embedding role with leases and an idle unload, the fitting of chunks to
// the model's context, the embedding of queries and chunks, and the stops, drains and releases
// around queue runs, capture, import, sign-out and quit. Main thread only.
class EmbeddingService : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(int downloadState READ downloadStateValue NOTIFY statusChanged)
    Q_PROPERTY(bool hasModelFile READ hasModelFile NOTIFY statusChanged)
    Q_PROPERTY(bool isRemovingModel READ isRemovingModel NOTIFY statusChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY statusChanged)
public:
    static constexpr auto kIdleUnload = std::chrono::seconds(30);
    static constexpr auto kNativeLimit = std::chrono::seconds(60);
    static constexpr int kContextTokens = 512;

    // What the service reads of the App: the attachment store whose coverage it reports and the
    // network connections a download may use.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null while there is none.
        virtual AttachmentStore *store() const = 0;
        // The connection kinds now ("wifi", "ethernet", "mobile", "none", "other"); the machine's
        // are machineConnectionKinds().
        virtual QStringList connectionKinds() const = 0;
    };
    // `neighbours` is required (std::invalid_argument otherwise).
    struct Environment {
        std::shared_ptr<Neighbours> neighbours;
        // The catalogue entry; unset: EmbeddingCatalogEntry::configured().
        std::optional<std::optional<EmbeddingCatalogEntry>> catalog;
    };
    // The kinds of the machine's network interfaces that are up, running and not loopback
    // ("none" without one).
    static QStringList machineConnectionKinds();

    // On-device embedding is offered where the platform gate says so
    // (PlatformInit::isOnDeviceEmbeddingSupported).
    EmbeddingService(Environment env, std::unique_ptr<EmbeddingPlatform> platform, QObject *parent = nullptr);
    ~EmbeddingService() override;

    const std::optional<EmbeddingCatalogEntry> &catalogEntry() const { return catalog_; }

    // ---- state and readiness
    std::optional<EmbeddingProfile> selectedProfile() const;
    bool isPrepared() const;
    bool isAcquiring() const { return bool(acquisition_); }
    EmbeddingDownloadState downloadState() const { return downloadState_; }
    int downloadStateValue() const { return int(downloadState_); }
    void resetFailedDownloadState();
    bool hasModelFile() const { return hasModelFile_; }
    // The vector length of a model file the service refused (any but 768); none after a file it took.
    std::optional<qint64> refusedModelDimensions() const { return refusedDimensions_; }
    bool isRemovingModel() const { return removal_.isValid() && !removal_.isReady(); }
    bool isPausedForResources() const { return pausedForResources_; }
    quint64 interruptionGeneration() const { return interruptionGeneration_; }
    double downloadProgress() const;
    QCoro::Task<std::optional<AttachmentStore::Coverage>> coverageForParent(QString parentId, AttachmentParentKind kind,
                                                                          std::function<bool()> isCurrent, QString uid);
    void notifyEmbeddingPass(QString tag, std::function<bool()> isCurrent);

    // ---- acquisition
    QCoro::Task<EmbeddingPreparationResult> prepareForExistingAttachments(QString uid);
    QCoro::Task<bool> downloadModelForDevice(QString uid);
    QCoro::Task<bool> downloadModelForExistingAttachments(bool allowCellular, QString parentId, AttachmentParentKind kind, QString uid);
    QCoro::Task<bool> downloadModelAutomatically(QString uid);
    void cancelDownload();
    // Raised by every cancel of a running acquisition.
    quint64 cancelGeneration() const { return cancelGeneration_; }
    QCoro::Task<void> refreshModelFile();
    QCoro::Task<void> removeModel();
    // The folder the model file is kept in ("rozi_models").
    QString modelsDirectory();

    // ---- runtime and leases
    struct AcquireOptions {
        Clock::Duration budget = std::chrono::seconds(60);
        bool indexing = false;
        std::shared_ptr<AsyncEvent> invalidated;
        std::function<void()> onDeferred;
        std::function<void(SharedTask<bool>)> retainFlight;
        QString uid;
        // Called immediately before the native model load this acquisition starts, if any (the
        // live suggestions learn from it that native work really began).
        std::function<void()> onNative;
    };
    QCoro::Task<EmbeddingLeasePtr> acquire(std::function<bool()> isCurrent, AcquireOptions options);
    QCoro::Task<EmbeddingLeasePtr> acquire(std::function<bool()> isCurrent) { return acquire(std::move(isCurrent), AcquireOptions{}); }

    // ---- embedding
    struct EmbedOptions {
        std::shared_ptr<AsyncEvent> invalidated;
        std::function<Clock::Duration()> remainingBudget;
        std::function<void(SharedTask<void>)> retainFlight;
        // Called immediately before the native query embedding starts.
        std::function<void()> onNative;
    };
    // The model's output for an exact model input, or none.
    QCoro::Task<std::optional<std::vector<float>>> embed(QString input, Clock::Duration budget, bool query,
                                                         std::function<bool()> isCurrent, EmbeddingLeasePtr lease,
                                                         EmbedOptions options);
    QCoro::Task<DocumentEmbeddingResult> embedDocument(AttachmentVectorCandidate candidate);
    QCoro::Task<DocumentPassageFit> fitDocument(AttachmentVectorCandidate candidate, EmbeddingLeasePtr lease);

    // ---- life cycle
    void resumeForRun(std::function<bool()> isCurrent);
    void stopWork();
    QCoro::Task<void> drain();
    QCoro::Task<bool> retryAfterResourceRecovery();
    QCoro::Task<void> releaseForCapture();
    QCoro::Task<void> releaseForImport();
    QCoro::Task<void> resetUserData() override;
    QCoro::Task<void> shutdown();
    void applicationResumed();
    void didHaveMemoryPressure();

    // Maps a native error to its failure kind.
    static DocumentEmbeddingFailure nativeFailure(std::exception_ptr error);

signals:
    // Readiness changes only: the model or runtime became usable or unusable.
    void changes();
    // Every readiness and coverage change.
    void statusChanged();

private:
    struct Acquisition {
        QString uid;
        AttachmentParentKind kind = AttachmentParentKind::context;
        QString parentId;
        bool allowCellular = false;
        bool userApproved = false;
        bool accountPreparation = false;
        bool deviceDownload = false;
        bool automatic = false;
        bool cancelled = false;
        bool completed = false;
        quint64 runGeneration = 0;
        quint64 profileGeneration = 0;
        SharedTask<EmbeddingPreparationResult> result;
    };

    bool isLive() const;
    bool supported() const;
    void emitReadiness();
    void emitCoverage();
    void setDownloadState(EmbeddingDownloadState state);
    void setHasModelFile(bool value);
    PreferencesStore *preferences() const;
    AttachmentStore *store() const;
    ModelDownloadManager *downloads();
    EmbeddingDevicePolicy *devicePolicy();
    template <typename T> QCoro::Task<T> ownNative(QCoro::Task<T> task);

    // acquisition
    QCoro::Task<EmbeddingPreparationResult> startAcquisition(QString uid, AttachmentParentKind kind, QString parentId,
                                                             bool allowCellular, bool userApproved, bool accountPreparation,
                                                             bool automatic, bool deviceDownload);
    QCoro::Task<EmbeddingPreparationResult> prepareExistingRun(QString uid);
    static QCoro::Task<EmbeddingPreparationResult> ensureModel(QPointer<EmbeddingService> self, std::shared_ptr<Acquisition> a);
    static QCoro::Task<EmbeddingPreparationResult> runAcquisition(QPointer<EmbeddingService> self, std::shared_ptr<Acquisition> a);
    QCoro::Task<bool> acquisitionHasAttachments(std::shared_ptr<Acquisition> a);
    bool acquisitionCurrent(const std::shared_ptr<Acquisition> &a) const;
    bool networkAllowsTransfer() const;
    void cancelIneligibleTransfer();
    QCoro::Task<void> refreshNetworkSnapshot();
    void startNetworkWatch();
    QString receiptKey() const;
    QString removedKey() const;

    // runtime
    QCoro::Task<bool> powerAllowsWork(bool query);
    bool powerPermitsDispatch() const;
    void onPowerChanged();
    QCoro::Task<EmbeddingPreparationResult> prepareProfile(QString modelPath, EmbeddingProfile profile,
                                                           std::function<void()> onNative = {});
    static QCoro::Task<EmbeddingPreparationResult> runPrepare(QPointer<EmbeddingService> self, QString modelPath,
                                                              EmbeddingProfile profile, quint64 generation, std::function<void()> onNative);
    static QCoro::Task<bool> runLoad(QPointer<EmbeddingService> self, std::shared_ptr<EmbeddingLease> lease,
                                     std::function<bool()> leaseCurrent, bool indexing, QString uid,
                                     std::function<void()> onDeferred, std::function<void()> onNative);
    void pauseForResources();
    void startUnload(bool idle);
    static QCoro::Task<void> runUnload(QPointer<EmbeddingService> self, bool idle);
    void scheduleIdleUnload();
    void cancelIdleTimer();
    std::shared_ptr<EmbeddingRuntime> runtime();
    static QCoro::Task<bool> loadWork(QPointer<EmbeddingService> self, QString modelPath, EmbeddingProfile profile,
                                      quint64 generation, std::shared_ptr<bool> refused, std::function<bool()> mayDispatch,
                                      std::function<void()> onNative);
    static QCoro::Task<std::vector<float>> queryWork(QPointer<EmbeddingService> self, QString input, quint64 generation,
                                                     std::function<bool()> wanted, std::shared_ptr<bool> invalidated,
                                                     std::function<bool()> mayDispatch, std::function<void()> onNative);
    static QCoro::Task<std::vector<float>> documentWork(QPointer<EmbeddingService> self, AttachmentVectorCandidate candidate,
                                                        quint64 generation,
                                                        std::shared_ptr<std::optional<DocumentEmbeddingFailure>> recorded,
                                                        std::shared_ptr<bool> dispatched, std::function<bool()> mayDispatch);
    static QCoro::Task<int64_t> countWork(QPointer<EmbeddingService> self, QString input, std::function<bool()> current,
                                          std::shared_ptr<std::optional<DocumentEmbeddingFailure>> recorded,
                                          std::shared_ptr<bool> dispatched, std::function<bool()> mayDispatch);
    QCoro::Task<int64_t> countForFit(QString input, std::function<bool()> current, std::shared_ptr<std::optional<DocumentEmbeddingFailure>> recorded);

    Environment env_;
    std::unique_ptr<EmbeddingPlatform> platform_;
    std::shared_ptr<assistant::EmbeddingWorkAdmission> admission_;
    std::optional<EmbeddingCatalogEntry> catalog_;
    EmbeddingDownloadState downloadState_ = EmbeddingDownloadState::idle;
    bool hasModelFile_ = false;
    std::optional<qint64> refusedDimensions_;
    quint64 cancelGeneration_ = 0;
    bool pausedForResources_ = false;
    quint64 interruptionGeneration_ = 0;
    std::shared_ptr<Acquisition> acquisition_;
    std::optional<EmbeddingProfile> selected_;
    QString modelPath_;
    std::optional<EmbeddingProfile> loaded_;
    std::shared_ptr<EmbeddingRuntime> runtime_;
    QPointer<ModelDownloadManager> downloads_;
    QPointer<EmbeddingDevicePolicy> devicePolicy_;
    QPointer<EmbeddingPower> power_;
    std::set<EmbeddingLease *> leases_;
    std::vector<std::pair<quint64, SharedTask<void>>> trackedWork_;
    quint64 trackedSerial_ = 0;
    SharedTask<void> unloading_;
    SharedTask<EmbeddingPreparationResult> preparing_;
    QString preparingTag_;
    int loadsInFlight_ = 0;
    QPointer<ClockTimer> idleTimer_;
    quint64 dispatchGeneration_ = 0;
    quint64 runGeneration_ = 0;
    quint64 profileGeneration_ = 0;
    bool shutDown_ = false;
    bool runStarted_ = false;
    bool stopped_ = false;
    bool unloadFailed_ = false;
    std::function<bool()> runIsCurrent_;
    quint64 runPredicateSerial_ = 0;
    SharedTask<void> shutdown_;
    SharedTask<void> removal_;
    SharedTask<std::optional<QString>> transfer_;
    std::optional<bool> lastAllowsIndexing_;
    // network watch
    QStringList kinds_;
    std::optional<bool> unmetered_;
    quint64 snapshotGeneration_ = 0;
    quint64 unmeteredGeneration_ = 0;
    bool networkWatchStarted_ = false;
    QMetaObject::Connection deviceEvents_;
};
