/*
 * Keeps the state of on-device AI: whether it is switched on, which model is selected, and whether
 * that model's file can be used. Start-up loads the stored choices, registers this object as the
 * model source and then follows the user's processing choice, which leads to setEnabled and a
 * readiness check. That check looks the selection up in the catalogue first and among the
 * user-added models second, and records the outcome as a stored path plus a ready flag. Work that
 * waits runs as coroutines, which must test their guarded pointer and re-read the selection after
 * a wait, since both may have changed. Observers learn of changes through changed().
 */
#include "features/local_ai/local_llm_controller.h"
#include "features/local_ai/app_local_ai.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/local_ai/custom_model_access.h"
#include "features/local_ai/local_ai_admission_coordinator.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_catalog.h"
#include "features/local_ai/local_llm_selector.h"
#include "core/downloads/model_download_manager.h"
#include "features/local_ai/llama_engine_native.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace {


QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// "2026-12-18T02:51:37.123456Z" for a time in microseconds since the epoch.
QString isoMicros(qint64 micros) {
    // The time is split at the millisecond, because QDateTime holds nothing finer: a value ending
    // in 123456 gives .123 from the date and 456 from the remainder.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    // The remainder is padded to three digits, so 7 microseconds are written as 007 and not as a
    // digit that would read as 700.
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("%1Z").arg(micros % 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

QCoro::Task<QVariantMap> LocalLlmController::DesktopRuntime::runtimeProbe() { return LlamaEngine::probeDesktopRuntime(); }

// The pointer half is passed on as an untyped address, so it serves for comparison only. No
// identity from the engine gives nullopt.
LocalLlmController::ProbeIdentity LocalLlmController::DesktopRuntime::probeIdentity() {
    const auto identity = LlamaEngine::desktopProbeIdentity();
    if (!identity) return std::nullopt;
    return std::make_pair(static_cast<const void *>(identity->first), identity->second);
}

QCoro::Task<std::optional<GgufMetadata>> LocalLlmController::DesktopRuntime::readMetadata(QString path) {
    return readGgufMetadata(std::move(path));
}

namespace {

// Runs inside the constructor's initialiser list, so a null runtime stops construction before the
// probe is built around it.
std::shared_ptr<LocalLlmRuntime> requireRuntime(std::shared_ptr<LocalLlmRuntime> runtime) {
    if (!runtime) throw std::invalid_argument("LocalLlmController needs its runtime");
    return runtime;
}

}  // namespace

LocalLlmController::LocalLlmController(LocalLlmControllerServices &services, QObject *parent)
    : LocalLlmController(services, Collaborators{}, parent) {}

// probe_ is built from collaborators_.runtime, so collaborators_ has to be declared before probe_
// in the class: members are initialised in declaration order, whatever order is written here.
LocalLlmController::LocalLlmController(LocalLlmControllerServices &services, Collaborators collaborators, QObject *parent)
    : QObject(parent), services_(services), collaborators_(std::move(collaborators)),
      probe_(services_, requireRuntime(collaborators_.runtime), *this) {
    // The two defaults are filled in only where the caller gave nothing. addCustomModel
    // dereferences requireBookmark without a test, so it must hold a value from here on.
    if (!collaborators_.access) collaborators_.access = std::shared_ptr<CustomModelAccess>(CustomModelAccess::platform());
    if (!collaborators_.requireBookmark) collaborators_.requireBookmark = PlatformInit::isMacOS();
}

// Withdraws the model source here as well as in onClose, so the services keep no pointer to this
// object when it is destroyed without being closed.
LocalLlmController::~LocalLlmController() { services_.clearModelSource(this); }

// Announces even when the text is unchanged or empty; an empty message is how a status is cleared.
void LocalLlmController::setStatus(const QString &message) {
    statusMessage_ = message;
    emit changed();
}

// ---- start-up and close

void LocalLlmController::onInit() {
    // Without a download manager the progress fields simply keep their initial values.
    if (auto *downloads = services_.downloads()) {
        // The manager is the sender, so the captured pointer is valid whenever the signal runs.
        // With this object as context, Qt drops the connection once the controller is destroyed.
        downloadSubscription_ = connect(downloads, &ModelDownloadManager::stateChanged, this, [this, downloads] {
            isDownloading_ = downloads->isDownloading();
            downloadProgress_ = downloads->downloadProgress();
            downloadedBytes_ = downloads->receivedBytes();
            downloadTotalBytes_ = downloads->totalBytes();
            downloadBytesPerSecond_ = downloads->bytesPerSecond();
            emit changed();
        });
    }
    // The stored on/off flag is not read back: the feature starts off, and only the processing
    // choice below or a later probe turns it on.
    isEnabled_ = false;
    // The selection and the user-added models have to be loaded before the processing choice is
    // followed, because switching on starts a readiness check that reads both.
    selectedModel_ = Settings::instance().localLlmSelectedModel();
    customModels_ = Settings::instance().localLlmCustomModels();
    emit changed();
    services_.setModelSource(this);
    modeSubscription_ = services_.followProcessingChoice(this, [this] { followAiProcessingMode(); });
    // Applies the present choice once by hand, so that start-up does not depend on a later change
    // arriving.
    if (modeSubscription_) followAiProcessingMode();
}

// No value means that no choice is known, and the state is left alone. Acting only on a difference
// keeps a repeated notification from starting another readiness check or another engine disposal.
void LocalLlmController::followAiProcessingMode() {
    const std::optional<bool> on = services_.localProcessingChosen();
    if (!on) return;
    if (*on != isEnabled_) setEnabled(*on);
}

void LocalLlmController::onClose() {
    // Set before anything else, so that a metadata read still under way in enrichOf drops its
    // result and does not write the settings after closing.
    isClosed_ = true;
    invalidateDeviceTest();
    disconnect(downloadSubscription_);
    disconnect(modeSubscription_);
    services_.clearModelSource(this);
    fireAndForget(releaseHeldOf(QPointer(this)), QStringLiteral("[LocalLlmController] Releasing model access failed"));
}

// ---- switching and selecting

void LocalLlmController::setEnabled(bool enabled) {
    // There is no early return for an unchanged value: enabling twice runs the readiness check
    // twice.
    logger().i(QStringLiteral("[LocalLlmController] setEnabled(%1) (was %2)").arg(boolText(enabled), boolText(isEnabled_)));
    isEnabled_ = enabled;
    Settings::instance().setLocalLlmEnabled(enabled);
    statusMessage_.clear();
    if (enabled) {
        // Stored again on purpose. scoreModelsForDevice may have picked a model while the feature
        // was off, and in that case it kept the name in memory only.
        if (!selectedModel_.isEmpty()) Settings::instance().setLocalLlmSelectedModel(selectedModel_);
        emit changed();
        fireAndForget(checkReadyOf(QPointer(this)), QStringLiteral("[LocalLlmController] Readiness check failed"));
    } else {
        // The device test and the ready flag are reset before the announcement, so observers do
        // not see a ready model on a switched-off feature. The engine is then disposed without
        // waiting, and a failure there is only logged.
        invalidateDeviceTest();
        isModelReady_ = false;
        emit changed();
        fireAndForget(services_.disposeLocalEngine(), QStringLiteral("[LocalLlmController] Local engine dispose failed"),
                      FailureLogLevel::Warning);
    }
}

// Selecting the same name again keeps the device test and the held file access, but still clears
// the path and checks the file afresh.
void LocalLlmController::selectModel(const QString &name) {
    if (name != selectedModel_) {
        invalidateDeviceTest();
        fireAndForget(releaseHeldOf(QPointer(this)), QStringLiteral("[LocalLlmController] Releasing model access failed"));
    }
    // The name has to be in place before the check at the end starts, because checkReadyOf copies
    // it first and judges that copy.
    selectedModel_ = name;
    Settings::instance().setLocalLlmSelectedModel(name);
    statusMessage_.clear();
    // The old path belongs to the previous model, so it is dropped first; until the check
    // succeeds, assertReady cannot take it for the new one.
    setModelPath(std::nullopt, false);
    fireAndForget(checkReadyOf(QPointer(this)), QStringLiteral("[LocalLlmController] Readiness check failed"));
}

// A path of nullopt clears the stored one. The flag and the path are changed together here so that
// observers get both with one signal.
void LocalLlmController::setModelPath(const std::optional<QString> &path, bool ready) {
    Settings::instance().setLocalLlmModelPath(path);
    isModelReady_ = ready;
    // Always announced: a new path with an unchanged ready flag still has to reach the observers.
    emit changed();
}

// An empty stored string counts as no path, so callers need to test only for nullopt.
std::optional<QString> LocalLlmController::modelPath() const {
    std::optional<QString> path = Settings::instance().localLlmModelPath();
    if (path && path->isEmpty()) return std::nullopt;
    return path;
}

// selectedModel_ holds either a catalogue name or a "custom:" id, so a catalogue selection finds
// nothing here and gives nullopt.
std::optional<CustomModelEntry> LocalLlmController::selectedCustomModel() const {
    if (selectedModel_.isEmpty()) return std::nullopt;
    return customModelById(selectedModel_);
}

// Gives nullopt until scoring has filled modelFits_, and also for a selection that was not scored,
// such as a user-added model.
std::optional<ModelFit> LocalLlmController::selectedModelFit() const {
    if (selectedModel_.isEmpty()) return std::nullopt;
    for (const ModelFit &fit : modelFits_)
        if (fit.model.name == selectedModel_) return fit;
    return std::nullopt;
}

// Returns a copy, which stays usable across a wait even if the list is changed meanwhile.
std::optional<CustomModelEntry> LocalLlmController::customModelById(const QString &id) const {
    for (const CustomModelEntry &e : customModels_)
        if (e.id == id) return e;
    return std::nullopt;
}

void LocalLlmController::invalidateDeviceTest() {
    if (auto *test = services_.deviceTest()) test->invalidateForModelChange();
}

// ---- readiness

QString LocalLlmController::catalogFilePath(const CatalogEntry &entry) const {
    // Without a download manager there is no models directory, so the result is empty; callers
    // must treat that as "no path", not as a file name.
    auto *downloads = services_.downloads();
    if (!downloads) return QString();
    return downloads->getModelsDirectory() + QLatin1Char('/') + entry.filename();
}

ModelValidationResult LocalLlmController::validateCatalogModelFile(const CatalogEntry &entry, const QString &path) const {
    // Turns the empty path from catalogFilePath into a reason that can be logged, before the file
    // system is touched.
    if (path.isEmpty()) return ModelValidationResult::invalid(QStringLiteral("Model manager is not ready"));
    // The size passed is the pinned one or 90 % of the stated download size. For an unpinned entry
    // of 2 GiB that is 2147483648 * 0.9, rounded to 1932735283 bytes.
    return validateGgufFile(path, entry.expectedMinBytes());
}

QCoro::Task<void> LocalLlmController::checkModelReadyForSelection() { co_await checkReadyOf(QPointer(this)); }

// Works only through the guarded pointer, because the controller may be destroyed during a wait.
// Does nothing while the feature is off.
QCoro::Task<void> LocalLlmController::checkReadyOf(QPointer<LocalLlmController> self) {
    if (!self || !self->isEnabled_) co_return;
    // Copied now so that a selection changed during a wait can be noticed; results for an outdated
    // name must not be stored.
    const QString name = self->selectedModel_;
    const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(name);
    if (!entry) {
        const std::optional<CustomModelEntry> custom = self->customModelById(name);
        if (!custom) {
            logger().w(QStringLiteral("[LocalLlmController] Model not found in catalog or custom registry (%1 chars)").arg(name.size()));
            co_return;
        }
        try {
            // The local copy keeps the access object alive even if the controller goes away, since
            // the path may have to be released after that.
            std::shared_ptr<CustomModelAccess> access = self->collaborators_.access;
            QCoro::Task<std::optional<QString>> resolving = access->resolveAccess(*custom);
            const std::optional<QString> path = co_await std::move(resolving);
            // Failing to get at the file makes the model not ready; the warning is logged whether
            // or not the controller still exists.
            if (!path) {
                if (self) {
                    self->isModelReady_ = false;
                    emit self->changed();
                }
                logger().w(QStringLiteral("[LocalLlmController] Could not resolve custom model"));
                co_return;
            }
            const ModelValidationResult result = validateGgufFile(*path);
            // Access has been obtained by now but nobody holds it yet. If the controller is gone
            // or the user has chosen another model, it must be given back here or it would stay
            // open.
            if (!self || !self->selectionStillCurrent(name)) {
                QCoro::Task<void> releasing = access->releaseAccess(*path);
                co_await std::move(releasing);
                co_return;
            }
            if (result.isValid) {
                // The hold is recorded before the path is announced as ready, so that later code
                // has something to release. This step also gives up access held for a previous
                // model.
                QCoro::Task<void> holding = self->setResolvedCustomModelAccess(custom->id, *path);
                co_await std::move(holding);
                if (!self) co_return;
                self->setModelPath(*path, true);
                logger().i(QStringLiteral("[LocalLlmController] Custom model ready"));
            } else {
                // An invalid file is of no use, so its access is returned at once and not recorded
                // as held.
                QCoro::Task<void> releasing = access->releaseAccess(*path);
                co_await std::move(releasing);
                if (self) {
                    self->isModelReady_ = false;
                    emit self->changed();
                }
                logger().w(QStringLiteral("[LocalLlmController] Custom model file invalid (reason=%1)")
                               .arg(result.errorMessage.value_or(QStringLiteral("unknown"))));
            }
        } catch (const std::exception &e) {
            // Only the type of the exception is logged, not its text.
            logger().e(QStringLiteral("[LocalLlmController] Error resolving custom model (type=%1)").arg(LogError::typeNameOf(e)));
        }
        co_return;
    }
    try {
        // Catalogue files lie in the app's own models directory and need no held access, so
        // whatever a user-added model left behind is released first.
        QCoro::Task<void> releasing = self->releaseResolvedCustomModelAccess();
        co_await std::move(releasing);
        if (!self) co_return;
        const QString path = self->catalogFilePath(*entry);
        const ModelValidationResult result = self->validateCatalogModelFile(*entry, path);
        if (result.isValid) {
            // Releasing may have waited, so the selection is compared again before the path is
            // stored under it.
            if (!self->selectionStillCurrent(name)) co_return;
            self->setModelPath(path, true);
            logger().i(QStringLiteral("[LocalLlmController] Model ready: ") + name);
            co_return;
        }
        // The file may still be at the path stored earlier, outside the present models directory.
        // That path is tried only if it differs from the one that just failed, and it must pass
        // the same check.
        const std::optional<QString> stored = self->modelPath();
        if (stored && *stored != path) {
            const ModelValidationResult storedResult = self->validateCatalogModelFile(*entry, *stored);
            if (storedResult.isValid && self->selectionStillCurrent(name)) {
                // The stored path is already the right one, so only the flag is set.
                self->isModelReady_ = true;
                emit self->changed();
                logger().i(QStringLiteral("[LocalLlmController] Model ready at persisted path"));
                co_return;
            }
        }
        logger().w(QStringLiteral("[LocalLlmController] Model file not valid (reason=%1)")
                       .arg(result.errorMessage.value_or(QStringLiteral("unknown"))));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[LocalLlmController] Error checking model readiness (type=%1)").arg(LogError::typeNameOf(e)));
    }
}

// Looks at the file again only when it is not known to be ready; a model already marked ready is
// not checked anew.
QCoro::Task<void> LocalLlmController::recheckModelReady() {
    if (!isModelReady_ && !selectedModel_.isEmpty()) co_await checkReadyOf(QPointer(this));
}

// The order of the tests decides which reason the user sees: blocked hardware first, then the
// switch, then the model. The cheap answers are given before the file is checked again or the
// machine is probed.
QCoro::Task<LocalLlmReadiness> LocalLlmController::assertReady() {
    QPointer<LocalLlmController> self(this);
    // A machine that cannot run any model is not asked to download one.
    if (isHardwareBlocked()) co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::platformUnsupported);
    if (!isEnabled_) co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::disabled);
    // All three must hold: a selection, the ready flag and a non-empty stored path. It takes the
    // controller as an argument so that it can be used again after the wait.
    auto readyNow = [](LocalLlmController *c) { return !c->selectedModel_.isEmpty() && c->isModelReady_ && c->modelPath().has_value(); };
    if (readyNow(this)) co_return LocalLlmReadiness::ready();
    co_await recheckModelReady();
    // A controller destroyed during the wait has no state left to ask, so the answer is a plain
    // refusal.
    if (!self) co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::platformUnsupported);
    // Read again because the user may have switched the feature off while the file was being
    // checked.
    if (!self->isEnabled_) co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::disabled);
    if (readyNow(self)) co_return LocalLlmReadiness::ready();
    // Before a download is asked for, the machine is probed: one that can run no model is told so.
    if (!self->runtimeAvailable()) {
        QCoro::Task<bool> probing = self->ensureRuntimeProbed();
        co_await std::move(probing);
        if (!self || self->isHardwareBlocked()) co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::platformUnsupported);
    }
    // A user-added model cannot be downloaded, so it gets its own reason with its display name. A
    // catalogue model and an empty selection both end at notDownloaded.
    if (const auto custom = self->selectedCustomModel())
        co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::customModelAccessLost, custom->name);
    co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::notDownloaded);
}

