/*
 * Checks whether the selected Nemotron model is complete, starts a download when it is not, and
 * books the outcome. Inputs about account, provider, session, network and life cycle either cancel
 * the own transfer or lead to evaluate(), whose callers share one run of evaluateOnce(). That run
 * ends by storing settle() in own_, and transferRunning() reports whether that task is still open.
 * Because state can change during an await, two generation counters let a suspended run notice
 * that its starting point is outdated. The inputs do nothing before start(), and dispose() is
 * final.
 */
#include "features/speech/models/nemotron_model_repair_service.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kTag = QStringLiteral("[NemotronModelRepair] ");

// Waits only for the end of a task: an invalid one counts as finished and a failure is swallowed,
// since the callers care about order and not about the outcome.
QCoro::Task<void> awaitQuietly(SharedTask<void> task) {
    if (!task.isValid()) co_return;
    try {
        co_await task.get();
    } catch (...) {
    }
}

}  // namespace

NemotronModelRepairService::NemotronModelRepairService(DesktopSpeechDownloadControllers controllers,
                                                       DesktopSpeechDownloads *downloads,
                                                       std::unique_ptr<Surroundings> surroundings, QObject *parent)
    : QObject(parent), controllers_(std::move(controllers)), downloads_(downloads), env_(std::move(surroundings)) {
    if (!env_) throw std::invalid_argument("NemotronModelRepairService needs its surroundings");
}

// Does not wait for anything. Coroutines such as settle() and checkNetwork() hold a QPointer to
// the service and leave after their await once it is null.
NemotronModelRepairService::~NemotronModelRepairService() {
    disposed_ = true;
    for (const auto &c : subscriptions_) disconnect(c);
}

void NemotronModelRepairService::onInit() { start(); }

void NemotronModelRepairService::onClose() {
    fireAndForget(dispose(), kTag + QStringLiteral("Dispose failed"), FailureLogLevel::Warning);
}

void NemotronModelRepairService::start() {
    // On an unsupported platform started_ stays false, which turns the inputs and evaluate() into
    // no-ops.
    if (started_ || disposed_ || !env_->supported()) return;
    started_ = true;
    const QString state = env_->lifecycleState();
    // An unknown state counts as foreground.
    foreground_ = state.isEmpty() || state == QLatin1String("resumed");
    armTimer_ = Clock::instance().createTimer(this);
    armTimer_->setSingleShot(true);
    connect(armTimer_, &ClockTimer::timeout, this, [this] {
        if (disposed_) return;
        armed_ = true;
        // A transfer cancelled earlier may still be winding down when the timer fires, so the
        // evaluation queues behind it.
        evaluateAfterTransfer();
    });
    // The timer must exist before this, because accountChanged() uses it without a null check.
    subscriptions_ = env_->subscribe(this);
    if (downloads_)
        subscriptions_ << connect(downloads_, &DesktopSpeechDownloads::snapshotChanged, this,
                                  &NemotronModelRepairService::onDownloadsSnapshot);
    // Feeds in the present account state, so a user who is already signed in starts the arming
    // delay without a fresh sign-in.
    accountChanged(env_->signedIn());
}

QCoro::Task<void> NemotronModelRepairService::evaluate() {
    if (!started_ || disposed_ || transferRunning()) co_return;
    // An unfinished evaluation is joined; a finished one is replaced, so that a later call checks
    // again.
    if (!pendingEvaluation_.isValid() || pendingEvaluation_.isReady()) pendingEvaluation_ = SharedTask<void>(runEvaluation());
    // Awaiting a local copy keeps this call independent of the member, which a later evaluation
    // may replace.
    const SharedTask<void> pending = pendingEvaluation_;
    co_await pending.get();
}

// Ends the failures evaluateOnce() lets through, so callers that joined the evaluation are not hit
// by them. Only the type of the error is logged.
QCoro::Task<void> NemotronModelRepairService::runEvaluation() {
    try {
        QCoro::Task<void> evaluating = evaluateOnce();
        co_await std::move(evaluating);
    } catch (...) {
        logger().w(kTag + QStringLiteral("Admission deferred (") + LogError::fromCurrentException().type() +
                   QStringLiteral(")"));
    }
}

