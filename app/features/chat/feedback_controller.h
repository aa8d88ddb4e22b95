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
struct FeedbackAlertPermissions {
    std::function<QCoro::Task<bool>()> check;
    std::function<QCoro::Task<void>()> request;
};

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

    struct Environment {
        std::shared_ptr<LiveSessionPort> session;
        std::function<bool()> isSessionResuming;
        std::function<CaptureView()> capture;
        std::function<bool()> speechEngineRunning;  // may throw
        std::function<CloudSttView()> cloudStt;     // may throw
        std::function<QCoro::Task<bool>()> analyze;  // one cycle; true when a suggestion was shown
        std::function<qint64()> configuredIntervalSeconds;
        // The notification service: none while it is not registered; throws when the lookup fails.
        std::function<std::shared_ptr<FeedbackAlertPermissions>()> findNotifications;
        // Stops reference-answer work; none when that service is not registered.
        std::function<std::function<QCoro::Task<void>()>()> referenceStop;
        // Further changes after which reference work is stopped (AI processing mode, app life cycle).
        std::vector<std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)>> referenceTriggers;
    };

    // Reads the stored values (migrating the old on/off switch); a value of the wrong type or out
    // of range reads as its default. Without an environment no timer ever runs.
    explicit FeedbackController(QObject *parent = nullptr);
    explicit FeedbackController(Environment environment, QObject *parent = nullptr);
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

    Environment env_;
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