// For callers that cannot go on without a model: the same answer as assertReady, delivered as an
// exception that carries the reason.
QCoro::Task<void> LocalLlmController::requireReady() {
    const LocalLlmReadiness readiness = co_await assertReady();
    if (!readiness.isReady) throw LocalLlmNotReadyException(readiness);
}

// ---- access to user-added files

QCoro::Task<void> LocalLlmController::setResolvedCustomModelAccess(QString id, QString path) {
    // Without this test, resolving the same file again would release the very path that is about
    // to be used. The arguments are taken by value because they are needed after a wait.
    if (heldCustomModelId_ == id && heldCustomModelPath_ == path) co_return;
    QPointer<LocalLlmController> self(this);
    QCoro::Task<void> releasing = releaseResolvedCustomModelAccess();
    co_await std::move(releasing);
    // The new hold can be recorded only if the controller outlived the release of the old one.
    if (!self) co_return;
    heldCustomModelId_ = id;
    heldCustomModelPath_ = path;
}

QCoro::Task<void> LocalLlmController::releaseResolvedCustomModelAccess() {
    // Cleared before the release is awaited, so a second caller finds nothing to release.
    const std::optional<QString> path = std::exchange(heldCustomModelPath_, std::nullopt);
    // Id and path are cleared together, so neither is left describing a file that is no longer
    // held.
    heldCustomModelId_.reset();
    if (!path) co_return;
    // Holds the access object itself, so the release can finish after the controller is gone.
    std::shared_ptr<CustomModelAccess> access = collaborators_.access;
    QCoro::Task<void> releasing = access->releaseAccess(*path);
    co_await std::move(releasing);
}

