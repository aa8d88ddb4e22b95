#include "features/local_ai/local_ai_device_test_service.h"

#include <QDir>
#include <stdexcept>
#include <QFile>
#include <QStandardPaths>

#include <QFileInfo>

#include <filesystem>

#include <unistd.h>

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/local_ai/local_llm_catalog.h"
#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"
#include "runtime/logger.h"

namespace {

using Status = LocalAiDeviceTestStatus;
using namespace std::chrono_literals;

bool isActiveStatus(Status status) {
    switch (status) {
    case Status::running:
    case Status::checking:
    case Status::loadingModel:
    case Status::processingSample:
    case Status::generating:
    case Status::cleaningUp: return true;
    default: return false;
    }
}

Status statusForPhase(LocalAiProgressPhase phase) {
    switch (phase) {
    case LocalAiProgressPhase::modelLoad: return Status::loadingModel;
    case LocalAiProgressPhase::decode: return Status::generating;
    case LocalAiProgressPhase::terminal: return Status::cleaningUp;
    default: return Status::processingSample;
    }
}

// The run's end as the native outcome, the verdict and the answer decide it.
Status finalStatus(const LocalAiDeviceTestExecution &execution, bool timedOut, bool cancelled, std::optional<bool> responseValid) {
    Status status = execution.status;
    if (timedOut) status = Status::timedOut;
    else if (cancelled) status = Status::cancelled;
    else if (status == Status::completed) {
        switch (execution.usage.evaluateCompletedWorkload()) {
        case LocalAiDeviceTestWorkloadVerdict::completed: status = Status::completed; break;
        case LocalAiDeviceTestWorkloadVerdict::insufficientCapacity: status = Status::insufficientCapacity; break;
        default: status = Status::workloadIncomplete; break;
        }
        if (status == Status::completed && responseValid != true) status = Status::invalidOutput;
    }
    if (!execution.runtimeClean) status = Status::restartRequired;
    if (status == Status::running) status = Status::unavailable;
    return status;
}

}  // namespace

LocalAiDeviceTestService::LocalAiDeviceTestService(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (!env_.machine || !env_.activity || !env_.runner)
        throw std::invalid_argument("The local AI device test needs its machine, activity and runner");
}

LocalAiDeviceTestService::~LocalAiDeviceTestService() = default;

QString LocalAiDeviceTestService::cacheFilePath() const {
    const QString directory =
        env_.cacheDirectory.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) : env_.cacheDirectory;
    return directory + QStringLiteral("/local_ai_device_test.json");
}

bool LocalAiDeviceTestService::isRunning() const {
    return active_ || isStopping_ || isActiveStatus(status_) || env_.runner->nativeRunning();
}

bool LocalAiDeviceTestService::platformEligible() const {
    return env_.machine->platformSupported() && env_.machine->foreground();
}

bool LocalAiDeviceTestService::resourceEligible() const {
    const Activity &a = *env_.activity;
    return a.localAiReady() && !a.sessionOwnsEngines() && !a.sessionResumingOrStopping() && !a.importRunning() && a.finalizeJobs() <= 0;
}

void LocalAiDeviceTestService::setStatus(Status status) {
    status_ = status;
    emit changed();
}

void LocalAiDeviceTestService::stopTimers() {
    if (limitTimer_) {
        limitTimer_->stop();
        limitTimer_->deleteLater();
        limitTimer_ = nullptr;
    }
    if (ticker_) {
        ticker_->stop();
        ticker_->deleteLater();
        ticker_ = nullptr;
    }
}

// ---- start

