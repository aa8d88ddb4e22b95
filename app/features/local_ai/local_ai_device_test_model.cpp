#include "features/local_ai/local_ai_device_test_model.h"

#include <QLocale>

#include <cmath>
#include <stdexcept>

#include "features/local_ai/local_llm_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "core/config/platform_init.h"

namespace {

using Status = LocalAiDeviceTestStatus;

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

int64_t roundedSeconds(int64_t ms) { return int64_t(std::llround(double(ms) / 1000.0)); }

// "Dec 18, 2026" in the app's locale (the year, abbreviated month and day).
QString mediumDate(const QDateTime &when, const QString &localeName) {
    const QLocale locale(localeName);
    const QDate date = when.toLocalTime().date();
    const QString pattern = locale.language() == QLocale::English && locale.territory() != QLocale::UnitedKingdom
                                ? QStringLiteral("MMM d, yyyy")
                                : QStringLiteral("d MMM yyyy");
    return locale.toString(date, pattern);
}

}  // namespace

LocalAiDeviceTestModel::LocalAiDeviceTestModel(QObject *parent) : LocalAiDeviceTestModel(appSources(), parent) {}

LocalAiDeviceTestModel::LocalAiDeviceTestModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("LocalAiDeviceTestModel needs its sources");
    service_ = sources_->service();
    controller_ = sources_->controller();
    if (service_) {
        connect(service_.data(), &LocalAiDeviceTestService::changed, this, &LocalAiDeviceTestModel::changed);
        fireAndForget(service_->restore(), QStringLiteral("[LocalAiDeviceTest] cached result could not be restored"),
                      FailureLogLevel::Warning);
    }
    if (controller_) connect(controller_.data(), &LocalLlmController::changed, this, &LocalAiDeviceTestModel::changed);
}

LocalAiDeviceTestModel::~LocalAiDeviceTestModel() {
    if (service_ && service_->isRunning())
        fireAndForget(service_->cancel(), QStringLiteral("[LocalAiDeviceTest] cancel on leaving failed"), FailureLogLevel::Warning);
}

bool LocalAiDeviceTestModel::isActivePhase(Status status) {
    switch (status) {
    case Status::running:
    case Status::checking:
    case Status::loadingModel:
    case Status::processingSample:
    case Status::generating:
    case Status::cleaningUp:
    case Status::stopping: return true;
    default: return false;
    }
}

bool LocalAiDeviceTestModel::isTerminalOutcome(Status status) { return status != Status::notTested && !isActivePhase(status); }

QString LocalAiDeviceTestModel::phaseLabel(Status status, bool stopping) {
    const AppLocalizations t = texts();
    if (stopping) return t.localAiDeviceTestPhaseStopping();
    switch (status) {
    case Status::checking: return t.localAiDeviceTestPhaseChecking();
    case Status::loadingModel: return t.localAiDeviceTestPhaseLoadingModel();
    case Status::processingSample: return t.localAiDeviceTestPhaseProcessingSample();
    case Status::generating: return t.localAiDeviceTestPhaseGenerating();
    case Status::cleaningUp: return t.localAiDeviceTestPhaseCleaningUp();
    default: return t.localAiDeviceTestPhaseTesting();
    }
}

QString LocalAiDeviceTestModel::resultLabel(Status status, const std::optional<LocalAiDeviceTestRecord> &record,
                                            const QString &localeName) {
    const AppLocalizations t = texts();
    const std::optional<int64_t> ms = record ? (record->totalMs ? record->totalMs : record->workMs) : std::nullopt;
    const int64_t seconds = ms ? roundedSeconds(*ms) : 600;
    switch (status) {
    case Status::completed: {
        QString text = t.localAiDeviceTestWorkloadCompleted();
        if (record && record->finishedAt) text += QStringLiteral(" · ") + mediumDate(*record->finishedAt, localeName);
        return text;
    }
    case Status::busy: return t.localAiDeviceTestBusy();
    case Status::cancelled: return t.localAiDeviceTestCancelled();
    case Status::timedOut: return t.localAiDeviceTestTimedOut(QString::number(seconds), QString());
    case Status::interrupted: return t.localAiDeviceTestInterrupted();
    case Status::invalidOutput: return t.localAiDeviceTestInvalidOutput(QString());
    case Status::workloadIncomplete: return t.localAiDeviceTestWorkloadIncomplete(QString());
    case Status::insufficientCapacity: return t.localAiDeviceTestInsufficientCapacity(QString());
    case Status::restartRequired: return t.localAiDeviceTestRestartRequired();
    case Status::unavailable: return t.localAiDeviceTestUnavailable();
    case Status::staleConfiguration: return t.localAiDeviceTestStaleConfiguration();
    default: return QString();
    }
}

