/*
 * Keeps two copies of the filter and sort: the host's last known values, which feed the badge, and
 * the working values the panel edits. Setters build a full new filter and pass it to update(),
 * which shows it at once and sends it on only when valid. Host changes come back through
 * followHost(), which compares them with the stored host values to decide what the working copy
 * must take and which signal to emit.
 */
#include "features/sessions/session_filter_panel_state.h"

#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"

#include <QTime>

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<SessionSortType, const char *>, 3> kSorts{{
    {SessionSortType::MostRecent, "mostRecent"},
    {SessionSortType::Oldest, "oldest"},
    {SessionSortType::GroupedByDate, "groupedByDate"},
}};
// Used to read names coming from QML. The duration property writes them through
// durationBucketName, so both need the same spellings for a chosen bucket to show as chosen.
constexpr std::array<std::pair<DurationBucket, const char *>, 4> kBuckets{{
    {DurationBucket::UpTo30, "upTo30"},
    {DurationBucket::M30to60, "m30to60"},
    {DurationBucket::M60to120, "m60to120"},
    {DurationBucket::Over120, "over120"},
}};

}  // namespace

SessionFilterPanelState::SessionFilterPanelState(QObject *parent) : SessionFilterPanelState(appHost(), parent) {}

SessionFilterPanelState::SessionFilterPanelState(Host &host, QObject *parent)
    : QObject(parent), host_(host) {
    hostFilter_ = host_.filter();
    hostSort_ = host_.sortType();
    types_ = host_.sessionTypes();
    working_ = hostFilter_;
    workingSort_ = hostSort_;
    locale_ = host_.localeName();
    // Watching starts last, so followHost() has complete values to compare with from its first
    // call.
    host_.watch(this, [this] { followHost(); });
}

// The host gave another filter or sort: the working copy takes it. An unchanged host leaves the
// working copy alone, so an invalid range stays shown while the host keeps its last valid filter.
void SessionFilterPanelState::followHost() {
    const SessionFilter filter = host_.filter();
    const std::optional<SessionSortType> sort = host_.sortType();
    std::vector<SessionTypeOption> types = host_.sessionTypes();
    bool workingMoved = false;
    // Worked out before the stored host values are overwritten below; later both comparisons would
    // find no difference.
    const bool hostMoved = !(filter == hostFilter_) || sort != hostSort_;
    if (!(filter == hostFilter_)) {
        hostFilter_ = filter;
        working_ = filter;
        workingMoved = true;
    }
    // Filter and sort are compared apart. If the panel holds From 10 May and To 5 May and only the
    // host's sort changes, the new sort is taken and the invalid range stays on show.
    if (sort != hostSort_) {
        hostSort_ = sort;
        workingSort_ = sort;
        workingMoved = true;
    }
    // The sizes are compared first because this form of std::equal reads as many elements from
    // types_ as types has.
    const bool typesMoved = types.size() != types_.size() ||
                            !std::equal(types.begin(), types.end(), types_.begin(), [](const auto &a, const auto &b) {
                                return a.id == b.id && a.name == b.name;
                            });
    if (typesMoved) {
        types_ = std::move(types);
        workingMoved = true;
    }
    // The tooltip and the shown days follow the interface language.
    const QString locale = host_.localeName();
    const bool localeMoved = locale != locale_;
    locale_ = locale;
    if (hostMoved || localeMoved) emit hostChanged();
    // The type options belong to the working group, so a change of types alone emits this signal
    // and not hostChanged.
    if (workingMoved || localeMoved) emit workingChanged();
}

QString SessionFilterPanelState::accessibleText() const {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    const int count = activeCount();
    return count > 0 ? texts.sessionFilterButtonTooltipActive(count) : texts.sessionFilterButtonTooltip();
}

QString SessionFilterPanelState::sortType() const {
    // A missing sort is only shown as most recent; workingSort_ itself stays empty.
    const SessionSortType shown = workingSort_.value_or(SessionSortType::MostRecent);
    for (const auto &[value, name] : kSorts)
        if (value == shown) return QString::fromLatin1(name);
    return QStringLiteral("mostRecent");
}

QVariantList SessionFilterPanelState::sessionTypeOptions() const {
    QVariantList out;
    for (const SessionTypeOption &t : types_)
        out << QVariantMap{{QStringLiteral("id"), t.id},
                           {QStringLiteral("name"), t.name},
                           {QStringLiteral("selected"), working_.sessionTypes().contains(t.id)}};
    return out;
}