QCoro::Task<void> NemotronModelRepairService::dispose() {
    // A second caller waits for the disposal already under way instead of starting another.
    if (disposal_.isValid()) {
        const SharedTask<void> disposal = disposal_;
        co_await disposal.get();
        co_return;
    }
    disposed_ = true;
    // Makes isCurrent() fail for an evaluation that is still suspended, so it cannot start a
    // transfer afterwards.
    ++accountGeneration_;
    if (armTimer_) armTimer_->stop();
    for (const auto &c : subscriptions_) disconnect(c);
    subscriptions_.clear();
    // The cancel has to go out before the wait below, which would otherwise last as long as the
    // download.
    if (transferRunning()) {  // the service's own cancel: it never counts as a failed attempt
        cancelledByService_ = true;
        fireAndForget(cancelTransfer(downloads_), kTag + QStringLiteral("Cancellation failed"), FailureLogLevel::Warning);
    }
    // The tasks are passed as parameters because a coroutine keeps its parameters in its own
    // frame, whereas captures would die with this local lambda.
    auto waiting = [](SharedTask<void> evaluation, SharedTask<void> transfer) -> QCoro::Task<void> {
        co_await awaitQuietly(evaluation);
        co_await awaitQuietly(transfer);
    };
    disposal_ = SharedTask<void>(waiting(pendingEvaluation_, own_));
    const SharedTask<void> disposal = disposal_;
    co_await disposal.get();
}

// ---- inputs ----------------------------------------------------------------------------------------

void NemotronModelRepairService::providerChanged() {
    if (disposed_ || !started_) return;
    ++accountGeneration_;
    cancelOwn();
    evaluateAfterTransfer();
}

// A session that begins does not by itself cancel the transfer, as holdForPolicy() acts only
// without an unmetered network. When the session ends, the network is asked again before anything
// starts.
void NemotronModelRepairService::sessionChanged() {
    if (disposed_ || !started_) return;
    if (held()) holdForPolicy();
    else networkChanged();
}

// Each call disarms and begins the delay anew: signed in at 0 s and reported again at 40 s, the
// service arms at 100 s. Signing out leaves it disarmed and cancels the own transfer, while a
// repeated sign-in lets that transfer run on.
void NemotronModelRepairService::accountChanged(bool signedIn) {
    if (disposed_ || !started_) return;
    ++accountGeneration_;
    armTimer_->stop();
    armed_ = false;
    if (signedIn) armTimer_->start(kArmDelay);
    else cancelOwn();
}

void NemotronModelRepairService::networkChanged() {
    fireAndForget(checkNetwork(), kTag + QStringLiteral("Network check failed"), FailureLogLevel::Warning);
}

// Treats lost knowledge of the network as metered. The new generation discards a checkNetwork()
// answer still on its way and stops an evaluation at its last gate.
void NemotronModelRepairService::connectivityFailed() {
    if (disposed_ || !started_) return;
    unmetered_ = false;
    ++networkGeneration_;
    holdForPolicy();
}

// Going to the background neither cancels nor evaluates unless a session is busy; returning to
// "resumed" asks the network again.
void NemotronModelRepairService::didChangeAppLifecycleState(const QString &state) {
    if (disposed_ || !started_) return;
    foreground_ = state == QLatin1String("resumed");
    if (held()) holdForPolicy();
    else if (foreground_) networkChanged();
}

// Follows the snapshot only while the own transfer runs and only for its target. Queued counts as
// paused too, so waiting time stays out of the active time.
void NemotronModelRepairService::onDownloadsSnapshot() {
    if (!downloads_ || !activeTarget_ || !transferRunning()) return;
    const DesktopSpeechDefaultSnapshot &s = downloads_->snapshot();
    if (s.target != *activeTarget_) return;
    setPaused(s.state == DesktopSpeechDefaultState::PausedForSession || s.state == DesktopSpeechDefaultState::Queued);
}

// ---- decisions ------------------------------------------------------------------------------------

std::optional<DesktopSpeechTarget> NemotronModelRepairService::selected() const {
    const QString id = env_->selectedProviderId();
    if (id == QLatin1String("nemotron")) return DesktopSpeechTarget::NemotronEnglish;
    if (id == QLatin1String("nemotron_multilingual")) return DesktopSpeechTarget::NemotronMultilingual;
    return std::nullopt;
}

// The generation is compared besides the target because a provider switched away and back gives
// the same target again: two providerChanged() calls leave the counter 2 higher, and the old run
// ends.
bool NemotronModelRepairService::isCurrent(quint64 generation, DesktopSpeechTarget target) const {
    return !disposed_ && accountGeneration_ == generation && armed_ && env_->signedIn() && selected() == target &&
           env_->supported();
}

bool NemotronModelRepairService::held() const { return env_->sessionBusyNow(); }