QString LocalAiDeviceTestModel::resultTextFor(Status status, const std::optional<LocalAiDeviceTestRecord> &lastRecord,
                                              const QString &localeName) {
    if (status == Status::staleConfiguration) return QString();
    if (isTerminalOutcome(status)) return resultLabel(status, lastRecord, localeName);
    if (lastRecord && !isActivePhase(status)) return resultLabel(lastRecord->status, lastRecord, localeName);
    return QString();
}

QString LocalAiDeviceTestModel::duration(int64_t ms) {
    const int64_t s = roundedSeconds(ms);
    if (s < 60) return QString::number(s) + QStringLiteral(" s");
    return texts().settingsAutoPauseOnInactivityMinutesValue(s / 60) + u' ' + QString::number(s % 60) + QStringLiteral(" s");
}

QString LocalAiDeviceTestModel::counts(const LocalAiDeviceTestRecord &record) {
    if (!record.promptTokens || !record.generatedTokens) return QString();
    return texts().localAiDeviceTestTokenCounts(*record.promptTokens, *record.generatedTokens).trimmed();
}

bool LocalAiDeviceTestModel::shown() const {
    return sources_->platformSupported() && service_ && controller_ && controller_->isEnabled() &&
           controller_->isModelReady();
}

bool LocalAiDeviceTestModel::running() const {
    return service_ && (service_->isStopping() || isActivePhase(service_->status()));
}

bool LocalAiDeviceTestModel::showCancel() const { return running() && !service_->isStopping(); }

QString LocalAiDeviceTestModel::phaseText() const {
    if (!running()) return QString();
    return phaseLabel(service_->status(), service_->isStopping());
}

std::optional<LocalAiDeviceTestRecord> LocalAiDeviceTestModel::shownRecord() const {
    if (!service_ || running() || service_->status() == Status::staleConfiguration) return std::nullopt;
    return service_->lastRecord();
}

QString LocalAiDeviceTestModel::resultText() const {
    if (!service_) return QString();
    return resultTextFor(service_->status(), service_->lastRecord(), sources_->localeName());
}

QString LocalAiDeviceTestModel::noteText() const {
    const auto record = shownRecord();
    if (!record || record->responseValid != false || service_->status() == Status::invalidOutput) return QString();
    const AppLocalizations t = texts();
    if (record->generatedTokens && record->effectiveMaxTokens && *record->generatedTokens == *record->effectiveMaxTokens)
        return t.localAiDeviceTestOutputLimit();
    return t.localAiDeviceTestOutputInvalid();
}

QString LocalAiDeviceTestModel::runningDurationText() const {
    if (!running()) return QString();
    return texts().duration() + QStringLiteral(": ") + duration(service_->elapsedMs());
}

QString LocalAiDeviceTestModel::durationText() const {
    const auto record = shownRecord();
    if (!record) return QString();
    const std::optional<int64_t> elapsed = record->totalMs ? record->totalMs : record->workMs;
    if (!elapsed) return QString();
    return texts().duration() + QStringLiteral(": ") + duration(*elapsed);
}

QString LocalAiDeviceTestModel::speedText() const {
    const auto record = shownRecord();
    if (!record || !record->decodeMs || !record->measuredDecodeTokens || *record->decodeMs <= 0 || *record->measuredDecodeTokens <= 0)
        return QString();
    const double rate = double(*record->measuredDecodeTokens) * 1000.0 / double(*record->decodeMs);
    const QLocale locale(sources_->localeName());
    return texts().localAiDeviceTestDecodeRate(locale.toString(rate, 'f', 1));
}

QString LocalAiDeviceTestModel::countsText() const {
    const auto record = shownRecord();
    return record ? counts(*record) : QString();
}

void LocalAiDeviceTestModel::start() {
    if (service_) fireAndForget(service_->start(), QStringLiteral("[LocalAiDeviceTest] start failed"), FailureLogLevel::Warning);
}

void LocalAiDeviceTestModel::cancel() {
    if (service_) fireAndForget(service_->cancel(), QStringLiteral("[LocalAiDeviceTest] cancel failed"), FailureLogLevel::Warning);
}
