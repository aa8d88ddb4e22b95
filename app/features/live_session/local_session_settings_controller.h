#pragma once

// The device's session preferences: meeting-end prompts, always quick start, auto-pause after a
// stretch without speech and its minutes. Each is observable and written through to the local
// preferences; they belong to the device, so sign-out leaves them as they are.
#include <QObject>

#include <qcoro/qcorotask.h>

class PreferencesStore;

class LocalSessionSettingsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool meetingEndPromptsEnabled READ meetingEndPromptsEnabled NOTIFY meetingEndPromptsEnabledChanged)
    Q_PROPERTY(bool alwaysQuickStart READ alwaysQuickStart NOTIFY alwaysQuickStartChanged)
    Q_PROPERTY(bool autoPauseOnInactivityEnabled READ autoPauseOnInactivityEnabled NOTIFY autoPauseOnInactivityEnabledChanged)
    Q_PROPERTY(int autoPauseOnInactivityMinutes READ autoPauseOnInactivityMinutes NOTIFY autoPauseOnInactivityMinutesChanged)
public:
    static constexpr const char *kMeetingEndPromptsKey = "meeting_end_prompts_enabled";
    static constexpr const char *kAlwaysQuickStartKey = "always_quick_start";
    static constexpr const char *kAutoPauseEnabledKey = "auto_pause_on_inactivity_enabled";
    static constexpr const char *kAutoPauseMinutesKey = "auto_pause_on_inactivity_minutes";
    static constexpr int kDefaultAutoPauseMinutes = 10;

    explicit LocalSessionSettingsController(QObject *parent = nullptr);

    // Reads the four preferences; writes nothing back.
    QCoro::Task<void> init();

    bool meetingEndPromptsEnabled() const { return meetingEndPromptsEnabled_; }
    bool alwaysQuickStart() const { return alwaysQuickStart_; }
    bool autoPauseOnInactivityEnabled() const { return autoPauseEnabled_; }
    int autoPauseOnInactivityMinutes() const { return autoPauseMinutes_; }

    // Each publishes the value first, then stores it; a failed write fails the task.
    QCoro::Task<void> setMeetingEndPromptsEnabled(bool enabled);
    QCoro::Task<void> setAlwaysQuickStart(bool enabled);
    QCoro::Task<void> setAutoPauseOnInactivityEnabled(bool enabled);
    QCoro::Task<void> setAutoPauseOnInactivityMinutes(int minutes);

    static int clampMinutes(qint64 minutes);

signals:
    void meetingEndPromptsEnabledChanged();
    void alwaysQuickStartChanged();
    void autoPauseOnInactivityEnabledChanged();
    void autoPauseOnInactivityMinutesChanged();

private:
    PreferencesStore &prefs();

    PreferencesStore *prefs_ = nullptr;
    bool meetingEndPromptsEnabled_ = true;
    bool alwaysQuickStart_ = false;
    bool autoPauseEnabled_ = false;
    int autoPauseMinutes_ = kDefaultAutoPauseMinutes;
};