// evaluate() returns at once while the own transfer runs, so calling it directly would lose the
// request.
void NemotronModelRepairService::evaluateAfterTransfer() {
    if (transferRunning()) {
        fireAndForget(evaluateAfter(QPointer<NemotronModelRepairService>(this), own_),
                      kTag + QStringLiteral("Evaluation failed"), FailureLogLevel::Warning);
    } else {
        fireAndForget(evaluate(), kTag + QStringLiteral("Evaluation failed"), FailureLogLevel::Warning);
    }
}

// Static and holding a QPointer, because the service may be destroyed while the transfer is
// awaited.
QCoro::Task<void> NemotronModelRepairService::evaluateAfter(QPointer<NemotronModelRepairService> self,
                                                            SharedTask<void> transfer) {
    co_await awaitQuietly(transfer);
    if (!self) co_return;
    QCoro::Task<void> evaluating = self->evaluate();
    co_await std::move(evaluating);
}

// An error and an answer slower than kPolicyLimit both give an empty map, so callers need no error
// path of their own.
QCoro::Task<QVariantMap> NemotronModelRepairService::policySnapshot() {
    try {
        QCoro::Task<QVariantMap> asking = withTimeout(env_->devicePolicySnapshot(), Clock::Duration(kPolicyLimit));
        co_return co_await std::move(asking);
    } catch (...) {
        co_return QVariantMap();
    }
}

QCoro::Task<void> NemotronModelRepairService::checkNetwork() {
    // Before arming, network news is dropped; the evaluation run by the arm timer asks for the
    // policy itself.
    if (!started_ || disposed_ || !armed_ || !env_->signedIn() || !selected() || !env_->supported())
        co_return;
    QPointer<NemotronModelRepairService> self(this);
    // Only the latest check may write unmetered_: with checks 5 and 6 open, the answer to 5 finds
    // the counter at 6 and is dropped, even if it comes last.
    const quint64 network = ++networkGeneration_;
    QCoro::Task<QVariantMap> asking = policySnapshot();
    const QVariantMap policy = co_await std::move(asking);
    if (!self || disposed_ || networkGeneration_ != network) co_return;
    const QVariant unmetered = policy.value(QStringLiteral("unmetered"));
    unmetered_ = ChannelValues::isTrue(unmetered);
    if (!unmetered_ || held()) {
        holdForPolicy();
        co_return;
    }
    QCoro::Task<void> evaluating = evaluate();
    co_await std::move(evaluating);
}

void NemotronModelRepairService::holdForPolicy() {
    if (transferRunning() && !unmetered_) cancelOwn();
}

void NemotronModelRepairService::cancelOwn() {
    if (!transferRunning()) return;
    // Set before the cancel is sent, because settle() reads it to decide whether the cancellation
    // counts as an attempt.
    cancelledByService_ = true;
    fireAndForget(cancelTransfer(downloads_), kTag + QStringLiteral("Cancellation failed"), FailureLogLevel::Warning);
}

// A failed cancel is only logged; own_ stays open until the download itself ends.
QCoro::Task<void> NemotronModelRepairService::cancelTransfer(QPointer<DesktopSpeechDownloads> downloads) {
    if (!downloads) co_return;
    try {
        QCoro::Task<void> cancelling = downloads->cancel();
        co_await std::move(cancelling);
    } catch (...) {
        logger().w(kTag + QStringLiteral("Cancellation deferred (") + LogError::fromCurrentException().type() +
                   QStringLiteral(")"));
    }
}

