/*
 * Derives the card's values from the overlay's current session on each read and keeps no copy, so
 * every getter parses the stored context again. The overlay's two signals are forwarded as one,
 * which makes bindings read everything anew. Writes go the other way, through the overlay in a
 * detached task, and nothing here changes the card directly.
 */
#include "features/session_details/session_calendar_card_model.h"

#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

namespace {

// The app language as a language-table code ("en", "en-GB").
QString languageCode() {
    const LocalizationManager *manager = LocalizationManager::current();
    QString name = manager ? manager->localeName() : QStringLiteral("en");
    // A locale name such as "en_GB" becomes "en-GB"; without a manager the code is "en".
    return name.replace(u'_', u'-');
}

}  // namespace

SessionCalendarCardModel::SessionCalendarCardModel(SessionDetailsOverlayScreen *overlay, SessionDetailsSources *sources)
    : QObject(overlay), overlay_(overlay), sources_(sources) {
    connect(overlay, &SessionDetailsOverlayScreen::sessionDataChanged, this, &SessionCalendarCardModel::changed);
    connect(overlay, &SessionDetailsOverlayScreen::headerChanged, this, &SessionCalendarCardModel::changed);
}

std::optional<CalendarSessionContext> SessionCalendarCardModel::context() const {
    if (!overlay_) return std::nullopt;
    return calendarSessionContextFromJson(calendarContextJsonFromSession(&overlay_->sessionData()));
}

QString SessionCalendarCardModel::title() const {
    const auto c = context();
    return c ? c->title : QString();
}

QString SessionCalendarCardModel::details() const {
    const auto c = context();
    return c ? detailsLine(*c, languageCode()) : QString();
}

bool SessionCalendarCardModel::contextEnabled() const {
    const auto c = context();
    return c && c->enabled;
}

bool SessionCalendarCardModel::canEdit() const { return overlay_ && !overlay_->isSharedNotOwned(); }

void SessionCalendarCardModel::setContextEnabled(bool enabled) {
    // canEdit() is also false once the overlay is gone. shown() stops a toggle without a context,
    // where contextEnabled() reads false and would otherwise ask to enable it.
    if (!canEdit() || !shown()) return;
    // The task captures a guarded pointer instead of this, so it can tell when the overlay was
    // destroyed before its body runs.
    QPointer<SessionDetailsOverlayScreen> overlay = overlay_;
    fireAndForget(
        [overlay, enabled]() -> QCoro::Task<void> {
            if (!overlay) co_return;
            QCoro::Task<void> saving = overlay->setViewedCalendarContextEnabled(enabled);
            co_await std::move(saving);
        },
        QStringLiteral("Failed to update the calendar context"));
}

void SessionCalendarCardModel::toggle() { setContextEnabled(!contextEnabled()); }

void SessionCalendarCardModel::openHelp() {
    if (sources_) sources_->openCalendarContextHelp();
}

QString SessionCalendarCardModel::detailsLine(const CalendarSessionContext &context, const QString &languageCode) {
    // Converted before both parts are formatted, so date and time agree: 23:30 UTC reads as 01:30
    // of the next day at UTC+2.
    const QDateTime start = context.eventStart.toLocalTime();
    QString line = language_tables::formatMediumDate(start, languageCode) + QStringLiteral(" · ") +
                   language_tables::formatHourMinute(start, languageCode);
    const int count = context.originalAttendeeCount;
    if (count == 0) return line;
    const AppLocalizations t = LocalizationManager::forCodeOrCurrent(languageCode);
    return line + QStringLiteral(" · ") + (count == 1 ? t.calendarContextOneAttendee() : t.calendarContextAttendeeCount(count));
}