QString SessionFilterPanelState::dayText(const std::optional<QDate> &day) const {
    if (!day) return {};
    const QString locale = host_.localeName();
    return language_tables::formatMediumDate(day->startOfDay(), locale.isEmpty() ? QStringLiteral("en") : locale);
}

QDate SessionFilterPanelState::today() const {
    return host_.today();
}

// With today in 2026 this is 1 January 2028, which lastSelectableDay gives as 20280101.
QDate SessionFilterPanelState::lastSelectableDate() const { return QDate(today().year() + 2, 1, 1); }

QDate SessionFilterPanelState::pickerInitialDate(bool isFrom) const {
    // The working copy may hold a day the picker can't offer: a From in 1999 opens the picker on 1
    // January 2000.
    const QDate start = (isFrom ? working_.dateFrom() : working_.dateTo()).value_or(today());
    if (start < firstSelectableDate()) return firstSelectableDate();
    if (start > lastSelectableDate()) return lastSelectableDate();
    return start;
}

QVariantMap SessionFilterPanelState::pickerStart(bool isFrom) const {
    const QDate d = pickerInitialDate(isFrom);
    return {{QStringLiteral("year"), d.year()}, {QStringLiteral("month"), d.month()}, {QStringLiteral("day"), d.day()}};
}

void SessionFilterPanelState::update(SessionFilter filter) {
    working_ = std::move(filter);
    // Emitted before the validity check, so that rangeValid and the day texts also refresh for a
    // range that is not sent.
    emit workingChanged();
    // The whole working filter is sent. A topic changed while the range is invalid therefore waits
    // in the panel and reaches the host together with the corrected dates.
    if (working_.isValid()) host_.applyFilter(working_);
}

void SessionFilterPanelState::setSort(const QString &sortType) {
    for (const auto &[value, name] : kSorts) {
        if (sortType != QLatin1String(name)) continue;
        workingSort_ = value;
        emit workingChanged();
        host_.applySort(value);
        return;
    }
}

void SessionFilterPanelState::setTopic(const QString &topic) {
    TopicFilter t;
    if (topic == QLatin1String("any")) t = TopicFilter::Any;
    else if (topic == QLatin1String("noTopicOnly")) t = TopicFilter::NoTopicOnly;
    else return;
    // The arguments go by position, and the two dates have the same type, so swapping them would
    // still compile.
    update(SessionFilter(t, working_.sessionTypes(), working_.duration(), working_.dateFrom(), working_.dateTo()));
}

void SessionFilterPanelState::toggleSessionType(const QString &id, bool selected) {
    QStringList types = working_.sessionTypes();
    if (selected) types << id;
    else types.removeAll(id);
    update(working_.withSessionTypes(types));
}

void SessionFilterPanelState::setDuration(const QString &bucket) {
    std::optional<DurationBucket> chosen;
    if (!bucket.isEmpty()) {
        for (const auto &[value, name] : kBuckets)
            if (bucket == QLatin1String(name)) chosen = value;
        // An unknown name changes nothing; only the empty string gets past here with no bucket and
        // clears the duration.
        if (!chosen) return;
    }
    update(SessionFilter(working_.topic(), working_.sessionTypes(), chosen, working_.dateFrom(), working_.dateTo()));
}

void SessionFilterPanelState::setDateFrom(std::optional<QDate> day) {
    update(SessionFilter(working_.topic(), working_.sessionTypes(), working_.duration(), day, working_.dateTo()));
}

void SessionFilterPanelState::setDateTo(std::optional<QDate> day) {
    update(SessionFilter(working_.topic(), working_.sessionTypes(), working_.duration(), working_.dateFrom(), day));
}

void SessionFilterPanelState::pickDate(bool isFrom, const QDateTime &picked) {
    if (!picked.isValid()) return;
    // Reduced to the local day before the bounds are checked, so any time on the last selectable
    // day still counts.
    const QDate day = dateOnly(picked);
    // Both bounds are allowed themselves; a day outside them is ignored, not moved to the nearest
    // bound.
    if (day < firstSelectableDate() || day > lastSelectableDate()) return;
    isFrom ? setDateFrom(day) : setDateTo(day);
}

void SessionFilterPanelState::clearDate(bool isFrom) { isFrom ? setDateFrom(std::nullopt) : setDateTo(std::nullopt); }
