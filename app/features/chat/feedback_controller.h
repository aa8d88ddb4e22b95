#pragma once

// The automatic live suggestions' settings and rhythm: the four stored preferences the settings
// screens and the suggestion alert menu show and change, and the periodic timer that runs one
// analysis cycle at a time while a live session is active and capture and transcription really run.
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/config/settings.h"
#include "features/live_session/ports.h"
#include "runtime/clock.h"
#include "runtime/registered_service.h"

// The alert side the controller asks about permission (the notification service).
class FeedbackAlertPermissions {
public:
    virtual ~FeedbackAlertPermissions() = default;
    virtual QCoro::Task<bool> check() = 0;
    virtual QCoro::Task<void> request() = 0;
};

class SuggestionTimerSources;

class FeedbackController : public QObject, public SuggestionPreferenceTarget, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(int feedbackFrequency READ feedbackFrequency NOTIFY feedbackFrequencyChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY notificationsEnabledChanged)
    Q_PROPERTY(int suggestionOpacity READ suggestionOpacity NOTIFY suggestionOpacityChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY feedbackFrequencyChanged)
public:
    static constexpr int kDefaultFrequency = 4;
    static constexpr int kDefaultOpacity = 100;
    static constexpr int kDefaultIntervalSeconds = 60;
    static constexpr std::chrono::seconds kSelectivePause{180};

    // The capture service's view for the capture check. `consult` throws when it cannot be read.
    struct CaptureView {
        bool running = false;
        QString stateName;
        bool capturingAudio = false;
    };
    struct CloudSttView {
        std::optional<QString> provider;
        bool isLocal = false;
        bool connected = false;
        bool transcribing = false;
    };

    // Reads the stored values (migrating the old on/off switch); a value of the wrong type or out
    // of range reads as its default. The settings alone (the settings screens and the alert menu
    // without a live session): no timer ever runs, no alert side is looked for.
    explicit FeedbackController(QObject *parent = nullptr);
    // The settings and the rhythm over the live session and the sources; throws
    // std::invalid_argument when either is missing.
    FeedbackController(std::shared_ptr<LiveSessionPort> session, std::shared_ptr<SuggestionTimerSources> sources, QObject *parent = nullptr);
    ~FeedbackController() override;

    void onInit() override;
    void onClose() override;

    // 0 (off), 3 (frequent), 4 (balanced) or 5 (selective).
    int feedbackFrequency() const { return feedbackFrequency_; }
    bool isEnabled() const { return feedbackFrequency_ > 0; }
    bool notificationsEnabled() const { return notificationsEnabled_; }
    SuggestionDisplayMode suggestionDisplayMode() const { return displayMode_; }
    int suggestionOpacity() const { return opacity_; }

    // Values other than 0, 3, 4 and 5 and the unchanged value are ignored.
    void setFeedbackFrequency(int value) override;
    QCoro::Task<void> setNotificationsEnabled(bool enabled) override;
    QCoro::Task<void> setSuggestionDisplayMode(SuggestionDisplayMode mode) override;
    // Clamped to 0–100.
    QCoro::Task<void> setSuggestionOpacity(int percent);

    // Starts the pause after a shown suggestion.
    void markFeedbackDisplayed();
    // The tick interval: the configured seconds (below 1: 60), at most 60 for threshold 3.
    static std::chrono::seconds feedbackIntervalFor(qint64 configuredSeconds, int frequency);
    // 180 s for threshold 5, none otherwise.
    static std::chrono::seconds pauseFor(int frequency);

    bool isTimerRunning() const;
    bool isAnalysisInFlight() const { return bool(inFlight_); }
    bool isInPausePeriod() const;
    bool isNotificationServiceConnected() const { return bool(notifications_); }

signals:
    void feedbackFrequencyChanged();
    void notificationsEnabledChanged();
    void suggestionDisplayModeChanged();
    void suggestionOpacityChanged();

private:
    void loadSettings();
    void saveFrequency();
    void startTimer();
    void stopTimer();
    void onTick();
    bool captureIsRunning() const;
    QCoro::Task<void> runAnalysis(std::shared_ptr<int> slot);
    void onSessionStateChanged();
    void evaluateReferenceTimer();
    void connectNotifications();
    void checkPermissionsInBackground();
    void requestPermissionsIfNeeded();
    QCoro::Task<void> permissionCheck();
    QCoro::Task<void> permissionRequest();

    std::shared_ptr<LiveSessionPort> session_;        // none for the settings alone
    std::shared_ptr<SuggestionTimerSources> sources_;  // none for the settings alone
    int feedbackFrequency_ = kDefaultFrequency;
    bool notificationsEnabled_ = false;
    SuggestionDisplayMode displayMode_ = SuggestionDisplayMode::Auto;
    int opacity_ = kDefaultOpacity;

    ClockTimer *timer_ = nullptr;
    std::shared_ptr<int> inFlight_;
    std::optional<QDateTime> lastFeedbackDisplayedAt_;
    bool settingsLoaded_ = false;
    bool closed_ = false;
    std::shared_ptr<FeedbackAlertPermissions> notifications_;
    int notificationRetries_ = 0;
    std::vector<QMetaObject::Connection> observers_;
    bool lastActive_ = false;
    bool lastPaused_ = false;
    bool lastResuming_ = false;
};

// What the suggestions' rhythm reads and calls elsewhere: the capture and transcription state, the
// analysis cycle, the configured interval, the alert side and the reference-answer work. The
// App's is made by the shell; tests script their own.
class SuggestionTimerSources {
public:
    virtual ~SuggestionTimerSources() = default;
    virtual bool isSessionResuming() = 0;
    // The capture service's view for the capture check; throws when it cannot be read.
    virtual FeedbackController::CaptureView capture() = 0;
    virtual bool speechEngineRunning() = 0;                 // may throw
    virtual FeedbackController::CloudSttView cloudStt() = 0;  // may throw
    // One cycle; true when a suggestion was shown.
    virtual QCoro::Task<bool> analyze() = 0;
    virtual qint64 configuredIntervalSeconds() = 0;
    // The notification service: none while it is not registered; throws when the lookup fails.
    virtual std::shared_ptr<FeedbackAlertPermissions> findNotifications() = 0;
    // Stops reference-answer work (nothing to do without that service).
    virtual QCoro::Task<void> stopReferenceWork() = 0;
    // Calls `changed` on the further changes after which reference work is stopped (AI processing
    // mode, app life cycle); the connections made.
    virtual std::vector<QMetaObject::Connection> watchReferenceTriggers(QObject *context, std::function<void()> changed) = 0;
};