QCoro::Task<void> LocalLlmController::releaseHeldOf(QPointer<LocalLlmController> self) {
    if (!self) co_return;
    co_await self->releaseResolvedCustomModelAccess();
}

// ---- runtime probe

QCoro::Task<bool> LocalLlmController::ensureRuntimeProbed(std::shared_ptr<LocalAiAdmissionLease> heldLease) {
    return probe_.ensureProbed(std::move(heldLease));
}

// A working runtime is always required; a GPU is required too unless allowCpuOnlyLocalAi is set.
// With a runtime but no GPU, the result is therefore the value of that constant.
bool LocalLlmController::isEligible(bool runtime, bool hasGpu) const { return runtime && (allowCpuOnlyLocalAi || hasGpu); }

// Brings the switch in line with a probe result. An ineligible machine is switched off, an
// eligible one is switched on only if local processing is chosen, and in the remaining cases the
// switch stays as it is.
bool LocalLlmController::applyProbe(bool hasGpu, bool runtime) {
    const bool eligible = isEligible(runtime, hasGpu);
    if (!eligible && isEnabled_) {
        logger().i(QStringLiteral("[LocalLlmController] Native runtime is not eligible - disabling local AI (runtime=%1, gpu=%2)")
                       .arg(boolText(runtime), boolText(hasGpu)));
        isEnabled_ = false;
        Settings::instance().setLocalLlmEnabled(false);
        isModelReady_ = false;
    } else if (eligible && !isEnabled_) {
        // An unknown choice counts as "no", so a successful probe alone does not turn the feature
        // on.
        if (services_.localProcessingChosen().value_or(false)) setEnabled(true);
    }
    // Sent even if the switch did not move, because the probe result itself may matter to
    // observers.
    emit changed();
    return eligible;
}

