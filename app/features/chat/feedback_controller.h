#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include "core/config/settings.h"

// startup placeholder: the live-suggestion flow, standing in until its own subsystem is built. It
// holds the four live-suggestion preferences the settings screens show and change (how selective
// suggestions are, alerts, where alert cards show and their opacity), read from and written to
// the preferences store. No suggestions are produced yet, so there is no suggestion timer to
// start or stop.
class FeedbackController : public QObject, public SuggestionPreferenceTarget {
    Q_OBJECT
    Q_PROPERTY(int feedbackFrequency READ feedbackFrequency NOTIFY feedbackFrequencyChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY notificationsEnabledChanged)
    Q_PROPERTY(int suggestionOpacity READ suggestionOpacity NOTIFY suggestionOpacityChanged)
public:
    static constexpr int kDefaultFrequency = 4;
    static constexpr int kDefaultOpacity = 100;

    // Reads the stored values; a value of the wrong type or out of range reads as its default.
    explicit FeedbackController(QObject *parent = nullptr);

    // 0 (off), 3 (frequent), 4 (balanced) or 5 (selective).
    int feedbackFrequency() const { return feedbackFrequency_; }
    bool notificationsEnabled() const { return notificationsEnabled_; }
    SuggestionDisplayMode suggestionDisplayMode() const { return displayMode_; }
    int suggestionOpacity() const { return opacity_; }

    // Values other than 0, 3, 4 and 5 and the unchanged value are ignored.
    void setFeedbackFrequency(int value) override;
    QCoro::Task<void> setNotificationsEnabled(bool enabled) override;
    QCoro::Task<void> setSuggestionDisplayMode(SuggestionDisplayMode mode) override;
    // Clamped to 0–100.
    QCoro::Task<void> setSuggestionOpacity(int percent);

signals:
    void feedbackFrequencyChanged();
    void notificationsEnabledChanged();
    void suggestionDisplayModeChanged();
    void suggestionOpacityChanged();

private:
    int feedbackFrequency_ = kDefaultFrequency;
    bool notificationsEnabled_ = false;
    SuggestionDisplayMode displayMode_ = SuggestionDisplayMode::Auto;
    int opacity_ = kDefaultOpacity;
};