QCoro::Task<void> NemotronModelRepairService::evaluateOnce() {
    QPointer<NemotronModelRepairService> self(this);
    const std::optional<DesktopSpeechTarget> selectedTarget = selected();
    // Both counters are noted before the first await. The account one is compared after each
    // longer wait, the network one at the last gate before the start.
    const quint64 generation = accountGeneration_;
    const quint64 network = networkGeneration_;
    if (!selectedTarget || !isCurrent(generation, *selectedTarget) || held()) co_return;
    const DesktopSpeechTarget target = *selectedTarget;
    const auto found = controllers_.find(target);
    if (found == controllers_.end() || !found->second) co_return;
    // The copy keeps the controller alive across the awaits below.
    const std::shared_ptr<DesktopSpeechDownloadController> controller = found->second;
    QString version;
    try {
        // Another transfer runs: join it when it is this model's, else skip.
        if (downloads_ && downloads_->busy()) {
            // The joined transfer does not become own_, so this service neither reports its end,
            // nor counts its failure, nor cancels it.
            if (downloads_->snapshot().target == target) co_await awaitQuietly(SharedTask<void>(requestRepair(downloads_, target)));
            else if (self) skip(target, QStringLiteral("manager_busy"));
            co_return;
        }
        QCoro::Task<bool> checking = controller->isComplete();
        const bool complete = co_await std::move(checking);
        if (!self || complete || !isCurrent(generation, target) || held()) co_return;

        PreferencesStore *prefs = env_->preferences();
        if (!prefs) co_return;
        version = env_->appVersion();
        if (prefs->getString(QString::fromLatin1(kVersionKey)) != version) {
            // The count is cleared before the new version is stored. If the second write fails,
            // the next run still sees the old version and clears again; the other way round, old
            // failures could stay under the new version.
            if (!prefs->setInt(QString::fromLatin1(kFailuresKey), 0)) co_return;
            if (!prefs->setString(QString::fromLatin1(kVersionKey), version)) co_return;
        }
        if (!isCurrent(generation, target) || held()) co_return;
        // With a cap of 2, stored counts of 0 and 1 pass and 2 is skipped. A missing count reads
        // as 0.
        if (prefs->getInt(QString::fromLatin1(kFailuresKey)).value_or(0) >= kAttemptCap) {
            skip(target, QStringLiteral("attempt_cap"));
            co_return;
        }

        QCoro::Task<QVariantMap> asking = policySnapshot();
        const QVariantMap policy = co_await std::move(asking);
        if (!self) co_return;
        const QVariant unmetered = policy.value(QStringLiteral("unmetered"));
        // Keeps two reasons apart: a flag that says false is "metered", while a missing or
        // unusable value is "network".
        const bool known = ChannelValues::isFlag(unmetered);
        unmetered_ = known && unmetered.toBool();
        if (!unmetered_) {
            skip(target, known ? QStringLiteral("metered") : QStringLiteral("network"));
            co_return;
        }

        // An unverifiable check blocks the repair; the required figure already holds the margin.
        QCoro::Task<StorageCheckResult> measuring = controller->checkStorage();
        const StorageCheckResult storage = co_await std::move(measuring);
        if (!self) co_return;
        // The headroom comes on top of the required figure: with requiredMB at 700, 2748 MB
        // available passes and 2747 is skipped.
        if (storage.checkFailed || !storage.hasEnoughSpace || storage.availableMB < storage.requiredMB + kDiskHeadroomMB) {
            skip(target, QStringLiteral("disk"));
            co_return;
        }
    } catch (const SpeechModelDownloadFailure &failure) {
        if (self) skip(target, enumText(kDesktopSpeechDownloadReasonText, failure.reason));
        co_return;
    }

    // Everything that may have changed during the policy and storage awaits is read again. There
    // is no further await in this method, so the decision holds until own_ is set.
    if (!isCurrent(generation, target) || held() || networkGeneration_ != network || !unmetered_ || !downloads_) co_return;
    if (downloads_->busy()) {
        skip(target, QStringLiteral("manager_busy"));
        co_return;
    }
    // This state must be in place before settle() is called, since a download that fails at once
    // can let settle() finish, and clear activeTarget_, within that call.
    activeTarget_ = target;
    cancelledByService_ = false;
    paused_ = false;
    total_.reset();
    active_.reset();
    total_.start();
    active_.start();
    record(target, QStringLiteral("started"));
    QPointer<DesktopSpeechDownloads> downloads = downloads_;
    // The outer lambda is no coroutine and runs at once, so it may capture by reference. The inner
    // one may run after this frame is gone and therefore holds copies.
    QCoro::Task<void> download = [&]() -> QCoro::Task<void> {
        if (auto *host = dynamic_cast<FluidAudioSpeechDownloadController *>(controller.get()))
            return host->withFilesOnly([downloads, target] { return requestRepair(downloads, target); });
        return requestRepair(downloads, target);
    }();
    own_ = SharedTask<void>(settle(std::move(download), controller, target, version));
}

QCoro::Task<void> NemotronModelRepairService::requestRepair(QPointer<DesktopSpeechDownloads> downloads,
                                                            DesktopSpeechTarget target) {
    // A download service that no longer exists ends as a cancellation, so settle() records
    // "cancelled" and not "failed".
    if (!downloads) throw SpeechModelDownloadCancelled();
    QCoro::Task<void> downloading = downloads->download(target, DesktopSpeechTrigger::SettingsRestart);
    co_await std::move(downloading);
}

