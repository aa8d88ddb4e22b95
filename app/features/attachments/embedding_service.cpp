// The embedding service's state, readiness and model acquisition.
#include "features/attachments/embedding_service.h"
#include "core/downloads/gguf_metadata_reader.h"

#include "core/config/deployment_config.h"
#include "core/config/platform_init.h"
#include "features/attachments/embedding_model_receipt.h"
#include "features/attachments/embedding_power.h"
#include "features/local_ai/ports.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

using namespace std::chrono_literals;


namespace {

// Only lowercase hex passes: a 64-character digest holding an "A" fails, and configured() then
// yields no entry for that deployment pin.
bool isDigest(const QString &text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

bool isLoopbackUrl(const QUrl &url) {
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A missing key or a value of another type gives no answer instead of false.
// networkAllowsTransfer() compares with true, so unknown blocks an ordinary download just as
// metered does.
std::optional<bool> unmeteredOf(const QVariantMap &map) {
    const QVariant v = map.value(QStringLiteral("unmetered"));
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

}  // namespace

std::optional<EmbeddingCatalogEntry> EmbeddingCatalogEntry::configured() {
    EmbeddingCatalogEntry entry;
    const QByteArray dev = qgetenv("ROZI_DEV_EMBEDDING_MODEL").trimmed();
    // A pin object is the deployment's to install (DeploymentConfig::installDevelopmentModelPins).
    if (!dev.isEmpty() && !dev.startsWith('{')) {
        if (const auto model = DeploymentConfig::developmentEmbeddingModel(dev)) {
            entry.url = model->url;
            entry.sha256 = model->sha256;
            entry.sizeBytes = model->bytes;
            return entry;
        }
        // A malformed override is logged and then falls through to the deployment's pin, so it
        // does not by itself switch embedding off.
        logger().w(QStringLiteral("[Embedding] ROZI_DEV_EMBEDDING_MODEL ignored: it must be \"url,sha256,size\" with a loopback url"));
    }
    const DeploymentConfig &config = DeploymentConfig::current();
    if (!config.embeddingModel) return std::nullopt;
    const ModelFilePin &pin = *config.embeddingModel;
    entry.url = pin.url();
    entry.sha256 = pin.sha256;
    entry.sizeBytes = pin.bytes;
    const QUrl url(entry.url);
    // https, or http on this machine for a development pin.
    const bool secure = url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && isLoopbackUrl(url));
    // filename() is the part after the last slash and becomes the file's name in the models
    // folder, so a URL ending in a slash is refused for its empty name.
    if (!isDigest(entry.sha256) || !url.isValid() || !secure || entry.filename().isEmpty()) return std::nullopt;
    return entry;
}

void EmbeddingLease::release() {
    if (released_) return;
    // The flag is set and the callback moved out before it runs, so a release() reached from
    // inside the callback returns at the first line.
    released_ = true;
    if (auto fn = std::exchange(onRelease_, {})) fn();
}

EmbeddingService::EmbeddingService(Environment env, std::unique_ptr<EmbeddingPlatform> platform, QObject *parent)
    : QObject(parent), env_(std::move(env)), platform_(std::move(platform)) {
    if (!env_.neighbours) throw std::invalid_argument("EmbeddingService needs its neighbours");
    if (!platform_) throw std::invalid_argument("EmbeddingService needs a platform");
    admission_ = platform_->embeddingAdmission();
    if (!admission_) throw std::invalid_argument("EmbeddingService needs the local-AI admission");
    // The outer optional says whether a catalogue was given at all. Set with an empty inner value
    // it means "no model" and does not fall back to configured(). On an unsupported platform
    // catalog_ stays empty, so no profile comes from it.
    if (supported()) catalog_ = env_.catalog ? *env_.catalog : EmbeddingCatalogEntry::configured();
}

// Adds one entry per interface, so two wired cards give "ethernet" twice; readers should test with
// contains(), not compare lists. "other" alone never permits a download in
// networkAllowsTransfer().
QStringList EmbeddingService::machineConnectionKinds() {
    QStringList kinds;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        switch (i.type()) {
        case QNetworkInterface::Wifi: kinds << QStringLiteral("wifi"); break;
        case QNetworkInterface::Ethernet: kinds << QStringLiteral("ethernet"); break;
        case QNetworkInterface::Phonet:
        case QNetworkInterface::Ieee80216: kinds << QStringLiteral("mobile"); break;
        default: kinds << QStringLiteral("other"); break;
        }
    }
    if (kinds.isEmpty()) kinds << QStringLiteral("none");
    return kinds;
}

EmbeddingService::~EmbeddingService() {
    // Callers share ownership of a lease and may keep it longer than the service lives. With the
    // predicate cleared, isCurrent() answers false without calling anything.
    for (EmbeddingLease *lease : leases_) lease->isCurrent_ = {};
}

bool EmbeddingService::supported() const {
    return PlatformInit::isOnDeviceEmbeddingSupported();
}

// The common gate for new work. A running removal closes it as shutdown and stop do, and an empty
// runIsCurrent_ means no run limits it. Callers ask again after a co_await, since any of these can
// change meanwhile.
bool EmbeddingService::isLive() const {
    return !shutDown_ && !stopped_ && !isRemovingModel() && (!runIsCurrent_ || runIsCurrent_());
}

PreferencesStore *EmbeddingService::preferences() const {
    return &platform_->preferences();
}

AttachmentStore *EmbeddingService::store() const { return env_.neighbours->store(); }

ModelDownloadManager *EmbeddingService::downloads() {
    // Made at first use and held by a QPointer. Code that only wants to look, such as
    // downloadProgress() or cancelIneligibleTransfer(), reads downloads_ directly so that asking
    // does not create a manager.
    if (!downloads_) {
        downloads_ = platform_->createDownloadManager(this);
        connect(downloads_, &ModelDownloadManager::stateChanged, this, &EmbeddingService::statusChanged);
    }
    return downloads_;
}

EmbeddingDevicePolicy *EmbeddingService::devicePolicy() {
    if (!devicePolicy_) devicePolicy_ = new EmbeddingDevicePolicy(this);
    return devicePolicy_;
}

std::optional<EmbeddingProfile> EmbeddingService::selectedProfile() const {
    if (selected_) return selected_;
    if (catalog_) return catalog_->profile();
    return std::nullopt;
}

bool EmbeddingService::isPrepared() const {
    return isLive() && !pausedForResources_ && loaded_ && runtime_ && runtime_->isPrepared();
}

double EmbeddingService::downloadProgress() const { return downloads_ ? downloads_->downloadProgress() : 0.0; }

void EmbeddingService::emitReadiness() {
    emit changes();
    emit statusChanged();
}

void EmbeddingService::emitCoverage() { emit statusChanged(); }

void EmbeddingService::setDownloadState(EmbeddingDownloadState state) {
    if (downloadState_ == state) return;
    downloadState_ = state;
    emit statusChanged();
}

void EmbeddingService::resetFailedDownloadState() {
    if (downloadState_ == EmbeddingDownloadState::failed) setDownloadState(EmbeddingDownloadState::idle);
}

void EmbeddingService::setHasModelFile(bool value) {
    if (hasModelFile_ == value) return;
    hasModelFile_ = value;
    emit statusChanged();
}

// Both keys end in the model's digest, so a receipt or removal mark speaks for one exact file.
// When the catalogue moves to another digest, neither carries over.
QString EmbeddingService::receiptKey() const { return QStringLiteral("embedding_model_verified_") + (catalog_ ? catalog_->sha256 : QString()); }
QString EmbeddingService::removedKey() const { return QStringLiteral("embedding_model_removed_") + (catalog_ ? catalog_->sha256 : QString()); }

// Runs a task while keeping a record of it in trackedWork_, so the work can be waited for even by
// code that did not start it. The task is shared: one waiter is the record, the other is this
// coroutine, which passes the value or the exception on to the caller.
template <typename T> QCoro::Task<T> EmbeddingService::ownNative(QCoro::Task<T> task) {
    QPointer<EmbeddingService> self(this);
    SharedTask<T> shared(std::move(task));
    const quint64 serial = ++trackedSerial_;
    // The record swallows the exception, so whoever waits on it learns only that the work ended.
    // The shared task is passed as a parameter, not captured, because the lambda object is gone
    // before the coroutine finishes.
    trackedWork_.emplace_back(serial, SharedTask<void>([](SharedTask<T> s) -> QCoro::Task<void> {
                                  try {
                                      co_await s.get();
                                  } catch (...) {
                                  }
                              }(shared)));
    std::exception_ptr failure;
    // std::optional<void> does not exist, so a void task stores a bool in its place.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await shared.get();
            value = true;
        } else {
            QCoro::Task<T> waiting = shared.get();
            value = co_await std::move(waiting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until here so that the record is dropped on both outcomes. Entries
    // are found by serial because positions in the vector shift as other work ends, and self is
    // tested because the service may have been destroyed during the wait.
    if (self) std::erase_if(self->trackedWork_, [serial](const auto &entry) { return entry.first == serial; });
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// The template's body is visible only in this source file, so each result type used from another
// one needs an explicit instantiation here or linking fails.
template QCoro::Task<void> EmbeddingService::ownNative<void>(QCoro::Task<void>);
template QCoro::Task<int64_t> EmbeddingService::ownNative<int64_t>(QCoro::Task<int64_t>);
template QCoro::Task<std::vector<float>> EmbeddingService::ownNative<std::vector<float>>(QCoro::Task<std::vector<float>>);

void EmbeddingService::notifyEmbeddingPass(QString tag, std::function<bool()> isCurrent) {
    const auto profile = selectedProfile();
    // A pass made under another profile's tag says nothing about the coverage now shown, so it
    // raises no signal.
    if (isLive() && profile && profile->tag() == tag && (!isCurrent || isCurrent())) emitCoverage();
}

// Counts coverage for one parent under the profile selected at the start. An answer that arrives
// after the run, the profile or the run predicate changed is dropped, and a store error also comes
// back as none.
QCoro::Task<std::optional<AttachmentStore::Coverage>> EmbeddingService::coverageForParent(QString parentId, AttachmentParentKind kind,
                                                                                        std::function<bool()> isCurrent, QString uid) {
    QPointer<EmbeddingService> self(this);
    const auto profile = selectedProfile();
    if (!profile) co_return std::nullopt;
    const QString tag = profile->tag();
    const quint64 run = runGeneration_, prof = profileGeneration_, predicate = runPredicateSerial_;
    // Captures by value, with self guarded, because the store receives this predicate too and may
    // call it while this coroutine is suspended. The caller's own isCurrent is asked last, once
    // the service's state has passed.
    const auto current = [self, tag, run, prof, predicate, isCurrent]() {
        if (!self || !self->isLive() || self->runPredicateSerial_ != predicate || self->runGeneration_ != run ||
            self->profileGeneration_ != prof)
            return false;
        const auto selected = self->selectedProfile();
        return selected && selected->tag() == tag && (!isCurrent || isCurrent());
    };
    AttachmentStore *attachments = store();
    if (!current() || !attachments) co_return std::nullopt;
    try {
        QCoro::Task<std::optional<AttachmentStore::Coverage>> counting =
            attachments->embeddingCoverage(uid, kind, parentId, tag, current);
        auto coverageTask = ownNative<std::optional<AttachmentStore::Coverage>>(std::move(counting));
        const auto coverage = co_await std::move(coverageTask);
        if (!current()) co_return std::nullopt;
        co_return coverage;
    } catch (...) {
        co_return std::nullopt;
    }
}

template QCoro::Task<std::optional<AttachmentStore::Coverage>>
EmbeddingService::ownNative<std::optional<AttachmentStore::Coverage>>(QCoro::Task<std::optional<AttachmentStore::Coverage>>);
template QCoro::Task<std::optional<AttachmentStore::ParentRef>>
EmbeddingService::ownNative<std::optional<AttachmentStore::ParentRef>>(QCoro::Task<std::optional<AttachmentStore::ParentRef>>);

// ---- acquisition

bool EmbeddingService::acquisitionCurrent(const std::shared_ptr<Acquisition> &a) const {
    // Compares the object itself as well as the generations: after a cancel, a new acquisition can
    // take the slot in the same run, and the old one must then stop touching shared state.
    return isLive() && acquisition_ == a && !a->cancelled && runGeneration_ == a->runGeneration &&
           profileGeneration_ == a->profileGeneration;
}

QCoro::Task<EmbeddingPreparationResult> EmbeddingService::prepareForExistingAttachments(QString uid) {
    QCoro::Task<EmbeddingPreparationResult> preparing = prepareExistingRun(uid);
    auto owned = ownNative<EmbeddingPreparationResult>(std::move(preparing));
    co_return co_await std::move(owned);
}

template QCoro::Task<EmbeddingPreparationResult>
EmbeddingService::ownNative<EmbeddingPreparationResult>(QCoro::Task<EmbeddingPreparationResult>);

// Readies a model file already on the device for an account's attachments. It passes neither
// approval nor the automatic flag, so when no verified file is found ensureModel() ends in
// approvalRequired instead of downloading.
QCoro::Task<EmbeddingPreparationResult> EmbeddingService::prepareExistingRun(QString uid) {
    QPointer<EmbeddingService> self(this);
    if (!isLive() || !selectedProfile() || pausedForResources_) co_return EmbeddingPreparationResult::unavailable;
    const quint64 dispatch = dispatchGeneration_, run = runGeneration_, prof = profileGeneration_, predicate = runPredicateSerial_;
    const auto current = [&] {
        return self && self->isLive() && self->dispatchGeneration_ == dispatch && self->runGeneration_ == run &&
               self->profileGeneration_ == prof && self->runPredicateSerial_ == predicate;
    };
    AttachmentStore *attachments = store();
    if (!attachments) co_return EmbeddingPreparationResult::unavailable;
    QCoro::Task<std::optional<AttachmentStore::ParentRef>> finding = attachments->firstUsableEmbeddingParent(uid);
    const auto parent = co_await std::move(finding);
    if (!parent || !current() || self->pausedForResources_) co_return EmbeddingPreparationResult::unavailable;
    // modelPath_ is filled only at the end of a successful ensureModel(), so a non-empty path
    // means the file has already been checked. The current() call above has just confirmed that
    // the service still exists.
    if (!modelPath_.isEmpty()) co_return EmbeddingPreparationResult::ready;
    QCoro::Task<EmbeddingPreparationResult> starting =
        startAcquisition(uid, parent->first, parent->second, false, false, true, false, false);
    co_return co_await std::move(starting);
}

// A download the user asked for without naming an attachment. The deviceDownload flag skips the
// attachment check and approval overrides an earlier removal, but mobile data stays excluded.
QCoro::Task<bool> EmbeddingService::downloadModelForDevice(QString uid) {
    if (shutDown_ || !catalog_ || uid.isEmpty()) co_return false;
    QCoro::Task<EmbeddingPreparationResult> starting =
        startAcquisition(uid, AttachmentParentKind::context, QString(), false, true, false, false, true);
    co_return co_await std::move(starting) == EmbeddingPreparationResult::ready;
}

// The parent given here must be alive and have attachments, or the acquisition ends in
// noAttachments. allowCellular travels with the acquisition and is read back by
// networkAllowsTransfer().
QCoro::Task<bool> EmbeddingService::downloadModelForExistingAttachments(bool allowCellular, QString parentId, AttachmentParentKind kind,
                                                                       QString uid) {
    if (shutDown_ || !catalog_) co_return false;
    QCoro::Task<EmbeddingPreparationResult> starting = startAcquisition(uid, kind, parentId, allowCellular, true, false, false, false);
    co_return co_await std::move(starting) == EmbeddingPreparationResult::ready;
}

// May fetch without approval, yet still respects the removal mark: a model the user removed is not
// brought back this way. It needs an unmetered Wi-Fi or wired connection.
QCoro::Task<bool> EmbeddingService::downloadModelAutomatically(QString uid) {
    if (!PlatformInit::isSearchModelAutoDownloadSupported() || uid.isEmpty()) co_return false;
    QCoro::Task<EmbeddingPreparationResult> starting =
        startAcquisition(uid, AttachmentParentKind::context, QString(), false, false, false, true, true);
    co_return co_await std::move(starting) == EmbeddingPreparationResult::ready;
}

QCoro::Task<EmbeddingPreparationResult> EmbeddingService::startAcquisition(QString uid, AttachmentParentKind kind, QString parentId,
                                                                           bool allowCellular, bool userApproved,
                                                                           bool accountPreparation, bool automatic,
                                                                           bool deviceDownload) {
    if (!isLive() || pausedForResources_) co_return EmbeddingPreparationResult::unavailable;
    // At most one uncancelled acquisition runs. A later caller shares its result, and the caller's
    // own uid, parent and flags have no effect. While an automatic one runs, only automatic or
    // approved callers join; an account preparation gets unavailable at once.
    if (acquisition_ && !acquisition_->cancelled) {
        if (!acquisition_->automatic || automatic || userApproved) {
            SharedTask<EmbeddingPreparationResult> joined = acquisition_->result;
            co_return co_await joined.get();
        }
        co_return EmbeddingPreparationResult::unavailable;
    }
    // A cancelled acquisition frees its slot before its transfer has ended. Refusing until then
    // keeps two fetches from running side by side.
    if (transfer_.isValid() && !transfer_.isReady()) co_return EmbeddingPreparationResult::unavailable;
    auto a = std::make_shared<Acquisition>();
    a->uid = uid;
    a->kind = kind;
    a->parentId = parentId;
    a->allowCellular = allowCellular;
    a->userApproved = userApproved;
    a->accountPreparation = accountPreparation;
    a->automatic = automatic;
    a->deviceDownload = deviceDownload;
    a->runGeneration = runGeneration_;
    a->profileGeneration = profileGeneration_;
    // Must be set before runAcquisition() is called: a QCoro task starts at the call, and
    // ensureModel() at once compares acquisition_ with its own object.
    acquisition_ = a;
    emit statusChanged();
    a->result = SharedTask<EmbeddingPreparationResult>(runAcquisition(QPointer<EmbeddingService>(this), a));
    // Taken from the local object, because runAcquisition() may already have finished and emptied
    // acquisition_.
    SharedTask<EmbeddingPreparationResult> result = a->result;
    co_return co_await result.get();
}

QCoro::Task<EmbeddingPreparationResult> EmbeddingService::runAcquisition(QPointer<EmbeddingService> self, std::shared_ptr<Acquisition> a) {
    EmbeddingPreparationResult result = EmbeddingPreparationResult::unavailable;
    try {
        QCoro::Task<EmbeddingPreparationResult> ensuring = ensureModel(self, a);
        result = co_await std::move(ensuring);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Embedding] Model acquisition failed"), LogError(e));
        // Shown as failed only while still current, so an error that follows a cancel does not
        // overwrite the idle state cancelDownload() set.
        if (self && self->acquisitionCurrent(a)) self->setDownloadState(EmbeddingDownloadState::failed);
        result = EmbeddingPreparationResult::unavailable;
    }
    // After a cancel the slot may already belong to a newer acquisition, which this one must not
    // clear.
    if (self && self->acquisition_ == a) {
        self->acquisition_.reset();
        emit self->statusChanged();
    }
    co_return result;
}

// Asks whether there is still a reason to have the model: always for a device download, any usable
// parent for an account preparation, otherwise the named parent alive with at least one
// attachment. The currency test between the two store reads saves the second when the work is
// already stale.
QCoro::Task<bool> EmbeddingService::acquisitionHasAttachments(std::shared_ptr<Acquisition> a) {
    QPointer<EmbeddingService> self(this);
    if (a->deviceDownload) co_return true;
    AttachmentStore *attachments = store();
    if (!attachments) co_return false;
    if (a->accountPreparation) {
        QCoro::Task<std::optional<AttachmentStore::ParentRef>> finding = attachments->firstUsableEmbeddingParent(a->uid);
        const auto parent = co_await std::move(finding);
        co_return self && parent.has_value();
    }
    if (a->uid.isEmpty() || a->parentId.isEmpty()) co_return false;
    QCoro::Task<bool> alive = attachments->parentAlive(a->uid, a->kind, a->parentId);
    const bool isAlive = co_await std::move(alive);
    if (!self || !isAlive || !self->acquisitionCurrent(a)) co_return false;
    QCoro::Task<QList<ContextAttachment>> listing = attachments->forParent(a->uid, a->kind, a->parentId);
    const QList<ContextAttachment> rows = co_await std::move(listing);
    co_return self && self->acquisitionCurrent(a) && !rows.isEmpty();
}

// Finds a verified model file or downloads one, then publishes its path. check() follows each
// wait, because the service may be gone or the acquisition cancelled; returning without setting a
// state leaves the one chosen by whoever stopped it. self needs no test at first, since nothing
// has suspended yet.
QCoro::Task<EmbeddingPreparationResult> EmbeddingService::ensureModel(QPointer<EmbeddingService> self, std::shared_ptr<Acquisition> a) {
    using R = EmbeddingPreparationResult;
    using S = EmbeddingDownloadState;
    const auto check = [&] { return self && self->acquisitionCurrent(a); };
    if (!self->supported()) {
        self->setDownloadState(S::unsupported);
        co_return R::unavailable;
    }
    if (!self->catalog_) co_return R::unavailable;
    const EmbeddingCatalogEntry entry = *self->catalog_;
    PreferencesStore *prefs = self->preferences();
    if (!check()) co_return R::unavailable;
    if (!a->userApproved && prefs->getBool(self->removedKey()) == true) {
        self->setDownloadState(S::approvalRequired);
        co_return R::unavailable;
    }
    QCoro::Task<bool> checkingFiles = self->acquisitionHasAttachments(a);
    const bool hasFiles = co_await std::move(checkingFiles);
    if (!self) co_return R::unavailable;
    if (!hasFiles) {
        if (check()) self->setDownloadState(S::noAttachments);
        co_return R::unavailable;
    }
    if (!check()) co_return R::unavailable;
    // The runtime already holds this very model, so file, receipt and network are not looked at.
    if (self->isPrepared() && self->loaded_ && self->loaded_->tag() == entry.profile().tag()) {
        a->completed = true;
        self->setDownloadState(S::downloaded);
        co_return R::ready;
    }
    const QString path = QDir(self->downloads()->getModelsDirectory()).filePath(entry.filename());
    if (!check()) co_return R::unavailable;
    auto metadata = ModelDownloadManager::modelFileMetadata(path);
    const auto stored = prefs->getString(self->receiptKey());
    const auto receipt = stored ? EmbeddingModelReceipt::fromText(stored->toStdString()) : std::nullopt;
    // The receipt stands in for hashing some 300 MB each time. It counts only if digest, size and
    // modification time all agree: a file of 309,855,456 bytes that was merely rewritten has a new
    // time, does not match, and is hashed again.
    const bool receiptMatches = metadata && receipt && receipt->sha256 == entry.sha256 && receipt->size == metadata->size &&
                                receipt->modified == metadata->modified;
    bool verified = false;
    if (!receiptMatches && metadata) {
        // An account preparation waits a second before the costly hash, and a stop or cancel
        // within that second ends it before any hashing.
        if (a->accountPreparation) {
            co_await Clock::instance().sleep(1s);
            if (!check()) co_return R::unavailable;
        }
        if (validateGgufFile(path, entry.sizeBytes).isValid) {
            QCoro::Task<ModelValidationResult> hashing = ModelDownloadManager::validateSha256(path, entry.sha256);
            const ModelValidationResult digest = co_await std::move(hashing);
            if (!check()) co_return R::unavailable;
            // The file could change while it is being hashed. Equal metadata before and after ties
            // the digest to the size and time that the receipt will record.
            verified = digest.isValid && ModelDownloadManager::modelFileMetadata(path) == metadata;
        }
        if (!check()) co_return R::unavailable;
    }
    if (!check()) co_return R::unavailable;
    bool downloaded = false;
    QString modelPath = path;
    if (!receiptMatches && !verified) {
        // The old path and receipt go before anything else is tried, so a refused or failed
        // download leaves no claim to a verified file.
        self->modelPath_.clear();
        prefs->remove(self->receiptKey());
        if (!check()) co_return R::unavailable;
        if (!a->userApproved && !a->automatic) {
            self->setDownloadState(S::approvalRequired);
            co_return R::unavailable;
        }
        // The watch starts before the snapshot is asked for, so a network change during that wait
        // arrives as an event and is not lost.
        self->startNetworkWatch();
        QCoro::Task<void> refreshing = self->refreshNetworkSnapshot();
        co_await std::move(refreshing);
        if (!check()) co_return R::unavailable;
        if (!self->networkAllowsTransfer()) {
            self->setDownloadState(S::waitingForUnmetered);
            co_return R::unavailable;
        }
        self->setDownloadState(S::downloading);
        ModelDownloadManager *manager = self->downloads();
        QCoro::Task<std::optional<QString>> fetching = manager->downloadFromUrl(entry.url, entry.filename(), entry.sha256, entry.sizeBytes);
        // Kept in the service as well, so startAcquisition() can see a transfer that outlives its
        // acquisition; the local copy is the one awaited.
        self->transfer_ = SharedTask<std::optional<QString>>(std::move(fetching));
        SharedTask<std::optional<QString>> transfer = self->transfer_;
        // Setting the state emits a signal, and starting the fetch runs code too, so conditions
        // may differ by now. Even when cancelled here, the transfer is awaited to its end.
        if (!check() || !self->networkAllowsTransfer()) manager->cancelDownload();
        QCoro::Task<std::optional<QString>> awaiting = transfer.get();
        const std::optional<QString> answered = co_await std::move(awaiting);
        if (!check()) co_return R::unavailable;
        if (!answered) {
            // An empty answer also comes from a cancel by cancelIneligibleTransfer(). Asking the
            // network again keeps that case as waitingForUnmetered instead of calling it a
            // failure.
            self->setDownloadState(self->networkAllowsTransfer() ? S::failed : S::waitingForUnmetered);
            co_return R::unavailable;
        }
        modelPath = *answered;
        // Read again, since the receipt must describe the downloaded file and not the one it
        // replaced.
        metadata = ModelDownloadManager::modelFileMetadata(modelPath);
        downloaded = true;
    }
    if (!check()) co_return R::unavailable;
    {
        // The profile stores 768 numbers a vector: a file giving any other length is refused, and
        // its reason logged and shown; the file is not loaded.
        QCoro::Task<std::optional<qint64>> reading = readGgufEmbeddingLength(modelPath);
        const std::optional<qint64> length = co_await std::move(reading);
        if (!check()) co_return R::unavailable;
        // Only a length that was read and differs is refused: 1024 fails against 768, while a file
        // from which no length could be read goes on.
        if (length && *length != entry.profile().dimensions()) {
            logger().e(QStringLiteral("[Embedding] The model file is refused: its vectors have %1 numbers, not %2")
                           .arg(*length)
                           .arg(entry.profile().dimensions()));
            self->refusedDimensions_ = *length;
            self->modelPath_.clear();
            self->setHasModelFile(false);
            self->setDownloadState(S::failed);
            co_return R::unavailable;
        }
        self->refusedDimensions_.reset();
    }
    // From here cancelDownload() does nothing, as there is no longer a download to cancel. A stop,
    // a removal or a profile change is still caught by check().
    a->completed = true;
    self->setDownloadState(S::downloaded);
    self->setHasModelFile(true);
    // The removal mark is lifted only now, with an accepted file at hand, so an approved download
    // that fails leaves the earlier removal in force.
    if (a->userApproved && prefs->contains(self->removedKey()) && !prefs->remove(self->removedKey()))
        throw LocalAiStateError("embedding_model_preference");
    if (!check()) co_return R::unavailable;
    if (downloaded && (a->userApproved || a->automatic)) {
        QCoro::Task<bool> approving = self->devicePolicy()->approve(entry.sha256);
        co_await std::move(approving);
    }
    if (!check()) co_return R::unavailable;
    // The attachments may have been deleted during a long download. Ending here leaves the file on
    // disk without a receipt, so the next attempt hashes it instead of fetching it again.
    QCoro::Task<bool> stillFiles = self->acquisitionHasAttachments(a);
    const bool stillHasFiles = co_await std::move(stillFiles);
    if (!check() || !stillHasFiles) co_return R::unavailable;
    if (!receiptMatches || downloaded) {
        if (!metadata) throw LocalAiStateError("embedding_model_receipt");
        const EmbeddingModelReceipt written{metadata->size, metadata->modified, entry.sha256};
        if (!prefs->setString(self->receiptKey(), written.toText())) throw LocalAiStateError("embedding_model_receipt");
    }
    if (!check()) co_return R::unavailable;
    // Comes last, after the receipt is stored, because other code takes a non-empty path to mean
    // ready.
    self->modelPath_ = modelPath;
    self->emitReadiness();
    co_return R::ready;
}

// ---- network

void EmbeddingService::startNetworkWatch() {
    // Connecting a second time would handle each event twice.
    if (networkWatchStarted_) return;
    networkWatchStarted_ = true;
    EmbeddingDevicePolicy *policy = devicePolicy();
    policy->listen();
    deviceEvents_ = connect(policy, &EmbeddingDevicePolicy::event, this, [this](const QVariantMap &e) {
        if (shutDown_ || e.value(QStringLiteral("type")).toString() != QLatin1String("network")) return;
        // Tells a snapshot still being awaited that its metering answer is older than this event.
        ++unmeteredGeneration_;
        unmetered_ = unmeteredOf(e);
        kinds_ = env_.neighbours->connectionKinds();
        cancelIneligibleTransfer();
    });
    connect(policy, &EmbeddingDevicePolicy::eventError, this, [this] {
        if (shutDown_) return;
        ++unmeteredGeneration_;
        // With the watch failing, metering is unknown, which stops a transfer unless the
        // acquisition allows mobile data.
        unmetered_.reset();
        cancelIneligibleTransfer();
    });
}

// Forgets what was known, then asks the device again. Two counters settle overlaps:
// snapshotGeneration_ makes an older refresh yield to a newer one, and unmeteredGeneration_ makes
// an event beat the snapshot. If it was 4 at the start and an event raised it to 5, the snapshot's
// metering value is dropped.
QCoro::Task<void> EmbeddingService::refreshNetworkSnapshot() {
    QPointer<EmbeddingService> self(this);
    const quint64 snapshot = ++snapshotGeneration_;
    const quint64 unmeteredAt = unmeteredGeneration_;
    kinds_.clear();
    unmetered_.reset();
    cancelIneligibleTransfer();
    const QStringList kinds = env_.neighbours->connectionKinds();
    if (!shutDown_ && snapshotGeneration_ == snapshot) kinds_ = kinds;
    QCoro::Task<QVariantMap> asking = devicePolicy()->snapshot();
    const QVariantMap device = co_await std::move(asking);
    if (!self || self->shutDown_ || self->snapshotGeneration_ != snapshot) co_return;
    if (self->unmeteredGeneration_ == unmeteredAt) self->unmetered_ = unmeteredOf(device);
    self->cancelIneligibleTransfer();
}

// With allowCellular, any Wi-Fi, wired or mobile link will do, metered or not. Without it,
// {"wifi"} known to be unmetered passes, but {"wifi", "mobile"} does not, since the traffic might
// take the mobile link. An empty list means not yet known and refuses.
bool EmbeddingService::networkAllowsTransfer() const {
    if (kinds_.isEmpty() || kinds_.contains(QStringLiteral("none"))) return false;
    const bool wired = kinds_.contains(QStringLiteral("wifi")) || kinds_.contains(QStringLiteral("ethernet"));
    const bool mobile = kinds_.contains(QStringLiteral("mobile"));
    if (acquisition_ && !acquisition_->cancelled && acquisition_->allowCellular) return wired || mobile;
    return wired && !mobile && unmetered_ == true;
}

void EmbeddingService::cancelIneligibleTransfer() {
    if (networkAllowsTransfer() || !downloads_ || !downloads_->isDownloading()) return;
    setDownloadState(EmbeddingDownloadState::waitingForUnmetered);
    downloads_->cancelDownload();
}

// Marks the acquisition before cancelling the transfer, so that when ensureModel() resumes, its
// check() fails and the idle state set here stands. The object stays in acquisition_ until
// runAcquisition() ends.
void EmbeddingService::cancelDownload() {
    if (!acquisition_ || acquisition_->completed) return;
    ++cancelGeneration_;
    acquisition_->cancelled = true;
    if (downloads_ && downloads_->isDownloading()) downloads_->cancelDownload();
    if (!shutDown_) setDownloadState(EmbeddingDownloadState::idle);
}

QString EmbeddingService::modelsDirectory() { return downloads()->getModelsDirectory(); }

// Reports only whether the file exists, without verifying it. It keeps out while an acquisition
// runs, because that one sets the flag itself.
QCoro::Task<void> EmbeddingService::refreshModelFile() {
    QPointer<EmbeddingService> self(this);
    const quint64 dispatch = dispatchGeneration_;
    if (!catalog_ || !isLive() || acquisition_) co_return;
    const QString path = QDir(downloads()->getModelsDirectory()).filePath(catalog_->filename());
    const bool exists = ModelDownloadManager::modelFileMetadata(path).has_value();
    if (self && self->isLive() && self->dispatchGeneration_ == dispatch && !self->acquisition_) self->setHasModelFile(exists);
}

// Stops work, waits for it to drain, then deletes the file and its receipt. A second call during a
// removal waits for the same one and receives the same error.
QCoro::Task<void> EmbeddingService::removeModel() {
    QPointer<EmbeddingService> self(this);
    if (removal_.isValid() && !removal_.isReady()) {
        SharedTask<void> running = removal_;
        co_await running.get();
        co_return;
    }
    if (shutDown_ || !catalog_) throw LocalAiStateError("embedding_model_unavailable");
    const bool wasStopped = stopped_;
    removal_ = SharedTask<void>([](QPointer<EmbeddingService> s) -> QCoro::Task<void> {
        co_await Clock::instance().sleep(0ms);  // the removal flag is up before the stop below runs
        if (!s) co_return;
        QCoro::Task<void> draining = s->drain();
        co_await std::move(draining);
        if (!s) co_return;
        PreferencesStore *prefs = s->preferences();
        // The receipt goes and the mark is set before the file is deleted. If deletion then fails,
        // the leftover file is no longer vouched for, and without the user's approval no
        // acquisition takes it up.
        if (prefs->contains(s->receiptKey()) && !prefs->remove(s->receiptKey())) throw LocalAiStateError("embedding_model_receipt");
        if (!prefs->setBool(s->removedKey(), true)) throw LocalAiStateError("embedding_model_preference");
        const QString path = QDir(s->downloads()->getModelsDirectory()).filePath(s->catalog_->filename());
        // A file left behind is no removal: the model stays shown as on this device.
        if (QFile::exists(path) && !QFile::remove(path) && QFileInfo::exists(path)) throw LocalAiStateError("embedding_model_file");
        s->setHasModelFile(false);
        s->setDownloadState(EmbeddingDownloadState::idle);
    }(self));
    emit statusChanged();
    stopWork();
    // Read after stopWork(), so that only a later change of run counts in the comparison at the
    // end.
    const quint64 run = runGeneration_;
    modelPath_.clear();
    emitReadiness();
    // A local copy keeps the shared task alive should the service be destroyed during the wait.
    SharedTask<void> removal = removal_;
    std::exception_ptr failure;
    try {
        co_await removal.get();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // Undoes only the stop made here: a service that was stopped before stays stopped, and
        // neither a newer run nor a shutdown is disturbed. This happens after a failed removal
        // too, before the error is passed on.
        if (!wasStopped && self->runGeneration_ == run && !self->shutDown_) self->stopped_ = false;
        self->emitReadiness();
    }
    if (failure) std::rethrow_exception(failure);
}
