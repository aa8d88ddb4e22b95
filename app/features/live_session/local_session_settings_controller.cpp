/*
 * Keeps four session preferences in members and mirrors each change to the preferences store.
 * init() loads them, taking a default for a missing key, and the setters change the member,
 * signal, then write. None of these coroutines awaits anything, so their work is finished when the
 * call returns. After a failed write the new value therefore stays in memory and has already been
 * announced.
 */
#include "features/live_session/local_session_settings_controller.h"

#include "runtime/preferences_store.h"

#include <stdexcept>

namespace {

// Turns a failed write into an exception, which the calling coroutine's task keeps and rethrows to
// whoever awaits it.
void store(bool written, const char *key) {
    if (!written) throw std::runtime_error(std::string("Could not store the preference ") + key);
}

}  // namespace

LocalSessionSettingsController::LocalSessionSettingsController(QObject *parent) : QObject(parent) {}

// Finds the store on first use, so a setter also works before init() has run.
PreferencesStore &LocalSessionSettingsController::prefs() {
    if (!prefs_) prefs_ = &PreferencesStore::instance();
    return *prefs_;
}

// Clamps in 64 bits before narrowing: 4294967297 gives 15, where narrowing first would wrap it to
// 1.
int LocalSessionSettingsController::clampMinutes(qint64 minutes) { return int(std::clamp<qint64>(minutes, 1, 15)); }

QCoro::Task<void> LocalSessionSettingsController::init() {
    prefs_ = &PreferencesStore::instance();
    meetingEndPromptsEnabled_ = prefs_->getBool(kMeetingEndPromptsKey).value_or(true);
    emit meetingEndPromptsEnabledChanged();
    alwaysQuickStart_ = prefs_->getBool(kAlwaysQuickStartKey).value_or(false);
    emit alwaysQuickStartChanged();
    autoPauseEnabled_ = prefs_->getBool(kAutoPauseEnabledKey).value_or(false);
    emit autoPauseOnInactivityEnabledChanged();
    // An out-of-range stored value is corrected in memory only; the store keeps it until the
    // setter next writes.
    autoPauseMinutes_ = clampMinutes(prefs_->getInt(kAutoPauseMinutesKey).value_or(kDefaultAutoPauseMinutes));
    emit autoPauseOnInactivityMinutesChanged();
    co_return;
}

QCoro::Task<void> LocalSessionSettingsController::setMeetingEndPromptsEnabled(bool enabled) {
    meetingEndPromptsEnabled_ = enabled;
    emit meetingEndPromptsEnabledChanged();
    store(prefs().setBool(kMeetingEndPromptsKey, enabled), kMeetingEndPromptsKey);
    co_return;
}

QCoro::Task<void> LocalSessionSettingsController::setAlwaysQuickStart(bool enabled) {
    alwaysQuickStart_ = enabled;
    emit alwaysQuickStartChanged();
    store(prefs().setBool(kAlwaysQuickStartKey, enabled), kAlwaysQuickStartKey);
    co_return;
}

QCoro::Task<void> LocalSessionSettingsController::setAutoPauseOnInactivityEnabled(bool enabled) {
    autoPauseEnabled_ = enabled;
    emit autoPauseOnInactivityEnabledChanged();
    store(prefs().setBool(kAutoPauseEnabledKey, enabled), kAutoPauseEnabledKey);
    co_return;
}

QCoro::Task<void> LocalSessionSettingsController::setAutoPauseOnInactivityMinutes(int minutes) {
    autoPauseMinutes_ = clampMinutes(minutes);
    emit autoPauseOnInactivityMinutesChanged();
    // Writes the clamped member, not the argument, so 20 is both announced and stored as 15.
    store(prefs().setInt(kAutoPauseMinutesKey, autoPauseMinutes_), kAutoPauseMinutesKey);
    co_return;
}