QCoro::Task<void> LocalAiDeviceTestService::start() {
    if (active_ || env_.runner->nativeRunning()) co_return;
    active_ = true;
    const int64_t run = ++runGeneration_;
    cancelRequested_ = false;
    timedOut_ = false;
    isStopping_ = false;
    phase_.reset();
    lastRecord_.reset();
    status_ = Status::checking;

    runStartedMs_ = Clock::instance().monotonicMs();
    runStoppedMs_.reset();
    decodeStartedMs_.reset();
    decodeStoppedMs_.reset();
    decodeMeasured_ = false;
    firstDecodeCount_ = lastDecodeCount_ = 0;
    elapsedMs_ = 0;
    stopTimers();
    ticker_ = Clock::instance().createTimer(this);
    connect(ticker_, &ClockTimer::timeout, this, [this, run] {
        if (!isCurrent(run) || !runStartedMs_) return;
        elapsedMs_ = Clock::instance().monotonicMs() - *runStartedMs_;
        emit changed();
    });
    ticker_->start(1s);
    emit changed();

    QPointer<LocalAiDeviceTestService> self(this);
    try {
        co_await runOf(self, run);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] start failed"), LogError(e));
        if (self && self->isCurrent(run)) self->setStatus(Status::unavailable);
    } catch (...) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] start failed"));
        if (self && self->isCurrent(run)) self->setStatus(Status::unavailable);
    }
    if (self) self->finishRun(run);
}

void LocalAiDeviceTestService::finishRun(int64_t run) {
    if (!isCurrent(run) || run == 0) return;
    active_ = false;
    isStopping_ = false;
    phase_.reset();
    stopTimers();
    emit changed();
}

QCoro::Task<void> LocalAiDeviceTestService::runOf(QPointer<LocalAiDeviceTestService> self, int64_t run) {
    const auto current = [&self, run] { return self && self->isCurrent(run); };
    const auto stoppedStatus = [&self] { return self->timedOut_ ? Status::timedOut : Status::cancelled; };

    if (self->restore_.isValid() && !self->restore_.isReady()) {
        SharedTask<void> restoring = self->restore_;
        co_await restoring.get();
        if (!current()) co_return;
    }
    if (self->cancelRequested_) {
        QCoro::Task<std::optional<LocalAiDeviceTestFingerprint>> fingerprinting = currentFingerprintOf(self);
        const auto fingerprint = co_await std::move(fingerprinting);
        if (!current()) co_return;
        co_await publishAttempt(self, run, stoppedStatus(), fingerprint, false, std::nullopt, std::nullopt, std::nullopt);
        co_return;
    }
    if (!self->platformEligible()) {
        co_await publishAttempt(self, run, Status::unavailable, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
        co_return;
    }
    if (!self->resourceEligible()) {
        co_await publishAttempt(self, run, Status::busy, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
        co_return;
    }

    QCoro::Task<std::optional<LocalAiDeviceTestFingerprint>> fingerprinting = currentFingerprintOf(self);
    const std::optional<LocalAiDeviceTestFingerprint> fingerprint = co_await std::move(fingerprinting);
    if (!current()) co_return;
    if (self->cancelRequested_) {
        co_await publishAttempt(self, run, stoppedStatus(), fingerprint, false, std::nullopt, std::nullopt, std::nullopt);
        co_return;
    }
    if (!self->resourceEligible()) {
        co_await publishAttempt(self, run, Status::busy, fingerprint, false, std::nullopt, std::nullopt, std::nullopt);
        co_return;
    }
    if (!fingerprint) {
        co_await publishAttempt(self, run, Status::unavailable, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
        co_return;
    }

    // The pending record stays on disk while the native run works: a crash leaves it for the next start.
    const QDateTime startedAt = Clock::instance().now().toUTC();
    LocalAiDeviceTestRecord pending;
    pending.fingerprint = *fingerprint;
    pending.status = Status::running;
    pending.startedAt = startedAt;
    bool pendingWritten = true;
    try {
        QCoro::Task<bool> writing = self->writeCache(pending, run);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] pending cache write failed"), LogError(e));
        pendingWritten = false;
    }
    if (!current()) co_return;
    if (!pendingWritten) {
        co_await publishAttempt(self, run, Status::unavailable, fingerprint, true, std::nullopt, startedAt, std::nullopt);
        co_return;
    }
    if (self->cancelRequested_ || !self->resourceEligible()) {
        const Status status = self->cancelRequested_ ? stoppedStatus() : Status::busy;
        co_await publishAttempt(self, run, status, fingerprint, true, std::nullopt, startedAt, std::nullopt);
        co_return;
    }

    self->limitTimer_ = Clock::instance().createTimer(self.data());
    self->limitTimer_->setSingleShot(true);
    connect(self->limitTimer_, &ClockTimer::timeout, self.data(), [weak = QPointer(self.data()), run] {
        if (!weak || !weak->isCurrent(run)) return;
        fireAndForget(weak->cancel(true), QStringLiteral("[LocalAiDeviceTest] time-out cancel failed"), FailureLogLevel::Warning);
    });
    self->limitTimer_->start(std::chrono::duration_cast<Clock::Duration>(kRunLimit));

    LocalAiDeviceTestPrepare prepare = [weak = QPointer(self.data()), run](LocalAiTokenCounter countTokens) {
        return LocalAiDeviceTestWorkload::prepare(std::move(countTokens),
                                                  [weak, run] { return weak && weak->isCurrent(run) && !weak->cancelRequested_; });
    };
    LocalAiProgressCallback progress = [weak = QPointer(self.data()), run](const LocalAiProgressEvent &event) {
        if (weak) weak->onProgress(run, event);
    };
    LocalAiDeviceTestExecution execution;
    try {
        QCoro::Task<LocalAiDeviceTestExecution> native =
            self->env_.runner->runNative(std::move(prepare), LocalAiDeviceTestWorkload::kMaxOutputTokens, std::move(progress));
        execution = co_await std::move(native);
    } catch (const LLMException &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] native run failed"), LogError(e));
        execution = LocalAiDeviceTestExecution{};
        execution.status = e.code() == QLatin1String("local_generation_cancelled") ? Status::cancelled : Status::unavailable;
    } catch (const LocalAiStateError &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] native run failed"), LogError(e));
        execution = LocalAiDeviceTestExecution{};
        execution.status = Status::workloadIncomplete;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] native run failed"), LogError(e));
        execution = LocalAiDeviceTestExecution{};
        execution.status = Status::unavailable;
    }
    if (!current()) co_return;

    if (self->limitTimer_) self->limitTimer_->stop();
    const qint64 now = Clock::instance().monotonicMs();
    self->runStoppedMs_ = now;
    if (self->decodeStartedMs_ && !self->decodeStoppedMs_) self->decodeStoppedMs_ = now;

    std::optional<bool> responseValid;
    if (execution.summary) responseValid = validateDeviceTestSummaryJson(*execution.summary);
    else if (execution.status == Status::completed) responseValid = false;
    const Status status = finalStatus(execution, self->timedOut_, self->cancelRequested_, responseValid);
    co_await publishAttempt(self, run, status, fingerprint, true, responseValid, startedAt, execution.usage);
}