bool LocalLlmController::acceleratorHoldsAModel() {
    LocalLlmSelector *selector = services_.selector();
    if (!selector) return true;  // nothing to rate the machine with: the probe's answer stands
    // Only entries that can be downloaded count: a machine whose memory suits nothing but archived
    // or unpinned models would have nothing to fetch.
    std::vector<LocalLlmModel> models;
    for (const CatalogEntry &e : LlmModelCatalog::desktopModels())
        if (e.isDownloadable()) models.push_back(e.model);
    if (selector->anyFits(models)) return true;
    logger().w(QStringLiteral("[LocalLlmController] No downloadable model fits this machine's memory - local AI stays off"));
    return false;
}

void LocalLlmController::maybeDisableIfBlocked() {
    // Blocked only on a definite "no GPU" answer; an unfinished or failed probe is not one.
    if (!isHardwareBlocked() || !isEnabled_) return;
    // Switching off would dispose the engine in the middle of a generation. Nothing is remembered
    // here, so the switch-off happens only when this method is called again after the burst.
    if (services_.isLocalGenerationBurstHeld()) {
        logger().i(QStringLiteral(
            "[LocalLlmController] Device is hardware-blocked (reason=LocalAiBlockReason.noGpu) but a local generation burst holds the engine - deferring disable"));
        return;
    }
    logger().i(QStringLiteral("[LocalLlmController] Device is hardware-blocked (reason=LocalAiBlockReason.noGpu) - disabling local AI"));
    setEnabled(false);
}