// Sees the transfer to its end: records one closing event, updates the failure count where the
// outcome calls for it, then resets the transfer state. Its completion is what makes
// transferRunning() false.
QCoro::Task<void> NemotronModelRepairService::settle(QCoro::Task<void> download,
                                                     std::shared_ptr<DesktopSpeechDownloadController> controller,
                                                     DesktopSpeechTarget target, QString version) {
    QPointer<NemotronModelRepairService> self(this);
    std::exception_ptr error;
    try {
        co_await std::move(download);
    } catch (...) {
        // The error is kept rather than handled here, so that the check for a destroyed service
        // comes before any member is used.
        error = std::current_exception();
    }
    if (!self) co_return;
    const std::optional<double> fraction = controller->progress().fraction;
    bool counted = false;
    if (!error) {
        record(target, QStringLiteral("completed"), std::nullopt, std::nullopt, true);
    } else if (isSpeechModelDownloadCancel(error)) {
        record(target, QStringLiteral("cancelled"), fraction, std::nullopt, true);
        counted = !cancelledByService_;  // the user's cancel counts; the service's own does not
    } else {
        const QString reason = enumText(kDesktopSpeechDownloadReasonText, speechModelDownloadReasonOf(error));
        record(target, QStringLiteral("failed"), fraction, reason, true);
        // Other failure reasons do not use up an attempt, so a later evaluation may try again.
        counted = reason == QLatin1String("verify") || reason == QLatin1String("unknown");
    }
    std::exception_ptr counting;
    if (counted) {
        PreferencesStore *prefs = env_->preferences();
        // The count belongs to the version the transfer started under; if another version has been
        // stored since, this failure is not added to it.
        if (prefs && prefs->getString(QString::fromLatin1(kVersionKey)) == version) {
            const qint64 failures = prefs->getInt(QString::fromLatin1(kFailuresKey)).value_or(0);
            // From a stored 1 this writes 2, which reaches kAttemptCap, so later evaluations skip
            // until the version changes.
            if (!prefs->setInt(QString::fromLatin1(kFailuresKey), failures + 1))
                counting = std::make_exception_ptr(std::runtime_error("Could not persist the Nemotron repair failure count"));
        }
    }
    // Comes after the closing event, which reads both stopwatches. A failed write of the count is
    // rethrown only after this reset, so it cannot leave activeTarget_ set.
    total_.stop();
    active_.stop();
    activeTarget_.reset();
    if (counting) std::rethrow_exception(counting);
}

void NemotronModelRepairService::setPaused(bool paused) {
    // Snapshots may repeat a state, so only a real change touches the stopwatch and sends an
    // event.
    if (!activeTarget_ || paused == paused_) return;
    paused_ = paused;
    if (paused) {
        // total_ runs on during the pause, which is why the closing event can report elapsedMs and
        // activeMs separately.
        active_.stop();
        record(*activeTarget_, QStringLiteral("paused"));
    } else {
        active_.start();
        record(*activeTarget_, QStringLiteral("resumed"));
    }
}

void NemotronModelRepairService::skip(DesktopSpeechTarget target, const QString &reason) {
    // Reports each reason once in the life of the service, whatever the target: after "disk" for
    // the English model, "disk" for the multilingual one stays silent. The skip itself happens in
    // the caller.
    if (!reportedSkips_.insert(reason).second) return;
    record(target, QStringLiteral("skipped"), std::nullopt, reason);
}

// Builds one event; only terminal ones carry the two durations, as those are final only at the end
// of a transfer.
void NemotronModelRepairService::record(DesktopSpeechTarget target, const QString &action, std::optional<double> fraction,
                                        std::optional<QString> reason, bool terminal) {
    QVariantMap event{{QStringLiteral("platform"), env_->platform()},
                      {QStringLiteral("target"), enumText(kDesktopSpeechTargetText, target)},
                      {QStringLiteral("source"), QStringLiteral("auto")},
                      {QStringLiteral("action"), action}};
    if (reason) event.insert(QStringLiteral("reason"), *reason);
    if (terminal) {
        event.insert(QStringLiteral("elapsedMs"), total_.elapsedMs());
        event.insert(QStringLiteral("activeMs"), active_.elapsedMs());
    }
    // A fraction of 0.425 is sent as 42.5 and 1.2 as 100. A missing or non-finite fraction leaves
    // the key out.
    if (fraction && std::isfinite(*fraction)) event.insert(QStringLiteral("percent"), std::clamp(*fraction, 0.0, 1.0) * 100.0);
    env_->record(event);
}