void LocalAiDeviceTestService::onProgress(int64_t run, const LocalAiProgressEvent &event) {
    if (!isCurrent(run) || run == 0) return;
    const qint64 now = Clock::instance().monotonicMs();
    if (event.phase == LocalAiProgressPhase::decode) {
        if (!decodeStartedMs_) {
            decodeStartedMs_ = now;
            firstDecodeCount_ = event.completed;
        }
        lastDecodeCount_ = event.completed;
    } else if (event.phase == LocalAiProgressPhase::terminal) {
        if (!decodeStartedMs_) return;
        decodeStoppedMs_ = now;
        decodeMeasured_ = true;
    }
    phase_ = event.phase;
    // A settling cancellation keeps showing that it stops.
    if (!isStopping_) status_ = statusForPhase(event.phase);
    emit changed();
}

// ---- publishing and the cache file

QCoro::Task<void> LocalAiDeviceTestService::publishAttempt(QPointer<LocalAiDeviceTestService> self, int64_t run, Status status,
                                                           std::optional<LocalAiDeviceTestFingerprint> fingerprint, bool persist,
                                                           std::optional<bool> responseValid, std::optional<QDateTime> startedAt,
                                                           std::optional<LocalAiDeviceTestUsage> usage) {
    if (!self || !self->isCurrent(run)) co_return;
    self->setStatus(status);
    if (!persist || !fingerprint) co_return;
    const QDateTime now = Clock::instance().now().toUTC();
    LocalAiDeviceTestRecord record;
    record.fingerprint = *fingerprint;
    record.status = status;
    record.startedAt = startedAt.value_or(now);
    record.finishedAt = now;
    if (self->runStartedMs_) {
        const qint64 elapsed = self->runStoppedMs_.value_or(Clock::instance().monotonicMs()) - *self->runStartedMs_;
        record.workMs = elapsed;
        record.totalMs = elapsed;
    }
    if (self->decodeMeasured_ && self->decodeStartedMs_ && self->decodeStoppedMs_) {
        record.decodeMs = *self->decodeStoppedMs_ - *self->decodeStartedMs_;
        record.measuredDecodeTokens = self->lastDecodeCount_ - self->firstDecodeCount_;
    }
    if (usage) {
        if (usage->promptTokens >= 0 && usage->generatedTokens >= 0) {
            record.promptTokens = usage->promptTokens;
            record.generatedTokens = usage->generatedTokens;
            record.totalTokens = usage->promptTokens + usage->generatedTokens;
        }
        record.effectiveMaxTokens = usage->effectiveMaxTokens;
    }
    record.responseValid = responseValid;
    try {
        QCoro::Task<bool> writing = self->writeCache(record, run);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] terminal cache write failed"), LogError(e));
        if (status == Status::completed) {
            if (self && self->isCurrent(run)) self->setStatus(Status::unavailable);
            co_return;
        }
    }
    if (!self || !self->isCurrent(run)) co_return;
    self->lastRecord_ = record;
    emit self->changed();
}