// ---- user-added models

QString LocalLlmController::uniqueCustomName(const QString &path) const {
    // Without a slash lastIndexOf gives -1, so the whole text is taken. "/models/Tiny.GGUF"
    // becomes "Tiny", since the ending is matched in either case.
    QString base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (base.endsWith(QStringLiteral(".gguf"), Qt::CaseInsensitive)) base.chop(5);
    auto taken = [this](const QString &name) {
        return std::any_of(customModels_.begin(), customModels_.end(), [&](const CustomModelEntry &e) { return e.name == name; });
    };
    if (!taken(base)) return base;
    // Counting starts at 2 because the plain name is the first: with "Tiny" and "Tiny (2)" taken,
    // the result is "Tiny (3)". The list is finite, so the loop ends.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (!taken(candidate)) return candidate;
    }
}

void LocalLlmController::persistCustomModels() { Settings::instance().setLocalLlmCustomModels(customModels_); }

// Registers a file where it lies, without copying it. Each check that fails sets a status and
// returns false before the list is touched; true means that the entry is stored, not that its
// metadata has been read.
QCoro::Task<bool> LocalLlmController::addCustomModel(QString path) {
    QPointer<LocalLlmController> self(this);
    const QFileInfo info(path);
    // Also turns away a directory, not just a missing path.
    if (!info.isFile()) {
        setStatus(QStringLiteral("File does not exist"));
        logger().w(QStringLiteral("[LocalLlmController] addCustomModel missing file"));
        co_return false;
    }
    // Duplicates are found by comparing absolute path text. Links are not resolved, so the same
    // file reached through a link counts as another one.
    const QString absolute = info.absoluteFilePath();
    if (std::any_of(customModels_.begin(), customModels_.end(), [&](const CustomModelEntry &e) { return e.absolutePath == absolute; })) {
        setStatus(QStringLiteral("This file is already in your custom models"));
        co_return false;
    }
    if (!services_.downloads()) {
        setStatus(QStringLiteral("Model manager is not ready"));
        co_return false;
    }
    const ModelValidationResult valid = validateGgufFile(absolute);
    if (!valid.isValid) {
        setStatus(QStringLiteral("File is not a valid GGUF: ") + valid.errorMessage.value_or(QStringLiteral("unknown")));
        co_return false;
    }
    std::shared_ptr<CustomModelAccess> access = collaborators_.access;
    QCoro::Task<std::optional<QString>> bookmarking = access->createBookmark(absolute);
    const std::optional<QString> bookmark = co_await std::move(bookmarking);
    if (!self) co_return false;
    // A missing bookmark is accepted where none is required; the entry is then stored without one.
    if (!bookmark && *collaborators_.requireBookmark) {
        setStatus(QStringLiteral("Could not retain access to this file. Try picking it again."));
        co_return false;
    }
    // The id is the time of adding in microseconds; two additions in one millisecond stay distinct.
    qint64 micros = Clock::instance().now().toMSecsSinceEpoch() * 1000;
    while (customModelById(QStringLiteral("custom:%1").arg(micros))) ++micros;
    CustomModelEntry entry;
    entry.id = QStringLiteral("custom:%1").arg(micros);
    // The name is chosen before the entry joins the list, otherwise it would collide with itself.
    entry.name = uniqueCustomName(absolute);
    entry.absolutePath = absolute;
    entry.bookmarkBase64 = bookmark;
    entry.fileSizeBytes = QFileInfo(absolute).size();
    entry.addedAt = isoMicros(micros);
    customModels_.append(entry);
    persistCustomModels();
    statusMessage_.clear();
    emit changed();
    logger().i(QStringLiteral("[LocalLlmController] Added custom model: ") + entry.id);
    // Started after the entry is in the list, because enrichOf looks it up by id and gives up if
    // it is not there. The user sees the model at once and its details follow.
    fireAndForget(enrichOf(self, entry.id), QStringLiteral("[LocalLlmController] Custom model metadata enrichment failed"),
                  FailureLogLevel::Warning);
    co_return true;
}

