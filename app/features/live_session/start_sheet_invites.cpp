/*
 * Turns calendar events into the strings and rows of the invite chip, as free functions that keep
 * nothing between calls. inviteChipVariant gathers the result for QML and asks inviteRows for the
 * picker's entries. Each entry takes its title from inviteTitle and two subtitles from
 * inviteSubtitle, which puts the text of inviteTimeText first. The language code is handed down to
 * the subtitles and times, while the fallback title follows the current language.
 */
#include "features/live_session/start_sheet_invites.h"

#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"

#include <QVariantList>

namespace start_sheet {

namespace {

QString providerName(CalendarProvider provider, const AppLocalizations &t) {
    switch (provider) {
    case CalendarProvider::google: return t.googleCalendarProviderName();
    case CalendarProvider::microsoft: return t.outlookCalendar();
    case CalendarProvider::apple: return t.appleCalendarProviderName();
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a provider is added without a name here.
    return {};
}

}  // namespace

QString inviteTimeText(const SheetEvent &event, const QString &languageCode) {
    // A timed start wins over startDate. One that is set but invalid does not fall back to
    // startDate, and the text is then empty.
    const std::optional<QDateTime> start = event.start ? event.start : event.startDate;
    if (!start || !start->isValid()) return {};
    QString text = language_tables::formatHourMinute(start->toLocalTime(), languageCode);
    // Only a timed end adds the second half, so an event without one shows its start alone.
    if (event.end && event.end->isValid())
        text += QStringLiteral(" - ") + language_tables::formatHourMinute(event.end->toLocalTime(), languageCode);
    return text;
}

QString inviteSubtitle(const SheetEvent &event, bool showProvider, bool includeProvider, const QString &languageCode) {
    const QString time = inviteTimeText(event, languageCode);
    if (!showProvider) return time;
    const AppLocalizations t = LocalizationManager::forCodeOrCurrent(languageCode);
    const bool labelled = event.accountEmail && !event.accountEmail->isEmpty();
    QStringList parts;
    if (!time.isEmpty()) parts << time;
    // An event without an account label names its provider even when includeProvider is false, so
    // the row still tells its source.
    if (!labelled || includeProvider) parts << providerName(event.provider, t);
    if (labelled) parts << *event.accountEmail;
    return parts.join(QStringLiteral(" · "));
}

bool inviteShowsProvider(int connectedAccounts, bool deviceCalendarsActive) {
    // One account with active device calendars counts 2 and gives true; one account alone counts 1
    // and gives false.
    return connectedAccounts + (deviceCalendarsActive ? 1 : 0) > 1;
}

QString inviteTitle(const SheetEvent &event) {
    const QString title = event.title.trimmed();
    return title.isEmpty() ? LocalizationManager::currentOrEnglish().untitledEvent() : title;
}

std::vector<InviteRow> inviteRows(const std::optional<SheetEvent> &chosen, bool enabled,
                                  const std::vector<SheetEvent> &candidates, bool showProvider,
                                  const QString &languageCode) {
    std::vector<InviteRow> rows;
    rows.reserve(candidates.size());
    for (const SheetEvent &candidate : candidates) {
        InviteRow row;
        row.pickId = pickKey(candidate);
        row.title = inviteTitle(candidate);
        row.subtitle = inviteSubtitle(candidate, showProvider, false, languageCode);
        row.accessibilitySubtitle = inviteSubtitle(candidate, showProvider, true, languageCode);
        // chosen is tested before it is dereferenced. With enabled false no row is selected, even
        // though an invite is still chosen.
        row.selected = enabled && chosen && candidate.matchesPick(&*chosen);
        rows.push_back(std::move(row));
    }
    return rows;
}

QVariantMap inviteChipVariant(const std::optional<SheetEvent> &chosen, bool enabled,
                              const std::vector<SheetEvent> &candidates, bool showProvider,
                              const QString &languageCode) {
    QVariantMap chip;
    const bool picker = candidates.size() >= 2;
    chip.insert(QStringLiteral("picker"), picker);
    chip.insert(QStringLiteral("title"), chosen ? inviteTitle(*chosen) : QString());
    chip.insert(QStringLiteral("time"), chosen ? inviteTimeText(*chosen, languageCode) : QString());
    QVariantList rows;
    // With fewer than two candidates the list stays empty, but "rows" is still inserted below, so
    // QML finds the key either way.
    if (picker) {
        const std::vector<InviteRow> built = inviteRows(chosen, enabled, candidates, showProvider, languageCode);
        for (std::size_t i = 0; i < built.size(); ++i) {
            const InviteRow &r = built[i];
            rows << QVariantMap{{QStringLiteral("pickId"), r.pickId},
                                {QStringLiteral("title"), r.title},
                                {QStringLiteral("subtitle"), r.subtitle},
                                {QStringLiteral("accessibleName"), r.accessibilitySubtitle.isEmpty()
                                                                       ? r.title
                                                                       : r.title + QStringLiteral(", ") + r.accessibilitySubtitle},
                                {QStringLiteral("selected"), r.selected},
                                {QStringLiteral("isLast"), i + 1 == built.size()}};
        }
    }
    chip.insert(QStringLiteral("rows"), rows);
    return chip;
}

}  // namespace start_sheet