QCoro::Task<bool> LocalAiDeviceTestService::writeCache(LocalAiDeviceTestRecord record, int64_t run) {
    const int64_t sequence = ++writeSequence_;
    SharedTask<bool> previous = writeChain_;
    SharedTask<bool> mine(writeInTurn(QPointer(this), previous, std::move(record), run, sequence));
    writeChain_ = mine;
    co_return co_await mine.get();
}

QCoro::Task<bool> LocalAiDeviceTestService::writeInTurn(QPointer<LocalAiDeviceTestService> self, SharedTask<bool> previous,
                                                        LocalAiDeviceTestRecord record, int64_t run, int64_t sequence) {
    if (previous.isValid()) {
        try {
            co_await previous.get();
        } catch (...) {
            // a failed write does not stop later ones
        }
    }
    if (!self) co_return false;
    if (record.status == Status::running && self->writeSequence_ > sequence) co_return false;
    if (!self->isCurrent(run)) co_return false;

    const QString path = self->cacheFilePath();
    const QString temporary = path + QStringLiteral(".tmp.") + QString::number(sequence);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) throw std::runtime_error("cache directory cannot be created");
    const QByteArray bytes = QByteArray::fromStdString(record.toJson());
    {
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cache file cannot be opened");
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        const int descriptor = file.handle();
        const bool synced = written && descriptor >= 0 && ::fsync(descriptor) == 0;
        file.close();
        if (!synced) {
            QFile::remove(temporary);
            throw std::runtime_error("cache file cannot be written");
        }
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(temporary.toStdString()), std::filesystem::path(path.toStdString()), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(temporary.toStdString()), ignored);
        throw std::system_error(error);
    }
    co_return true;
}