QCoro::Task<void> LocalLlmController::enrichOf(QPointer<LocalLlmController> self, QString id) {
    try {
        if (!self) co_return;
        const std::optional<CustomModelEntry> before = self->customModelById(id);
        if (!before) co_return;
        QCoro::Task<std::optional<GgufMetadata>> reading = self->collaborators_.runtime->readMetadata(before->absolutePath);
        const std::optional<GgufMetadata> metadata = co_await std::move(reading);
        // With neither a quantization nor a size label there is nothing to add, so the settings
        // are not written.
        if (!self || self->isClosed_ || !metadata || (!metadata->quantization && !metadata->sizeLabel)) co_return;
        // Searched again by id, since the list may have changed during the read. If the entry has
        // been removed, the loop ends without a match and nothing is stored.
        for (CustomModelEntry &e : self->customModels_) {
            if (e.id != id) continue;
            e = e.copyWith(metadata->quantization, metadata->sizeLabel);
            self->persistCustomModels();
            emit self->changed();
            logger().i(QStringLiteral("[LocalLlmController] Enriched custom model metadata quant=%1 size=%2")
                           .arg(metadata->quantization.value_or(QStringLiteral("null")), metadata->sizeLabel.value_or(QStringLiteral("null"))));
            co_return;
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalLlmController] Custom model metadata enrichment failed (type=%1)").arg(LogError::typeNameOf(e)));
    }
}

// Takes the model off the list but leaves the user's file on disk. An unknown id is ignored.
QCoro::Task<void> LocalLlmController::removeCustomModel(QString id) {
    QPointer<LocalLlmController> self(this);
    if (!customModelById(id)) co_return;
    // Remembers the state before any wait; it decides whether the engine may be using this model.
    const bool wasSelected = selectedModel_ == id;
    if (wasSelected && services_.isLocalAiSessionActive()) {
        setStatus(QStringLiteral("This model is being used by the current session. End the session before removing it."));
        co_return;
    }
    // The engine is disposed before the file access is released, so that it does not lose a file
    // it may still be reading.
    if (wasSelected) {
        QCoro::Task<void> disposing = services_.disposeLocalEngine();
        co_await std::move(disposing);
        if (!self) co_return;
    }
    if (heldCustomModelId_ == id) {
        QCoro::Task<void> releasing = releaseResolvedCustomModelAccess();
        co_await std::move(releasing);
        if (!self) co_return;
    }
    customModels_.erase(std::remove_if(customModels_.begin(), customModels_.end(), [&](const CustomModelEntry &e) { return e.id == id; }),
                        customModels_.end());
    persistCustomModels();
    // Tested again because the user may have selected another model during the waits, and that
    // choice must not be cleared.
    if (wasSelected && selectedModel_ == id) {
        selectedModel_.clear();
        Settings::instance().setLocalLlmSelectedModel(QString());
        setModelPath(std::nullopt, false);
    }
    // Clears any older message and, through setStatus, announces the shortened list.
    setStatus(QString());
    logger().i(QStringLiteral("[LocalLlmController] Removed custom model: ") + id);
}

