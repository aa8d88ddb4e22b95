#include "features/chat/feedback_controller.h"

#include "runtime/preferences_store.h"
#include "runtime/logger.h"

#include <algorithm>

namespace {

const QString kFrequencyKey = QStringLiteral("feedback_frequency");
const QString kNotificationsKey = QStringLiteral("feedback_notifications_enabled");
const QString kDisplayModeKey = QStringLiteral("automatic_suggestion_display_mode");
const QString kOpacityKey = QStringLiteral("automatic_suggestion_opacity");

bool isFrequency(qint64 value) { return value == 0 || value == 3 || value == 4 || value == 5; }

}  // namespace

FeedbackController::FeedbackController(QObject *parent) : QObject(parent) {
    const PreferencesStore &store = PreferencesStore::instance();
    if (const auto stored = store.getInt(kFrequencyKey); stored && isFrequency(*stored))
        feedbackFrequency_ = int(*stored);
    else if (store.contains(kFrequencyKey))
        logger().w(QStringLiteral("Ignoring a stored suggestion frequency that is not 0, 3, 4 or 5"));
    notificationsEnabled_ = store.getBool(kNotificationsKey).value_or(false);
    if (const auto mode = store.getString(kDisplayModeKey))
        displayMode_ = enumFromText(kSuggestionDisplayModeText, *mode).value_or(SuggestionDisplayMode::Auto);
    if (const auto opacity = store.getInt(kOpacityKey)) opacity_ = int(std::clamp<qint64>(*opacity, 0, 100));
}

void FeedbackController::setFeedbackFrequency(int value) {
    if (!isFrequency(value) || value == feedbackFrequency_) return;
    feedbackFrequency_ = value;
    emit feedbackFrequencyChanged();
    PreferencesStore::instance().setInt(kFrequencyKey, value);
    logger().i(QStringLiteral("Suggestion frequency set to %1").arg(value));
}

QCoro::Task<void> FeedbackController::setNotificationsEnabled(bool enabled) {
    if (enabled != notificationsEnabled_) {
        notificationsEnabled_ = enabled;
        emit notificationsEnabledChanged();
    }
    PreferencesStore::instance().setBool(kNotificationsKey, enabled);
    co_return;
}

QCoro::Task<void> FeedbackController::setSuggestionDisplayMode(SuggestionDisplayMode mode) {
    if (mode != displayMode_) {
        displayMode_ = mode;
        emit suggestionDisplayModeChanged();
    }
    PreferencesStore::instance().setString(kDisplayModeKey, enumText(kSuggestionDisplayModeText, mode));
    co_return;
}

QCoro::Task<void> FeedbackController::setSuggestionOpacity(int percent) {
    const int clamped = std::clamp(percent, 0, 100);
    if (clamped != opacity_) {
        opacity_ = clamped;
        emit suggestionOpacityChanged();
    }
    PreferencesStore::instance().setInt(kOpacityKey, clamped);
    co_return;
}
