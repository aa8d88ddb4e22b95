/*
 * Drives the periodic suggestion analysis of a live session and keeps the user's suggestion
 * settings in the preferences store. Settings load in the constructor; `onInit` then looks up the
 * notification service, records the session flags and subscribes to session changes. When the
 * session becomes active a repeating timer starts, and each tick passes through the pause,
 * session, capture and in-flight checks before one analysis runs. A result that was shown is
 * time-stamped, and that stamp holds back later ticks at the frequency that has a pause. `onClose`
 * sets a flag that timer starts, ticks and session callbacks test before doing any work.
 */
#include "features/chat/feedback_controller.h"

#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <stdexcept>

namespace {

const QString kFrequencyKey = QStringLiteral("feedback_frequency");
// Boolean predecessor of the frequency. It is read only while the frequency key is absent, and
// removed once a frequency has been written.
const QString kLegacyEnabledKey = QStringLiteral("feedback_enabled");
const QString kNotificationsKey = QStringLiteral("feedback_notifications_enabled");
const QString kDisplayModeKey = QStringLiteral("automatic_suggestion_display_mode");
const QString kOpacityKey = QStringLiteral("automatic_suggestion_opacity");

// 0 turns suggestions off. 3 caps the timer interval, 5 adds a pause after a shown suggestion, and
// 4 does neither. 1 and 2 are rejected, both from the store and from the setter.
bool isFrequency(qint64 value) { return value == 0 || value == 3 || value == 4 || value == 5; }

QString onOff(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// Runs `fn` on the next turn of the event loop unless `context` is gone.
void deferred(QObject *context, std::function<void()> fn) { QTimer::singleShot(0, context, std::move(fn)); }

}  // namespace

FeedbackController::FeedbackController(QObject *parent) : QObject(parent) { loadSettings(); }

// Session and sources are both required here, while the other constructor takes neither. That is
// why `onInit` can test `sources_` alone before it uses `session_`.
FeedbackController::FeedbackController(std::shared_ptr<LiveSessionPort> session, std::shared_ptr<SuggestionTimerSources> sources, QObject *parent)
    : QObject(parent), session_(std::move(session)), sources_(std::move(sources)) {
    if (!session_) throw std::invalid_argument("FeedbackController needs the live session");
    if (!sources_) throw std::invalid_argument("FeedbackController needs its sources");
    loadSettings();
}

FeedbackController::~FeedbackController() {
    for (const auto &c : observers_) QObject::disconnect(c);
}

// Runs during construction, so values go straight into the fields and no change signals are
// emitted. Missing keys give defaults rather than errors.
void FeedbackController::loadSettings() {
    try {
        PreferencesStore &store = PreferencesStore::instance();
        // One-time migration: a stored true becomes the default frequency, anything else becomes
        // 0. The new key is written before the old one is removed, so the next start finds the new
        // key and takes the branch below.
        if (!store.contains(kFrequencyKey) && store.contains(kLegacyEnabledKey)) {
            feedbackFrequency_ = store.getBool(kLegacyEnabledKey).value_or(false) ? kDefaultFrequency : 0;
            store.setInt(kFrequencyKey, feedbackFrequency_);
            store.remove(kLegacyEnabledKey);
            logger().i(QStringLiteral("Migrated feedback settings from old system"));
        } else if (const auto stored = store.getInt(kFrequencyKey); stored && isFrequency(*stored)) {
            // The narrowing is harmless because `isFrequency` has already limited the value to 0,
            // 3, 4 or 5. A stored 2 reaches the warning branch instead and leaves the field at its
            // initial value.
            feedbackFrequency_ = int(*stored);
        } else if (store.contains(kFrequencyKey)) {
            logger().w(QStringLiteral("Ignoring a stored suggestion frequency that is not 0, 3, 4 or 5"));
        }
        notificationsEnabled_ = store.getBool(kNotificationsKey).value_or(false);
        if (const auto mode = store.getString(kDisplayModeKey))
            displayMode_ = enumFromText(kSuggestionDisplayModeText, *mode).value_or(SuggestionDisplayMode::Auto);
        // Clamped while still 64-bit, so a huge stored number cannot wrap when cast to int: 140
        // becomes 100 and -5 becomes 0.
        if (const auto opacity = store.getInt(kOpacityKey)) opacity_ = int(std::clamp<qint64>(*opacity, 0, 100));
        if (notificationsEnabled_ && feedbackFrequency_ > 0) checkPermissionsInBackground();
        // Set only after every read succeeded. If the store throws, it is not set here, and
        // `evaluateReferenceTimer` returns early for as long as it is false.
        settingsLoaded_ = true;
        logger().i(QStringLiteral("Loaded feedback settings - enabled: %1, frequency: %2, notifications: %3, display mode: %4")
                       .arg(onOff(isEnabled()))
                       .arg(feedbackFrequency_)
                       .arg(onOff(notificationsEnabled_))
                       .arg(enumText(kSuggestionDisplayModeText, displayMode_)));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading feedback settings: ") + QString::fromUtf8(e.what()));
    }
}

void FeedbackController::onInit() {
    if (closed_) return;
    connectNotifications();
    if (!sources_) return;
    // The baseline must be taken before the watcher is connected, because `onSessionStateChanged`
    // reacts to differences from these three flags and not to the notification itself.
    lastActive_ = session_->isSessionActiveFlag();
    lastPaused_ = session_->isSessionPausedFlag();
    lastResuming_ = sources_->isSessionResuming();
    observers_.push_back(session_->watchSessionState(this, [this] { onSessionStateChanged(); }));
    for (const QMetaObject::Connection &c : sources_->watchReferenceTriggers(this, [this] { evaluateReferenceTimer(); }))
        observers_.push_back(c);
    evaluateReferenceTimer();
}

void FeedbackController::onClose() {
    // Goes first so that anything triggered by the steps below, or a notification retry still
    // pending, sees the closed state and returns.
    closed_ = true;
    for (const auto &c : observers_) QObject::disconnect(c);
    observers_.clear();
    if (sources_) fireAndForget(sources_->stopReferenceWork(), QStringLiteral("Reference stop failed"), FailureLogLevel::Warning);
    stopTimer();
    inFlight_.reset();
}

// ---- settings ----

void FeedbackController::setFeedbackFrequency(int value) {
    // An unknown or unchanged value is dropped silently, so choosing the current frequency again
    // neither restarts the timer nor ends a running pause.
    if (!isFrequency(value) || value == feedbackFrequency_) return;
    feedbackFrequency_ = value;
    emit feedbackFrequencyChanged();
    // Moving between two non-zero frequencies in an active session restarts the timer, since the
    // interval depends on the frequency. Without an active session only the value changes, and the
    // timer waits for the session to start.
    if (value > 0 && session_ && session_->isSessionActiveFlag())
        startTimer();
    else if (value == 0)
        stopTimer();
    saveFrequency();
    if (value == 0)
        logger().i(QStringLiteral("Feedback disabled (frequency set to Off)"));
    else
        logger().i(QStringLiteral("Feedback frequency set to %1 criteria").arg(value));
    evaluateReferenceTimer();
}

void FeedbackController::saveFrequency() {
    try {
        PreferencesStore &store = PreferencesStore::instance();
        store.setInt(kFrequencyKey, feedbackFrequency_);
        if (store.contains(kLegacyEnabledKey)) store.remove(kLegacyEnabledKey);
        logger().i(QStringLiteral("Saved feedback settings - enabled: %1, frequency: %2").arg(onOff(isEnabled())).arg(feedbackFrequency_));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving feedback settings: ") + QString::fromUtf8(e.what()));
    }
}

// Nothing is awaited, so the whole body has run by the time the caller gets the task. The signal
// fires only on a real change, but the value is stored each time. A store failure is logged and
// the new value stays in effect in memory.
QCoro::Task<void> FeedbackController::setNotificationsEnabled(bool enabled) {
    if (enabled != notificationsEnabled_) {
        notificationsEnabled_ = enabled;
        emit notificationsEnabledChanged();
    }
    try {
        PreferencesStore::instance().setBool(kNotificationsKey, enabled);
        logger().i(QStringLiteral("Feedback notifications ") + (enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving feedback notification setting: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

QCoro::Task<void> FeedbackController::setSuggestionDisplayMode(SuggestionDisplayMode mode) {
    if (mode != displayMode_) {
        displayMode_ = mode;
        emit suggestionDisplayModeChanged();
    }
    try {
        const QString name = enumText(kSuggestionDisplayModeText, mode);
        PreferencesStore::instance().setString(kDisplayModeKey, name);
        logger().i(QStringLiteral("Automatic suggestion display mode set to ") + name);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving automatic suggestion display mode: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

QCoro::Task<void> FeedbackController::setSuggestionOpacity(int percent) {
    // 130 is handled as 100. If the opacity is already 100, no signal is emitted, yet 100 is still
    // written.
    const int clamped = std::clamp(percent, 0, 100);
    if (clamped != opacity_) {
        opacity_ = clamped;
        emit suggestionOpacityChanged();
    }
    try {
        PreferencesStore::instance().setInt(kOpacityKey, clamped);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving automatic suggestion opacity: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

// ---- pause and interval ----

std::chrono::seconds FeedbackController::feedbackIntervalFor(qint64 configuredSeconds, int frequency) {
    // A configured interval below 1 second counts as not set and gives the default. At frequency 3
    // the result is capped at 60: 90 becomes 60, while 45 stays 45. At 4 and 5, 90 stays 90.
    qint64 seconds = configuredSeconds < 1 ? kDefaultIntervalSeconds : configuredSeconds;
    if (frequency == 3) seconds = std::min<qint64>(seconds, 60);
    return std::chrono::seconds(seconds);
}

std::chrono::seconds FeedbackController::pauseFor(int frequency) {
    return frequency == 5 ? kSelectivePause : std::chrono::seconds(0);
}

void FeedbackController::markFeedbackDisplayed() {
    lastFeedbackDisplayedAt_ = Clock::instance().now();
    const auto pause = pauseFor(feedbackFrequency_);
    if (pause.count() > 0)
        logger().i(QStringLiteral("Feedback displayed, starting %1 minute pause").arg(pause.count() / 60));
    else
        logger().i(QStringLiteral("Feedback displayed, no pause period"));
}

// False until something has been shown, and at frequencies without a pause. The comparison is
// strict, so a tick landing exactly at the end of the pause goes through.
bool FeedbackController::isInPausePeriod() const {
    const auto pause = pauseFor(feedbackFrequency_);
    if (!lastFeedbackDisplayedAt_ || pause.count() == 0) return false;
    return lastFeedbackDisplayedAt_->msecsTo(Clock::instance().now()) < qint64(pause.count()) * 1000;
}

// ---- timer ----

bool FeedbackController::isTimerRunning() const { return timer_ && timer_->isActive(); }

// Also serves as a restart: the old timer is replaced, which is how a new frequency or configured
// interval takes effect. The interval is read once here, so a later configuration change waits for
// the next start.
void FeedbackController::startTimer() {
    if (closed_ || feedbackFrequency_ == 0) return;
    if (timer_) {
        timer_->stop();
        // Deferred deletion keeps the old timer valid until control returns to the event loop,
        // even if this call came from its own timeout signal.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    // Each start forgets the last shown suggestion, so a new session or a changed frequency begins
    // without a leftover pause.
    lastFeedbackDisplayedAt_.reset();
    const qint64 configured = sources_ ? sources_->configuredIntervalSeconds() : kDefaultIntervalSeconds;
    const auto interval = feedbackIntervalFor(configured, feedbackFrequency_);
    logger().i(QStringLiteral("Starting feedback timer with %1s intervals").arg(interval.count()));
    timer_ = Clock::instance().createTimer(this);
    timer_->setSingleShot(false);
    connect(timer_, &ClockTimer::timeout, this, &FeedbackController::onTick);
    timer_->start(std::chrono::duration_cast<Clock::Duration>(interval));
}

// Leaves `inFlight_` alone. Callers that end the session or close the controller reset it
// themselves.
void FeedbackController::stopTimer() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
    logger().i(QStringLiteral("Feedback timer stopped"));
}

// Requires running capture with actual audio, plus one active speech recogniser: the speech engine
// or a cloud provider. An error while reading the capture state counts as not running, whereas an
// error from the speech engine only moves on to the cloud check.
bool FeedbackController::captureIsRunning() const {
    try {
        const CaptureView capture = sources_ ? sources_->capture() : CaptureView{};
        if (!capture.running) {
            logger().i(QStringLiteral("Feedback analysis skipped - AudioManager not in running state: ") + capture.stateName);
            return false;
        }
        if (!capture.capturingAudio) {
            logger().i(QStringLiteral("Feedback analysis skipped - Not capturing actual audio"));
            return false;
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Feedback analysis skipped - Could not check AudioManager state: ") + QString::fromUtf8(e.what()));
        return false;
    }
    try {
        if (sources_ && sources_->speechEngineRunning()) return true;
    } catch (const std::exception &) {
        // Falls through to the cloud provider.
    }
    try {
        if (sources_) {
            const CloudSttView stt = sources_->cloudStt();
            // A provider marked as local does not count here. For the others either flag is
            // enough, so one that is transcribing passes even when it is not reported as
            // connected.
            if (stt.provider && !stt.isLocal && (stt.connected || stt.transcribing)) {
                logger().i(QStringLiteral("Cloud STT (%1) is %2 for feedback analysis")
                               .arg(*stt.provider, stt.transcribing ? QStringLiteral("transcribing") : QStringLiteral("connected")));
                return true;
            }
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not check Cloud STT state: ") + QString::fromUtf8(e.what()));
    }
    logger().i(QStringLiteral("Feedback analysis skipped - No STT provider is active"));
    return false;
}

void FeedbackController::onTick() {
    if (closed_ || feedbackFrequency_ <= 0) return;
    if (isInPausePeriod()) {
        logger().i(QStringLiteral("Feedback analysis skipped - in pause period"));
        return;
    }
    if (!session_ || !session_->isSessionActiveFlag()) return;
    if (!captureIsRunning()) return;
    logger().i(QStringLiteral("Triggering feedback analysis"));
    // At most one cycle holds the slot. A tick that arrives while it is taken is dropped, not
    // queued, and the next tick tries again.
    if (inFlight_) {
        logger().i(QStringLiteral("Feedback analysis skipped - previous cycle still in flight"));
        return;
    }
    if (!sources_) return;
    auto slot = std::make_shared<int>(0);
    // Must be stored before `runAnalysis` is called. A QCoro task starts at once and may finish
    // without suspending; assigning afterwards would put back a slot the cycle had already
    // released and block later ticks.
    inFlight_ = slot;
    fireAndForget(runAnalysis(slot), QStringLiteral("Error during feedback analysis"));
}

// The slot's number is never read; its pointer identifies the cycle. This coroutine holds a
// reference, so the address cannot be reused by a later cycle while this one is running.
QCoro::Task<void> FeedbackController::runAnalysis(std::shared_ptr<int> slot) {
    QPointer self(this);
    try {
        QCoro::Task<bool> cycle = sources_->analyze();
        const bool shown = co_await std::move(cycle);
        // The controller may have been destroyed while the analysis was suspended, so no member
        // may be touched before this check. The catch block repeats it for the same reason.
        if (!self) co_return;
        if (shown && !closed_) markFeedbackDisplayed();
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error during feedback analysis"), e);
    }
    // Releases only its own slot. If the session ended and a new one has started another cycle,
    // `inFlight_` points to that cycle and a late finish here must leave it in place.
    if (self && inFlight_ == slot) inFlight_.reset();
}

// ---- session and reference work ----

void FeedbackController::onSessionStateChanged() {
    if (closed_ || !sources_) return;
    const bool active = session_->isSessionActiveFlag();
    const bool paused = session_->isSessionPausedFlag();
    const bool resuming = sources_->isSessionResuming();
    const bool activeChanged = active != lastActive_;
    // Any of the three flags triggers the reference step, but only a change of the active flag
    // goes on to the timer below. Pausing a session therefore does not stop the timer.
    if (activeChanged || paused != lastPaused_ || resuming != lastResuming_) evaluateReferenceTimer();
    lastActive_ = active;
    lastPaused_ = paused;
    lastResuming_ = resuming;
    if (!activeChanged) return;
    if (active) {
        if (notificationsEnabled_ && feedbackFrequency_ > 0) requestPermissionsIfNeeded();
        startTimer();
    } else {
        stopTimer();
        // Gives up the slot without cancelling the running analysis, so the first tick of the next
        // session is not blocked by a cycle left over from this one.
        inFlight_.reset();
    }
}

// Asks the sources to stop their reference work; no timer is started here. It does nothing before
// the settings have loaded or after closing.
void FeedbackController::evaluateReferenceTimer() {
    if (closed_ || !settingsLoaded_) return;
    if (!sources_) return;
    // The sources are passed as a parameter, not captured, because a coroutine copies its
    // parameters into its own frame. The lambda is a temporary, and its captures would be gone
    // when the coroutine resumes after the await.
    fireAndForget(
        [](std::shared_ptr<SuggestionTimerSources> sources) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> running = sources->stopReferenceWork();
                co_await std::move(running);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("Reference stop failed: ") + LogError::typeNameOf(e));
            }
        }(sources_),
        QStringLiteral("Reference stop failed"), FailureLogLevel::Warning);
}

// ---- notifications ----

void FeedbackController::connectNotifications() {
    if (closed_ || !sources_) return;
    if (notificationRetries_ >= 5) {
        logger().w(QStringLiteral("Max retries reached for NotificationService initialization"));
        return;
    }
    std::chrono::milliseconds delay{0};
    try {
        std::shared_ptr<FeedbackAlertPermissions> found = sources_->findNotifications();
        if (found) {
            notifications_ = std::move(found);
            logger().i(QStringLiteral("NotificationService connected to FeedbackController"));
            notificationRetries_ = 0;
            return;
        }
        ++notificationRetries_;
        // The counter is raised first, so the waits double from 200 ms: 200, 400, 800, 1600, 3200.
        // When the lookup throws, the factor is 500 and the waits run from 1000 to 16000 ms. Both
        // kinds of failure share one counter.
        delay = std::chrono::milliseconds((1 << notificationRetries_) * 100);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("NotificationService not available yet, will retry: ") + QString::fromUtf8(e.what()));
        ++notificationRetries_;
        delay = std::chrono::milliseconds((1 << notificationRetries_) * 500);
    }
    Clock::instance().singleShot(delay, this, [this] { connectNotifications(); });
}

void FeedbackController::checkPermissionsInBackground() {
    if (!notifications_) return;
    deferred(this, [this] { fireAndForget(permissionCheck(), QStringLiteral("Background notification permission check failed"), FailureLogLevel::Warning); });
}

QCoro::Task<void> FeedbackController::permissionCheck() {
    QPointer self(this);
    // The local copy keeps the service alive across the await, even if the controller and its own
    // reference go away meanwhile.
    std::shared_ptr<FeedbackAlertPermissions> alerts = notifications_;
    if (!alerts) co_return;
    try {
        QCoro::Task<bool> checking = alerts->check();
        const bool granted = co_await std::move(checking);
        if (!self) co_return;
        logger().i(granted ? QStringLiteral("Notification permissions verified successfully")
                           : QStringLiteral("Notifications enabled in settings but permissions not granted"));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Background notification permission check failed: ") + QString::fromUtf8(e.what()));
    }
}

// Called as a session becomes active. The work is put off to the next turn of the event loop, so
// `startTimer` runs before any permission call.
void FeedbackController::requestPermissionsIfNeeded() {
    if (!notifications_) return;
    deferred(this, [this] { fireAndForget(permissionRequest(), QStringLiteral("Notification permission request failed"), FailureLogLevel::Warning); });
}

QCoro::Task<void> FeedbackController::permissionRequest() {
    QPointer self(this);
    std::shared_ptr<FeedbackAlertPermissions> alerts = notifications_;
    if (!alerts) co_return;
    try {
        QCoro::Task<bool> checking = alerts->check();
        const bool granted = co_await std::move(checking);
        // Permission is requested only when the check reports it missing. After the request no
        // member is used, so the controller's lifetime needs no second check.
        if (!self || granted) co_return;
        logger().i(QStringLiteral("Notifications enabled but permissions not granted, requesting now"));
        QCoro::Task<void> requesting = alerts->request();
        co_await std::move(requesting);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Notification permission request failed: ") + QString::fromUtf8(e.what()));
    }
}