// Takes a custom id or a catalogue name. A user-added model is only taken off the list, while for
// a catalogue model the downloaded file is removed.
QCoro::Task<void> LocalLlmController::deleteModel(QString nameOrId) {
    QPointer<LocalLlmController> self(this);
    if (customModelById(nameOrId)) {
        co_await removeCustomModel(nameOrId);
        co_return;
    }
    const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(nameOrId);
    if (!entry) {
        logger().w(QStringLiteral("[LocalLlmController] deleteModel: not in catalog (%1 chars)").arg(nameOrId.size()));
        co_return;
    }
    const QString name = nameOrId;
    const bool wasSelected = selectedModel_ == name;
    invalidateDeviceTest();
    if (wasSelected && services_.isLocalAiSessionActive()) {
        setStatus(QStringLiteral("This model is being used by the current session. End the session before deleting it."));
        logger().i(QStringLiteral("[LocalLlmController] deleteModel blocked; active local AI session is using model: ") + name);
        co_return;
    }
    try {
        if (wasSelected) {
            // The engine has to let go of the model before its file is removed below.
            QCoro::Task<void> disposing = services_.disposeLocalEngine();
            co_await std::move(disposing);
            if (!self) co_return;
        }
        const QString path = catalogFilePath(*entry);
        // A file that is already gone counts as deleted, so the bookkeeping below still runs. Only
        // a failed removal throws, and it ends in the status message.
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            if (!QFile::remove(path)) throw std::runtime_error("model file could not be removed");
            logger().i(QStringLiteral("[LocalLlmController] Deleted model file"));
        } else {
            logger().i(QStringLiteral("[LocalLlmController] deleteModel: file already gone"));
        }
        // Has to come before the search for a fallback, which would otherwise find the model that
        // was just deleted.
        downloadedModels_[name] = false;
        // An archived model is listed only while its file is there, so its row goes too. An active
        // one stays, as it can be downloaded again.
        if (entry->archived)
            modelFits_.erase(std::remove_if(modelFits_.begin(), modelFits_.end(), [&](const ModelFit &f) { return f.model.name == name; }),
                             modelFits_.end());
        statusMessage_.clear();
        emit changed();
        // If another model was selected, deleting this one needs no replacement.
        if (selectedModel_ != name) co_return;
        setModelPath(std::nullopt, false);
        std::optional<QString> fallback;
        // A name missing from the map counts as not downloaded.
        auto downloaded = [this](const QString &n) {
            const auto it = downloadedModels_.find(n);
            return it != downloadedModels_.end() && it->second;
        };
        if (recommendedFit_ && downloaded(recommendedFit_->model.name)) {
            fallback = recommendedFit_->model.name;
        } else {
            // Without a downloaded recommendation, the smallest downloaded model that fits is
            // taken. With sizes 4.1, 2.5 and 2.5 it is the first 2.5, because only a strictly
            // smaller size replaces the candidate.
            std::optional<CatalogEntry> smallest;
            for (const ModelFit &fit : modelFits_) {
                if (fit.fitLevel == FitLevel::tooTight || !downloaded(fit.model.name)) continue;
                const std::optional<CatalogEntry> candidate = LlmModelCatalog::findByName(fit.model.name);
                if (candidate && (!smallest || candidate->fileSizeGb < smallest->fileSizeGb)) smallest = candidate;
            }
            if (smallest) fallback = smallest->model.name;
        }
        if (!fallback) {
            // Nothing downloaded is left to switch to, so the selection is emptied in memory and
            // in the settings.
            selectedModel_.clear();
            Settings::instance().setLocalLlmSelectedModel(QString());
            emit changed();
        } else {
            // selectModel stores the choice and starts its readiness check; the toast tells the
            // user, who did not ask for the switch.
            selectModel(*fallback);
            LocalizationManager *l10n = LocalizationManager::current();
            ToastService::showInfo(l10n ? l10n->localizations().localAiSwitchedAfterDelete(*fallback)
                                        : QStringLiteral("Switched Local AI to ") + *fallback);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[LocalLlmController] deleteModel failed for %1 (type=%2)").arg(name, LogError::typeNameOf(e)));
        if (self) setStatus(QStringLiteral("Could not delete ") + name);
    }
}

// ---- catalogue downloads

QCoro::Task<void> LocalLlmController::scoreModelsForDevice() {
    QPointer<LocalLlmController> self(this);
    statusMessage_.clear();
    emit changed();
    try {
        auto *selector = services_.selector();
        if (!selector) throw std::runtime_error("no local model selector");
        // The services hand out a plain pointer, and the selector may be destroyed during the
        // waits below, so later use goes through this guard.
        QPointer<LocalLlmSelector> selectorGuard(selector);
        std::vector<LocalLlmModel> models;
        for (const CatalogEntry &e : LlmModelCatalog::desktopModels()) models.push_back(e.model);
        QCoro::Task<ModelSelectionResult> selecting = selector->selectBestModel(std::move(models));
        const ModelSelectionResult result = co_await std::move(selecting);
        if (!self) co_return;
        // Only a model the user can download is recommended (and so chosen for them).
        std::vector<ModelFit> downloadable;
        for (const ModelFit &fit : result.ranked)
            if (const auto e = LlmModelCatalog::findByName(fit.model.name); e && e->isDownloadable()) downloadable.push_back(fit);
        recommendedFit_ = LocalLlmScorer::bestFit(downloadable);
        // The loop below reads downloadedModels_, so the map has to be brought up to date first.
        QCoro::Task<void> refreshing = refreshDownloadedStatus();
        co_await std::move(refreshing);
        if (!self) co_return;
        std::vector<ModelFit> archived;
        for (const CatalogEntry &e : LlmModelCatalog::archivedEntries()) {
            const auto it = downloadedModels_.find(e.model.name);
            // Archived models are scored only if their file is present, so old downloads stay
            // visible without being offered to others.
            if (it == downloadedModels_.end() || !it->second || !selectorGuard) continue;
            QCoro::Task<ModelFit> scoring = selectorGuard->scoreModel(e.model);
            archived.push_back(co_await std::move(scoring));
            if (!self) co_return;
        }
        // Ranked models come first and archived ones after them. The list is built aside and
        // swapped in at the end, so observers keep the previous list during the waits.
        std::vector<ModelFit> fits = result.ranked;
        fits.insert(fits.end(), archived.begin(), archived.end());
        modelFits_ = std::move(fits);
        emit changed();
        // Picks a model only if none is selected; an existing choice is not overridden by a better
        // score.
        if (selectedModel_.isEmpty() && recommendedFit_) {
            selectedModel_ = recommendedFit_->model.name;
            emit changed();
            // While the feature is off the pick is neither stored nor checked; setEnabled does
            // both later.
            if (isEnabled_) {
                Settings::instance().setLocalLlmSelectedModel(selectedModel_);
                co_await checkReadyOf(self);
                if (!self) co_return;
            }
        }
        logger().i(QStringLiteral("[LocalLlmController] Scored %1 models (%2 archived). Recommended: %3")
                       .arg(modelFits_.size())
                       .arg(archived.size())
                       .arg(recommendedFit_ ? recommendedFit_->model.name : QStringLiteral("none")));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[LocalLlmController] Error scoring models (type=%1)").arg(LogError::typeNameOf(e)));
        if (self) setStatus(QStringLiteral("Could not detect hardware capabilities"));
    }
}

