/*
 * Keeps the state of the database notice: show raises it with an action to run, setRetrying marks
 * an attempt as running and close takes it down, while retry merely runs the stored action and
 * leaves the flag to others.
 */
#include "features/history/database_unavailable_notice.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"

namespace {
AppLocalizations catalogue() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}
}  // namespace

DatabaseUnavailableNotice &DatabaseUnavailableNotice::instance() {
    static DatabaseUnavailableNotice notice;
    return notice;
}

QString DatabaseUnavailableNotice::title() const { return catalogue().dbUnavailableTitle(); }
QString DatabaseUnavailableNotice::message() const { return catalogue().dbUnavailableDescription(); }
QString DatabaseUnavailableNotice::retryLabel() const { return catalogue().connectivityErrorRetry(); }

void DatabaseUnavailableNotice::show(Retry retry) {
    retry_ = std::move(retry);
    shown_ = true;
    // Showing the notice again after a failed attempt clears the flag, or retry would keep
    // refusing.
    retrying_ = false;
    ++timesShown_;
    emit changed();
}

void DatabaseUnavailableNotice::close() {
    if (!shown_ && !retrying_) return;
    shown_ = false;
    retrying_ = false;
    retry_ = nullptr;
    emit changed();
}

void DatabaseUnavailableNotice::setRetrying(bool retrying) {
    if (retrying_ == retrying) return;
    retrying_ = retrying;
    emit changed();
}

void DatabaseUnavailableNotice::retry() {
    if (!shown_ || retrying_ || !retry_) return;
    // Runs a copy, because the action may call show or close, which replace retry_ while it is
    // still executing.
    auto action = retry_;
    action();
}