std::optional<LocalAiDeviceTestRecord> LocalAiDeviceTestService::readCache() const {
    QFile file(cacheFilePath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The file is a few hundred bytes; anything far larger is not ours.
    constexpr qint64 kMaxBytes = 64 * 1024;
    if (file.size() > kMaxBytes) return std::nullopt;
    return LocalAiDeviceTestRecord::tryParse(file.read(kMaxBytes));
}

QCoro::Task<std::optional<LocalAiDeviceTestFingerprint>> LocalAiDeviceTestService::currentFingerprintOf(
    QPointer<LocalAiDeviceTestService> self) {
    if (!self) co_return std::nullopt;
    const std::optional<QString> selected = self->env_.activity->selectedModel();
    if (!selected || selected->isEmpty()) co_return std::nullopt;
    const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(*selected);
    if (!entry || entry->sha256.isEmpty()) co_return std::nullopt;
    PackageInfo info;
    {
        QCoro::Task<PackageInfo> reading = self->env_.machine->packageInfo();
        info = co_await std::move(reading);
        if (!self) co_return std::nullopt;
    }
    LocalAiDeviceTestFingerprint fingerprint;
    fingerprint.modelSha256 = entry->sha256;
    fingerprint.modelName = entry->model.name;
    fingerprint.appVersion = info.version;
    fingerprint.buildNumber = info.buildNumber;
    fingerprint.osVersion = self->env_.machine->osVersion();
    co_return fingerprint;
}

// ---- cancel, model change, restore

QCoro::Task<void> LocalAiDeviceTestService::cancel(bool timedOut) {
    if (!active_) co_return;
    cancelRequested_ = true;
    if (timedOut) timedOut_ = true;
    isStopping_ = true;
    status_ = timedOut ? Status::timedOut : Status::stopping;
    if (limitTimer_) limitTimer_->stop();
    emit changed();
    if (env_.runner->nativeRunning()) {
        QCoro::Task<void> cancelling = env_.runner->cancelNative();
        co_await std::move(cancelling);
    }
}

void LocalAiDeviceTestService::invalidateForModelChange() {
    ++runGeneration_;
    ++modelChangeGeneration_;
    cancelRequested_ = true;
    stopTimers();
    phase_.reset();
    active_ = false;
    if (lastRecord_) lastRecord_->status = Status::staleConfiguration;
    if (env_.runner->nativeRunning()) {
        isStopping_ = true;
        status_ = Status::stopping;
        emit changed();
        fireAndForget(settleModelChangeInvalidation(QPointer(this), runGeneration_),
                      QStringLiteral("[LocalAiDeviceTest] model-change cancel failed"), FailureLogLevel::Warning);
        return;
    }
    isStopping_ = false;
    status_ = Status::staleConfiguration;
    emit changed();
}

QCoro::Task<void> LocalAiDeviceTestService::settleModelChangeInvalidation(QPointer<LocalAiDeviceTestService> self, int64_t generation) {
    try {
        QCoro::Task<void> cancelling = self->env_.runner->cancelNative();
        co_await std::move(cancelling);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] model-change cancel failed"), LogError(e));
    }
    if (!self || self->runGeneration_ != generation) co_return;
    self->isStopping_ = false;
    self->setStatus(Status::staleConfiguration);
}

QCoro::Task<void> LocalAiDeviceTestService::restore() {
    if (!restore_.isValid()) restore_ = SharedTask<void>(restoreOf(QPointer(this)));
    SharedTask<void> restoring = restore_;
    co_await restoring.get();
}

QCoro::Task<void> LocalAiDeviceTestService::restoreOf(QPointer<LocalAiDeviceTestService> self) {
    try {
        const std::optional<LocalAiDeviceTestRecord> record = self->readCache();
        if (self->active_ || self->modelChangeGeneration_ >= 1) co_return;
        if (!record) {
            self->lastRecord_.reset();
            self->setStatus(Status::notTested);
            co_return;
        }
        if (record->status == Status::running) {
            const LocalAiDeviceTestRecord interrupted = record->asInterrupted(Clock::instance().now());
            self->lastRecord_ = interrupted;
            self->setStatus(Status::interrupted);
            try {
                QCoro::Task<bool> writing = self->writeCache(interrupted, 0);
                co_await std::move(writing);
            } catch (const std::exception &) {
                logger().w(QStringLiteral("[LocalAiDeviceTest] interrupted cache write failed status=") +
                           localAiDeviceTestStatusName(Status::interrupted));
            }
            co_return;
        }
        QCoro::Task<std::optional<LocalAiDeviceTestFingerprint>> fingerprinting = currentFingerprintOf(self);
        const std::optional<LocalAiDeviceTestFingerprint> current = co_await std::move(fingerprinting);
        if (!self || self->active_ || self->modelChangeGeneration_ != 0) co_return;
        const Status status = current && current->matches(record->fingerprint) ? record->status : Status::staleConfiguration;
        self->lastRecord_ = record;
        self->setStatus(status);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalAiDeviceTest] cached result could not be restored"), LogError(e));
    }
}