// ---- screens

void LocalLlmController::addCustomModelFile(const QString &pathOrUrl) {
    const QUrl url(pathOrUrl);
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
    fireAndForget(addCustomModel(path), QStringLiteral("[LocalLlmController] Adding a model failed"));
}

// Returns at once, before the removal is finished; the screen learns the result through the status
// message and changed().
void LocalLlmController::removeCustomModelById(const QString &id) {
    fireAndForget(removeCustomModel(id), QStringLiteral("[LocalLlmController] Removing a model failed"));
}

void LocalLlmController::deleteModelNamed(const QString &nameOrId) {
    fireAndForget(deleteModel(nameOrId), QStringLiteral("[LocalLlmController] Deleting a model failed"));
}

void LocalLlmController::startDownload() {
    fireAndForget(downloadSelectedModel(), QStringLiteral("[LocalLlmController] Download failed"));
}

// Scoring waits for the probe and is skipped on an ineligible machine, whose model list then stays
// as it was.
void LocalLlmController::probeAndScore() {
    QPointer<LocalLlmController> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<bool> probing = self->ensureRuntimeProbed();
            const bool eligible = co_await std::move(probing);
            if (!self || !eligible) co_return;
            co_await self->scoreModelsForDevice();
        },
        QStringLiteral("[LocalLlmController] Probe and scoring failed"), FailureLogLevel::Warning);
}

// A catalogue model's name is also its id, so whatever is not a user-added id is returned
// unchanged.
QString LocalLlmController::displayNameOf(const QString &id) const {
    if (const auto custom = customModelById(id)) return custom->name;
    return id;
}

QVariantMap LocalLlmController::downloadedModelsMap() const {
    QVariantMap map;
    // Holds only names whose state has been recorded; a missing name is not the same entry as one
    // stored as false.
    for (const auto &[name, downloaded] : downloadedModels_) map.insert(name, downloaded);
    return map;
}

QVariantList LocalLlmController::customModelsList() const {
    QVariantList list;
    for (const CustomModelEntry &e : customModels_) {
        QVariantMap m;
        m.insert(QStringLiteral("id"), e.id);
        m.insert(QStringLiteral("name"), e.name);
        m.insert(QStringLiteral("path"), e.absolutePath);
        m.insert(QStringLiteral("fileSizeBytes"), e.fileSizeBytes);
        // A detail not yet read from the file is passed on as empty text, so the screen always
        // finds the key.
        m.insert(QStringLiteral("quantization"), e.quantization.value_or(QString()));
        m.insert(QStringLiteral("sizeLabel"), e.sizeLabel.value_or(QString()));
        list.append(m);
    }
    return list;
}

QVariantList LocalLlmController::modelFitsList() const {
    QVariantList list;
    for (const ModelFit &f : modelFits_) {
        QVariantMap m;
        m.insert(QStringLiteral("name"), f.model.name);
        m.insert(QStringLiteral("provider"), f.model.provider);
        m.insert(QStringLiteral("parameterCount"), f.model.parameterCount);
        m.insert(QStringLiteral("quantization"), f.model.quantization);
        m.insert(QStringLiteral("fitLevel"), fitLevelLabel(f.fitLevel));
        // Given separately from the label, so that a screen need not compare display text.
        m.insert(QStringLiteral("tooTight"), f.fitLevel == FitLevel::tooTight);
        m.insert(QStringLiteral("memoryRequiredGb"), f.memoryRequiredGb);
        m.insert(QStringLiteral("estimatedTps"), f.estimatedTps);
        // A fit carries no download size and no archived mark, so both are looked up by name; a
        // model that is not in the catalogue shows 0.0 and false.
        const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(f.model.name);
        m.insert(QStringLiteral("fileSizeGb"), entry ? entry->fileSizeGb : 0.0);
        m.insert(QStringLiteral("archived"), entry && entry->archived);
        list.append(m);
    }
    return list;
}

// Created on the first call and shared by all callers; the reference stays valid until the
// program's static objects are destroyed.
local_ai::AppLocalAi &local_ai::appLocalAi() {
    static AppLocalAi named;
    return named;
}
