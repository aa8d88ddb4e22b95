/*
 * Turns calendar rows and stored plans into the cards of the planned-sessions list and carries out
 * the user's actions on them. The clock ticker, the two controllers' signals and several setters
 * lead to refresh(), which rebuilds the display state and emits changed(). While building cards it
 * also fills shown_, the table from card key to entry through which start, edit and assignTopic
 * find what a key stands for. One class serves both the home section and the week page: openWeek
 * creates a second model over the same environment and hands it to the plans controller as its
 * open page. Changes to plans go through PlannedSessionsController, whose plansChanged leads back
 * to refresh(). Work that has to wait runs in detached tasks holding QPointers, because the model
 * or a controller may be gone when they resume.
 */
#include "features/calendar/planned_sessions_section_model.h"

#include "features/calendar/plan_rules.h"
#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QCoreApplication>
#include <QLocale>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

namespace planned_section {

namespace {

// The conversion comes before the date is taken, so days are the user's days: 23:30 UTC on the 4th
// is 01:30 on the 5th at UTC+2 and counts as the 5th.
QDate localDate(const QDateTime &t) { return t.toLocalTime().date(); }

// (rank, time): all-day events, then timed entries by time, then plans without a start.
std::pair<int, std::optional<QDateTime>> orderOf(const Entry &e) {
    // The event decides even when a plan is attached, so a row sorts by the meeting's time and not
    // by the time stored in the plan.
    if (e.event) {
        if (e.event->isAllDay) return {0, e.event->startDate ? e.event->startDate : e.event->start};
        return {1, e.event->start};
    }
    // A plan with a start shares rank 1 with timed events, which lets the two kinds interleave by
    // time.
    if (e.plan && e.plan->plannedStart) return {1, e.plan->plannedStart->toDateTime()};
    return {2, std::nullopt};
}

// Gives, for example, all-day event, plan at 09:00, meeting at 14:00, plan without a start. The
// sort is stable, so plans without a start keep the order in which the controller lists them.
void sortEntries(std::vector<Entry> &entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const auto oa = orderOf(a), ob = orderOf(b);
        if (oa.first != ob.first) return oa.first < ob.first;
        if (oa.second && ob.second) return *oa.second < *ob.second;
        return false;
    });
}

QString joined(const QStringList &parts) { return parts.join(QStringLiteral(" • ")); }

}  // namespace

// Follows the same precedence as orderOf: the event's date wins over the plan's, so a plan
// attached to a meeting is listed on the meeting's day. No value means the entry has no date;
// listItems puts a plan like that under today.
std::optional<QDate> Entry::day() const {
    if (event) {
        if (event->isAllDay) {
            if (event->startDate) return localDate(*event->startDate);
            if (event->start) return localDate(*event->start);
            return std::nullopt;
        }
        if (event->start) return localDate(*event->start);
        return std::nullopt;
    }
    if (plan && plan->plannedStart) return localDate(plan->plannedStart->toDateTime());
    return std::nullopt;
}

// Merges rows and plans without showing a plan twice. The split of the rows is taken as given: a
// row from todayRows stays in today and one from upcomingRows goes to later, whatever its own
// date. Loose plans are placed by day: with today the 10th, a plan for the 8th and one without a
// start land in today, and one for the 12th in the group of the 12th.
Lists listItems(const std::vector<TodayCalendarRow> &todayRows, const std::vector<TodayCalendarRow> &upcomingRows,
                const std::vector<PlannedSession> &plans, const QDateTime &now) {
    const QDate today = localDate(now);
    // Ids are gathered from both row lists before the first plan is placed, since a plan may hang
    // on a row of either list.
    QSet<QString> attached;
    for (const auto *rows : {&todayRows, &upcomingRows})
        for (const TodayCalendarRow &r : *rows)
            if (r.plan) attached.insert(r.plan->id);
    Lists lists;
    std::vector<Entry> later;
    for (const TodayCalendarRow &r : todayRows) lists.today.push_back({r.event, r.plan, r.suggestedTopic});
    for (const TodayCalendarRow &r : upcomingRows) later.push_back({r.event, r.plan, r.suggestedTopic});
    for (const PlannedSession &p : plans) {
        if (attached.contains(p.id)) continue;
        Entry entry{std::nullopt, p, std::nullopt};
        const std::optional<QDate> day = entry.day();
        // Past days count as today here, so a missed plan stays in view, where its card can offer
        // removal.
        if (!day || *day <= today) lists.today.push_back(std::move(entry));
        else later.push_back(std::move(entry));
    }
    // Sorting before grouping leaves the entries inside each group in order, because they are
    // appended in sequence.
    sortEntries(later);
    for (Entry &e : later) {
        const QDate day = e.day().value_or(today);
        auto group = std::find_if(lists.later.begin(), lists.later.end(), [&](const DayGroup &g) { return g.day == day; });
        if (group == lists.later.end()) {
            lists.later.push_back({day, {}});
            group = std::prev(lists.later.end());
        }
        group->entries.push_back(std::move(e));
    }
    // The groups need their own sort. The earlier one ranks all-day events of any date first, so
    // an all-day event on the 14th creates its group before a 09:00 plan on the 12th does.
    std::stable_sort(lists.later.begin(), lists.later.end(), [](const DayGroup &a, const DayGroup &b) { return a.day < b.day; });
    sortEntries(lists.today);
    return lists;
}

// Builds the card of an entry that has no event. `showDate` is set for today's list, which also
// holds plans from past days; under a later day's heading the time of day is enough.
Card planCard(const PlannedSession &plan, const QDateTime &now, bool notOnCalendar, bool showDate) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    const std::optional<QDateTime> start = plan.plannedStart ? std::optional(plan.plannedStart->toDateTime().toLocalTime()) : std::nullopt;
    const QDate today = localDate(now);
    // `passed` and `missed` exclude each other: with now at 10:00 on the 10th, a start at 09:00 on
    // the 10th has passed, while one at 09:00 on the 9th is missed.
    const bool isToday = start && start->date() == today;
    const bool passed = isToday && *start < now;
    const bool missed = start && start->date() < today;
    QString time;
    // Three cases: no start gives the "no time" text, a start today or a card without date gives
    // the time of day, and the rest gets the label that is worked out relative to `now`.
    if (!start) time = texts.planTimeNone();
    else if (isToday || !showDate) time = plan_rules::timeOfDay(*start);
    else time = *plan_rules::timeLabel(*start, now);
    // The order of the parts is the reading order. A missed plan that is gone from the calendar
    // reads: missed, time, not on calendar, with a bullet between the parts.
    QStringList parts;
    if (missed) parts << texts.plannedMissed();
    parts << time;
    if (passed) parts << texts.plannedTimePassed();
    if (notOnCalendar) parts << texts.plannedNotOnCalendar();
    Card card;
    card.key = QStringLiteral("planned-card-") + plan.id;
    card.title = plan.title;
    card.timeLine = joined(parts);
    card.linked = plan.calendarLink.has_value();
    // The missed check overrides the rule in plan_rules, so a plan from a past day is not offered
    // as ready.
    card.readyToStart = !missed && plan_rules::readyToStart(start, now);
    card.prepped = plan_rules::isPrepped(plan);
    card.missed = missed;
    return card;
}

// Builds the card of an entry with an event, with or without a plan. The plan supplies the title
// and the prepped state, while the times come from the event.
Card eventCard(const CalendarEventPreview &event, const std::optional<PlannedSession> &plan, const QDateTime &now) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    Card card;
    card.key = QStringLiteral("planned-event-") + plan_rules::eventKey(event);
    // Titles are tested after trimming, so a plan title of spaces falls through to the event's
    // title, and a blank one there to the untitled text.
    if (plan && !plan->title.trimmed().isEmpty()) card.title = plan->title.trimmed();
    else if (!event.title.trimmed().isEmpty()) card.title = event.title.trimmed();
    else card.title = texts.untitledSession();
    // Readiness falls back to the start date when the event has no exact start; the all-day flag
    // goes along so that plan_rules can tell the two apart.
    const std::optional<QDateTime> readiness = event.start ? event.start : event.startDate;
    card.readyToStart = plan_rules::readyToStart(readiness, now, event.isAllDay);
    // An event without an exact start shows the all-day text even when it is not flagged as
    // all-day.
    card.timeLine = !event.isAllDay && event.start ? plan_rules::timeOfDay(*event.start) : texts.plannedAllDay();
    card.linked = true;
    card.prepped = plan_rules::isPrepped(plan);
    return card;
}

// The uid is part of both keys, so accounts sharing a device keep separate collapsed and intro
// states.
QString collapsedKey(const QString &uid) { return QStringLiteral("planned_sessions_collapsed_") + uid; }
QString introKey(const QString &uid) { return QStringLiteral("planned_sessions_intro_hidden_") + uid; }

}  // namespace planned_section

namespace {

// A function-local static is built on first use, so it does not depend on the initialization order
// of other globals.
PlannedSessionsSectionModel::Environment &appEnvironmentSlot() {
    static PlannedSessionsSectionModel::Environment environment;
    return environment;
}

// No service is there: no plans, calendar, account or topics; nothing starts.
class NoSectionSources final : public PlannedSessionsSectionModel::Sources {
public:
    PlannedSessionsController *plans() const override { return nullptr; }
    TodayCalendarController *today() const override { return nullptr; }
    QString currentUid() const override { return {}; }
    bool sessionBusy() const override { return false; }
    void startPlan(PlannedSession, std::optional<CalendarEventPreview>) override {}
    void startEvent(CalendarEventPreview) override {}
    bool connectCardHoldsIntro(bool, const QString &) const override { return false; }
    bool audioRecordingEnabled() const override { return false; }
    std::vector<CalendarRowTopic> topics() const override { return {}; }
    QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic) override { co_return std::nullopt; }
};

const QString kLogTag = QStringLiteral("[PlannedSessions] ");

// A finished task for callbacks that must return a QCoro::Task but do their work at once, such as
// the editor's onStart.
QCoro::Task<void> nothing() { co_return; }

// The plan handed to the editor carries the meeting's current time (nothing is saved here).
PlannedSession withMeetingTime(const PlannedSession &plan, const CalendarEventPreview &event) {
    // The start and the link's originalStart are changed together so they agree: for a plan stored
    // at 10:00 whose meeting moved to 11:00, the editor gets 11:00 in both. Without a link, or
    // when the event has neither start nor start date, the plan is returned unchanged.
    const std::optional<QDateTime> start = event.start ? event.start : event.startDate;
    if (!start || !plan.calendarLink) return plan;
    PlannedSessionCalendarLink link = *plan.calendarLink;
    link.originalStart = firebase::Timestamp::fromDateTime(*start);
    return plan.copyWith({.plannedStart = firebase::Timestamp::fromDateTime(*start), .calendarLink = link});
}

void showSaveFailed() {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    ToastService::showError(texts.error(), ToastService::described(texts.planSaveFailed()));
}

void showPlanGone() {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    ToastService::showWarning(texts.warning(), ToastService::described(texts.plannedSessionGone()));
}

}  // namespace

void PlannedSessionsSectionModel::setAppEnvironment(Environment environment) { appEnvironmentSlot() = std::move(environment); }

// Copies the app environment as it stands now; a later setAppEnvironment reaches only models built
// after it.
PlannedSessionsSectionModel::PlannedSessionsSectionModel(QObject *parent)
    : PlannedSessionsSectionModel(appEnvironmentSlot(), parent) {}

PlannedSessionsSectionModel::PlannedSessionsSectionModel(Environment environment, QObject *parent)
    : PlannedSessionsSectionModel(std::move(environment), View::Home, parent) {}

PlannedSessionsSectionModel::PlannedSessionsSectionModel(Environment environment, View view, QObject *parent)
    : QObject(parent), env_(std::move(environment)), view_(view) {
    // Replacing a null source here is what lets the other methods use env_.sources without a
    // check.
    if (!env_.sources) env_.sources = std::make_shared<NoSectionSources>();
    // Cards depend on the current time as well as on data: a start passes, a plan becomes ready or
    // the day changes with no signal from a controller. The ticker covers those cases.
    ticker_ = Clock::instance().createTimer(this);
    connect(ticker_, &ClockTimer::timeout, this, &PlannedSessionsSectionModel::refresh);
    ticker_->start(std::chrono::seconds(kTickSeconds));
    watch();
    refresh();
}

// QObject would drop these connections too, but only in its own destructor, after this class's
// members are destroyed. Cutting them here keeps a late signal from running refresh() on a
// half-destroyed model.
PlannedSessionsSectionModel::~PlannedSessionsSectionModel() {
    for (const auto &c : connections_) QObject::disconnect(c);
}

// Called from the constructor, so it connects to the controllers that exist at that moment and
// skips a null one.
void PlannedSessionsSectionModel::watch() {
    if (PlannedSessionsController *plans = env_.sources->plans())
        connections_ << connect(plans, &PlannedSessionsController::plansChanged, this, &PlannedSessionsSectionModel::refresh);
    if (TodayCalendarController *today = env_.sources->today()) {
        connections_ << connect(today, &TodayCalendarController::rowsChanged, this, &PlannedSessionsSectionModel::refresh);
        connections_ << connect(today, &TodayCalendarController::calendarLoadFailedChanged, this, &PlannedSessionsSectionModel::refresh);
    }
}

// Asked anew on each call instead of being kept, which lets openAfterMeetingLanguage notice that
// the account changed while it waited.
QString PlannedSessionsSectionModel::uid() const { return env_.sources->currentUid(); }

// The flag feeds the connect-card question in refresh() and is handed on to the week model by
// openWeek. An unchanged value returns early and spares a rebuild.
void PlannedSessionsSectionModel::setEligible(bool eligible) {
    if (eligible_ == eligible) return;
    eligible_ = eligible;
    refresh();
}

void PlannedSessionsSectionModel::setShowIntro(bool show) {
    if (showIntro_ == show) return;
    showIntro_ = show;
    refresh();
}

// Runs on each refresh but reads the store only when needed: introHidden_ without a value means
// nothing has been read yet, and a different uid makes both flags load again for the new account.
void PlannedSessionsSectionModel::loadPreferences() {
    const QString user = uid();
    if (introHidden_ && preferencesUid_ == user) return;
    preferencesUid_ = user;
    // A value of another type reads false.
    collapsed_ = PreferencesStore::instance().getBool(planned_section::collapsedKey(user)).value_or(false);
    introHidden_ = PreferencesStore::instance().getBool(planned_section::introKey(user)).value_or(false);
}

bool PlannedSessionsSectionModel::available() const {
    PlannedSessionsController *plans = env_.sources->plans();
    return plans != nullptr;
}

// Empty when the list is short enough to show whole. It uses the same threshold as the limit in
// refresh(), so the label appears exactly when there is something to cut.
QString PlannedSessionsSectionModel::showAllLabel() const {
    if (entryCount_ <= kShortList) return {};
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    return showAll_ ? texts.plannedShowFewer() : texts.plannedShowAll(entryCount_);
}

void PlannedSessionsSectionModel::refresh() {
    // A week page still open when the App ends hears the services close after the application
    // object (and the catalogue) is gone: nothing to show any more.
    if (!QCoreApplication::instance()) return;
    // Must come first: the intro decisions below need introHidden_ to hold the current account's
    // value.
    loadPreferences();
    PlannedSessionsController *plans = env_.sources->plans();
    TodayCalendarController *today = env_.sources->today();
    // Taken once, so the cards of one pass agree on what is today and what has passed, even across
    // midnight.
    const QDateTime now = Clock::instance().now();
    calendarLoadFailed_ = today && today->calendarLoadFailed();
    const QSet<QString> gone = today ? today->gonePlanIds() : QSet<QString>{};
    const std::vector<PlannedSession> planList = plans ? plans->plans() : std::vector<PlannedSession>{};
    const std::vector<TodayCalendarRow> todayRows = today ? today->todayRows() : std::vector<TodayCalendarRow>{};
    const std::vector<TodayCalendarRow> upcoming = today ? today->upcomingRows() : std::vector<TodayCalendarRow>{};
    busy_ = env_.sources->sessionBusy();
    showsPastLabel_ = plans && (!planList.empty() || !todayRows.empty() || !upcoming.empty());

    // Once the user has a plan, the intro is gone for good.
    if (!planList.empty() && introHidden_ && !*introHidden_) hideIntro();
    const bool cardHolds = env_.sources->connectCardHoldsIntro(eligible_, uid());
    // The intro is offered only when the preference has been read and is false, there are no plans
    // and no rows today, and the connect card does not claim the place. Upcoming rows alone do not
    // hold it back.
    offerIntro_ = showIntro_ && planList.empty() && todayRows.empty() && introHidden_ && !*introHidden_ && !cardHolds;

    const planned_section::Lists lists = planned_section::listItems(todayRows, upcoming, planList, now);
    hasGroups_ = !lists.later.empty();
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    // Points into `lists`, which lives until the end of this method.
    const std::vector<planned_section::Entry> *entries = &lists.today;
    bool todayList = true;
    heading_ = texts.plannedUpcoming();
    // With nothing for today, the section shows the nearest later day and adds its label to the
    // heading. todayList turns false, so those cards leave out the date and the "not on calendar"
    // note.
    if (lists.today.empty() && hasGroups_) {
        entries = &lists.later.front().entries;
        todayList = false;
        heading_ += QStringLiteral(" · ") + plan_rules::dayLabel(lists.later.front().day, now);
    }
    // The full length of the chosen list, before shortening; showAllLabel() reports this number.
    entryCount_ = int(entries->size());
    const bool saveAudioDefault = env_.sources->audioRecordingEnabled();
    // The three are cleared together because cardVariant refills shown_ along with the cards. A
    // leftover record would let a key that is no longer displayed still resolve to an old entry.
    cards_.clear();
    days_.clear();
    shown_.clear();
    if (isWeek()) {
        // Today and the six following days, each whole (calendar arithmetic), then later days.
        const QDate today = now.toLocalTime().date();
        // Passing `day == today` as todayList gives today's cards the dates and notes that the
        // home list gives them.
        const auto dayBlock = [&](const QDate &day, const std::vector<planned_section::Entry> &dayEntries) {
            QVariantList dayCards;
            for (const planned_section::Entry &entry : dayEntries)
                dayCards << cardVariant(entry, now, gone, day == today, saveAudioDefault);
            QVariantMap block;
            block.insert(QStringLiteral("key"), day.toString(Qt::ISODate));
            block.insert(QStringLiteral("label"), day == today ? texts.today() : plan_rules::dayLabel(day, now));
            block.insert(QStringLiteral("isToday"), day == today);
            block.insert(QStringLiteral("cards"), dayCards);
            days_ << block;
        };
        // Uses the today list rather than a day group, so overdue plans and plans without a start
        // appear in today's block.
        dayBlock(today, lists.today);
        // These six days get a block even when empty. With today the 4th they are the 5th to the
        // 10th, and the loop below continues from the 11th, with only the days that have entries.
        for (int offset = 1; offset <= 6; ++offset) {
            const QDate day = today.addDays(offset);
            const auto group = std::find_if(lists.later.begin(), lists.later.end(),
                                            [&](const planned_section::DayGroup &g) { return g.day == day; });
            dayBlock(day, group == lists.later.end() ? std::vector<planned_section::Entry>{} : group->entries);
        }
        for (const planned_section::DayGroup &group : lists.later)
            if (group.day > today.addDays(6)) dayBlock(group.day, group.entries);
        emit changed();
        return;
    }
    // Entries beyond the limit get no card and so no record in shown_; their keys resolve to
    // nothing until the list is expanded.
    const int limit = (showAll_ || entryCount_ <= kShortList) ? entryCount_ : kShortListShown;
    for (int i = 0; i < limit; ++i) cards_ << cardVariant((*entries)[std::size_t(i)], now, gone, todayList, saveAudioDefault);
    emit changed();
}

// Emits changed() without a refresh, since collapsing does not alter the cards.
void PlannedSessionsSectionModel::toggleCollapsed() {
    const QString key = planned_section::collapsedKey(uid());
    collapsed_ = !collapsed_;
    PreferencesStore::instance().setBool(key, collapsed_);
    emit changed();
}

// Needs a full refresh, because cards_ holds only the entries that were within the limit.
void PlannedSessionsSectionModel::toggleShowAll() {
    showAll_ = !showAll_;
    refresh();
}

// Also called from inside refresh() once a plan exists. Setting introHidden_ in memory stops the
// next refresh from calling it again; its changed() then comes ahead of the one that ends the
// refresh.
void PlannedSessionsSectionModel::hideIntro() {
    const QString key = planned_section::introKey(uid());
    introHidden_ = true;
    offerIntro_ = false;
    PreferencesStore::instance().setBool(key, true);
    emit changed();
}

// entryOf returns a copy, so the entry stays valid while closing the page changes other state. A
// key no longer on screen is ignored.
void PlannedSessionsSectionModel::start(const QString &cardKey) {
    const std::optional<planned_section::Entry> entry = entryOf(cardKey);
    if (!entry) return;
    // From the week page the page closes first, even when the start is then refused.
    closeWeek();
    startEntry(env_.sources, entry->event, entry->plan);
}

// Only one retry runs at a time. The flag is set after the null check, because runRetry is what
// clears it and would not run without a calendar.
void PlannedSessionsSectionModel::retryCalendar() {
    if (retrying_) return;
    TodayCalendarController *today = env_.sources->today();
    if (!today) return;
    retrying_ = true;
    emit changed();
    fireAndForget(runRetry(QPointer<PlannedSessionsSectionModel>(this), QPointer<TodayCalendarController>(today)),
                  kLogTag + QStringLiteral("Calendar retry failed"), FailureLogLevel::Warning);
}

// A failed refresh is logged and not rethrown, so the lines after the try block also run then and
// the retrying state does not stay set.
QCoro::Task<void> PlannedSessionsSectionModel::runRetry(QPointer<PlannedSessionsSectionModel> self,
                                                        QPointer<TodayCalendarController> calendar) {
    try {
        if (calendar) {
            QCoro::Task<void> refreshing = calendar->refreshCalendar();
            co_await std::move(refreshing);
        }
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Calendar retry failed"), e);
    }
    // The model may have been destroyed during the wait. The flag is cleared before refresh(),
    // whose changed() then shows it together with the new rows.
    if (!self) co_return;
    self->retrying_ = false;
    self->refresh();
}

// Builds the map for one card and records the entry under its key in shown_. An entry must hold an
// event or a plan: without an event the plan is dereferenced unchecked.
QVariantMap PlannedSessionsSectionModel::cardVariant(const planned_section::Entry &entry, const QDateTime &now,
                                                     const QSet<QString> &gone, bool todayList, bool saveAudioDefault) {
    const planned_section::Card card =
        entry.event ? planned_section::eventCard(*entry.event, entry.plan, now)
                    : planned_section::planCard(*entry.plan, now, todayList && gone.contains(entry.plan->id), todayList);
    // Either id may be empty. The keys below are chosen by kind, so those of an event row rest on
    // the event key even when it carries a plan.
    const QString planId = entry.plan ? entry.plan->id : QString();
    const QString eventKey = entry.event ? plan_rules::eventKey(*entry.event) : QString();
    QVariantMap m;
    m.insert(QStringLiteral("key"), card.key);
    m.insert(QStringLiteral("title"), card.title);
    m.insert(QStringLiteral("timeLine"), card.timeLine);
    m.insert(QStringLiteral("linked"), card.linked);
    m.insert(QStringLiteral("readyToStart"), card.readyToStart);
    m.insert(QStringLiteral("prepped"), card.prepped);
    m.insert(QStringLiteral("isEvent"), entry.event.has_value());
    // The plan's own choice wins, including an explicit false while the default is true; the
    // default applies only when the plan has none.
    m.insert(QStringLiteral("saveAudio"), entry.plan && entry.plan->saveAudio ? *entry.plan->saveAudio : saveAudioDefault);
    m.insert(QStringLiteral("planId"), planId);
    // Milliseconds, or a null value when there is no planned start; setPlanTime takes the time
    // back in the same form.
    m.insert(QStringLiteral("timeMs"), entry.plan && entry.plan->plannedStart ? QVariant(entry.plan->plannedStart->toMilliseconds()) : QVariant());
    m.insert(QStringLiteral("prepKey"), entry.event ? QStringLiteral("planned-event-prep-") + eventKey : QStringLiteral("planned-prep-") + planId);
    m.insert(QStringLiteral("startKey"), entry.event ? QStringLiteral("planned-event-start-") + eventKey : QStringLiteral("planned-start-") + planId);
    m.insert(QStringLiteral("removeKey"), QStringLiteral("planned-remove-") + planId);
    m.insert(QStringLiteral("editTimeKey"), QStringLiteral("planned-edit-time-") + planId);
    m.insert(QStringLiteral("dismissKey"), entry.plan ? QStringLiteral("planned-dismiss-") + planId : QString());
    // A plan alone re-times from its card unless a calendar owns its time; a missed one can be removed.
    m.insert(QStringLiteral("canEditTime"), !entry.event && entry.plan && !entry.plan->calendarLink);
    m.insert(QStringLiteral("canRemove"), !entry.event && card.missed);
    QString topicKey;
    // With a plan, only the plan's topic counts, so a suggestion is not shown for a plan that has
    // none. Without a plan, the suggestion counts only if it belongs to the signed-in user and is
    // still among the current topics.
    if (entry.plan) topicKey = plan_rules::shownTopicKey(env_.sources->topics(), *entry.plan);
    else if (entry.suggestedTopic && entry.suggestedTopic->userId == uid() && topicOf(plan_rules::topicKey(*entry.suggestedTopic)))
        topicKey = plan_rules::topicKey(*entry.suggestedTopic);
    m.insert(QStringLiteral("topicKey"), topicKey);
    // Keeps a copy of the entry, so an action works on what the card showed even if the
    // controllers' lists have changed since.
    shown_.emplace_back(card.key, entry);
    return m;
}

std::optional<planned_section::Entry> PlannedSessionsSectionModel::entryOf(const QString &cardKey) const {
    const auto found = std::find_if(shown_.begin(), shown_.end(), [&](const auto &s) { return s.first == cardKey; });
    if (found == shown_.end()) return std::nullopt;
    return found->second;
}

// An empty key means no topic; another key is looked up in the current topics, so one that has
// been removed gives no value.
std::optional<CalendarRowTopic> PlannedSessionsSectionModel::topicOf(const QString &key) const {
    if (key.isEmpty()) return std::nullopt;
    return plan_rules::topicForKey(env_.sources->topics(), key);
}

QVariantList PlannedSessionsSectionModel::topicChoices() const {
    return plan_rules::topicChoices(env_.sources->topics());
}

QObject *PlannedSessionsSectionModel::weekEditor() const { return weekEditor_.data(); }
PlannedSessionEditor *PlannedSessionsSectionModel::weekEditorObject() const { return weekEditor_.data(); }

// Uses nothing of the model, only the sources passed in, so the editor's start callback still
// works after the model is gone. Exceptions end here in the log and do not reach the caller.
void PlannedSessionsSectionModel::startEntry(std::shared_ptr<Sources> sources, std::optional<CalendarEventPreview> event,
                                             std::optional<PlannedSession> plan) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    try {
        // Checked before anything else, so a running session gets the "blocked" warning whether or
        // not the plan still exists.
        if (sources->sessionBusy()) {
            ToastService::showWarning(texts.warning(), ToastService::described(texts.plannedSessionStartBlocked()));
            return;
        }
        if (plan) {
            // The stored plan as it is now; one deleted elsewhere is not started.
            PlannedSessionsController *plans = sources->plans();
            // A missing controller is treated like a deleted plan. In both cases the start ends
            // there and does not fall back to the event.
            const std::optional<PlannedSession> current = plans ? plans->byId(plan->id) : std::nullopt;
            if (!current) {
                showPlanGone();
                return;
            }
            sources->startPlan(*current, event);
            return;
        }
        if (event) sources->startEvent(*event);
    } catch (const std::exception &e) {
        logger().w(kLogTag + (event ? QStringLiteral("Could not start a calendar session") : QStringLiteral("Could not start a planned session")), e);
    }
}

// The editor opens once the user's meeting language is loaded (the language its choice is measured
// against); nothing opens when the account changed meanwhile.
void PlannedSessionsSectionModel::openEditor(std::optional<PlannedSession> existing, std::optional<PlannedSession> draft,
                                             std::optional<CalendarEventPreview> event, bool editingPlan) {
    // When no language has to be loaded the editor opens within this call, so an exception reaches
    // the try blocks in edit() and addPlan(). On the waiting path it goes to fireAndForget
    // instead.
    if (!PlannedSessionEditor::appEnvironment().sources->loadsMeetingLanguage()) {
        openEditorNow(std::move(existing), std::move(draft), std::move(event), editingPlan);
        return;
    }
    fireAndForget(openAfterMeetingLanguage(QPointer<PlannedSessionsSectionModel>(this), uid(), std::move(existing),
                                           std::move(draft), std::move(event), editingPlan),
                  kLogTag + QStringLiteral("Could not open the plan editor"), FailureLogLevel::Warning);
}

// Parameters are taken by value because they live on in the coroutine's frame across the wait;
// references to the caller's arguments would dangle.
QCoro::Task<void> PlannedSessionsSectionModel::openAfterMeetingLanguage(QPointer<PlannedSessionsSectionModel> self, QString uid,
                                                                      std::optional<PlannedSession> existing,
                                                                      std::optional<PlannedSession> draft,
                                                                      std::optional<CalendarEventPreview> event,
                                                                      bool editingPlan) {
    // Holding the shared pointer keeps these sources alive through the wait, even if the editor's
    // environment is replaced meanwhile.
    const std::shared_ptr<PlannedSessionEditor::Sources> sources = PlannedSessionEditor::appEnvironment().sources;
    QCoro::Task<void> loading = sources->loadMeetingLanguage();
    co_await std::move(loading);
    if (!self || self->uid() != uid) co_return;
    self->openEditorNow(std::move(existing), std::move(draft), std::move(event), editingPlan);
}

// From the home section the editor opens through showPlannedSessionEditor; on the week page it
// becomes a child of this model, inside the page. Without a plans controller nothing opens.
void PlannedSessionsSectionModel::openEditorNow(std::optional<PlannedSession> existing, std::optional<PlannedSession> draft,
                                                std::optional<CalendarEventPreview> event, bool editingPlan) {
    PlannedSessionsController *plans = env_.sources->plans();
    if (!plans) return;
    QPointer<PlannedSessionsSectionModel> self(this);
    // Captured separately from `self`, so onStart can still start a session when the model has
    // been destroyed.
    const std::shared_ptr<Sources> sources = env_.sources;
    PlannedSessionEditor::Inputs inputs;
    inputs.existing = std::move(existing);
    inputs.draft = std::move(draft);
    const QString signedIn = uid();
    // Ties the editor to the account that opened it; with nobody signed in the field stays unset
    // instead of holding an empty uid.
    if (!signedIn.isEmpty()) inputs.expectedUid = signedIn;
    // The editor's start: the saved plan (with the event of its entry), or the event alone for an
    // untouched draft; nothing when an edited plan was not stored.
    inputs.onStart = [sources, event, editingPlan, self](std::optional<PlannedSession> saved) -> QCoro::Task<void> {
        // Does nothing for the home section. On the week page it closes the page before the
        // session starts, the same order as in start().
        if (self) self->closeWeek();
        if (editingPlan && !saved) return nothing();
        if (!event && !saved) return nothing();
        startEntry(sources, event, saved);
        return nothing();
    };
    if (!isWeek()) {
        showPlannedSessionEditor(plans, std::move(inputs));
        return;
    }
    // Closing ends only the editor and leaves the week page open, while dismissing closes the
    // whole page.
    inputs.onClose = [self] {
        if (self) self->closeWeekPage();
    };
    inputs.onDismiss = [self] {
        if (self) self->closeWeek();
    };
    // An editor that is still open is dropped first, so the week page holds one at most.
    closeWeekPage();
    weekEditor_ = new PlannedSessionEditor(std::move(inputs), this);
    emit weekEditorChanged();
}

// deleteLater is needed because the editor's own onClose callback leads here; an immediate delete
// would destroy it while its code is still running. The pointer is cleared before the signal, so
// listeners already see no editor.
void PlannedSessionsSectionModel::closeWeekPage() {
    if (!weekEditor_) return;
    weekEditor_->deleteLater();
    weekEditor_ = nullptr;
    emit weekEditorChanged();
}

// An entry with a plan opens that plan for editing; an event alone opens a draft with a fresh id.
// The last argument tells onStart which case it is: an untouched draft may still start its event,
// while an edited plan that was not stored starts nothing.
void PlannedSessionsSectionModel::edit(const QString &cardKey) {
    const std::optional<planned_section::Entry> entry = entryOf(cardKey);
    if (!entry) return;
    try {
        if (entry->plan) {
            const PlannedSession handed = entry->event ? withMeetingTime(*entry->plan, *entry->event) : *entry->plan;
            openEditor(handed, std::nullopt, entry->event, true);
            return;
        }
        if (!entry->event) return;
        // A draft of the event, filed under its suggested topic; not saved until it is edited.
        PlannedSession draft =
            plannedSessionFromCalendarEvent(*entry->event, QUuid::createUuid().toString(QUuid::WithoutBraces));
        std::optional<CalendarRowTopic> suggestion;
        // The same test as for the card's topicKey, so the draft is filed under the topic the card
        // showed, provided it still exists.
        if (entry->suggestedTopic && entry->suggestedTopic->userId == uid()) suggestion = topicOf(plan_rules::topicKey(*entry->suggestedTopic));
        if (suggestion) draft = plan_rules::withTopic(draft, suggestion);
        openEditor(std::nullopt, draft, entry->event, false);
    } catch (const std::exception &e) {
        // An event without an id or start cannot carry a plan.
        logger().w(kLogTag + QStringLiteral("Could not open a planned session"), e);
        showSaveFailed();
    }
}

void PlannedSessionsSectionModel::addPlan() {
    try {
        openEditor(std::nullopt, std::nullopt, std::nullopt, false);
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Could not open a planned session"), e);
    }
}

// The retry refreshes the calendar controller that both models listen to, so the new rows reach
// the week page through its own connection. The week model is created without a parent, because
// openPage passes its ownership to the plans controller.
void PlannedSessionsSectionModel::openWeek() {
    PlannedSessionsController *plans = env_.sources->plans();
    if (!plans) return;
    retryCalendar();
    auto *week = new PlannedSessionsSectionModel(env_, View::Week);
    week->setEligible(eligible_);
    plans->openPage(QStringLiteral("week"), week);
}

// A no-op outside the week view, so shared paths such as start() can call it without asking which
// view they are in.
void PlannedSessionsSectionModel::closeWeek() {
    if (!isWeek()) return;
    if (PlannedSessionsController *plans = env_.sources->plans()) plans->closePage();
}

// With an editor open, its handler gets to save and close; `false` keeps the week page itself
// open. The check for a registered handler matters because requestClosePage closes the page when
// there is none. Otherwise an editor still held is dropped, and with none nothing happens.
void PlannedSessionsSectionModel::escapeInWeek() {
    PlannedSessionsController *plans = env_.sources->plans();
    if (plans && plans->hasEditorCloser() && weekEditor_) {
        fireAndForget(plans->requestClosePage(false), kLogTag + QStringLiteral("Could not close a planned session"),
                      FailureLogLevel::Warning);
        return;
    }
    closeWeekPage();
}

// Runs to completion within the call, so the return value tells whether the delete went through.
// An empty expectedUid is passed on as no expected account. Without a controller it returns false
// and shows no message.
bool PlannedSessionsSectionModel::deletePlan(const QString &planId, const QString &expectedUid) {
    PlannedSessionsController *plans = env_.sources->plans();
    if (!plans) return false;
    try {
        plans->deleteNow(planId, expectedUid.isEmpty() ? std::nullopt : std::optional<QString>(expectedUid));
        return true;
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Could not delete a planned session"), e);
        showSaveFailed();
        return false;
    }
}

void PlannedSessionsSectionModel::setPlanTime(const QString &planId, const QVariant &time, const QString &expectedUid) {
    PlannedSessionsController *plans = env_.sources->plans();
    if (!plans) return;
    const std::optional<PlannedSession> current = plans->byId(planId);
    // The plan is looked up by id and not taken from the card, so the new time is applied to its
    // current contents. If it is gone, the signal tells the time dialog as well as the user.
    if (!current) {
        showPlanGone();
        emit timeDialogPlanGone();
        return;
    }
    PlanPatch<firebase::Timestamp> start = std::nullopt;
    if (time.isValid() && !time.isNull()) start = firebase::Timestamp::fromMilliseconds(time.toLongLong());
    const std::optional<QString> account = expectedUid.isEmpty() ? std::nullopt : std::optional<QString>(expectedUid);
    QPointer<PlannedSessionsSectionModel> self(this);
    // The coroutine lambda captures nothing and takes parameters instead. Captures live in the
    // lambda object, a temporary that is gone after this statement, while parameters are kept in
    // the coroutine's frame.
    fireAndForget(
        [](QPointer<PlannedSessionsController> controller, PlannedSession plan, std::optional<QString> account,
           QPointer<PlannedSessionsSectionModel> self) -> QCoro::Task<void> {
            try {
                if (!controller) co_return;
                // `true` requires the plan to exist still, so one deleted after the lookup above
                // is reported as gone and not stored again.
                QCoro::Task<PlannedSession> saving = controller->save(plan, true, account);
                co_await std::move(saving);
            } catch (const PlannedSessionGone &) {
                showPlanGone();
                if (self) emit self->timeDialogPlanGone();
            } catch (const std::exception &e) {
                logger().w(kLogTag + QStringLiteral("Could not change a planned session time"), e);
                if (self) showSaveFailed();
            }
        }(QPointer<PlannedSessionsController>(plans), current->copyWith({.plannedStart = start}), account, self),
        kLogTag + QStringLiteral("Could not change a planned session time"), FailureLogLevel::Warning);
}

// Files an entry under a topic: an existing plan is updated, an event without one gets a new plan.
// An empty or unknown key hands withTopic no topic.
void PlannedSessionsSectionModel::assignTopic(const QString &cardKey, const QString &topicKey) {
    const std::optional<planned_section::Entry> entry = entryOf(cardKey);
    PlannedSessionsController *plans = env_.sources->plans();
    if (!entry || !plans || (!entry->plan && !entry->event)) return;
    // Remembered before any waiting, so that save() refuses the change if another account has
    // signed in by then.
    const QString account = uid();
    try {
        std::optional<PlannedSession> target = entry->plan;
        // Filing an unplanned event creates a plan linked to it.
        if (!target) target = plannedSessionFromCalendarEvent(*entry->event, QUuid::createUuid().toString(QUuid::WithoutBraces));
        fireAndForget(
            [](QPointer<PlannedSessionsController> controller, std::shared_ptr<Sources> reserve,
               PlannedSession target, bool hadPlan, std::optional<CalendarRowTopic> topic,
               std::optional<QString> account) -> QCoro::Task<void> {
                try {
                    // A topic with only a local id gets its cloud id first, so the plan never
                    // names it by the local id alone.
                    std::optional<QString> reserved;
                    // The reservation is skipped for organization topics and for topics that
                    // already have either cloud id; `reserved` then stays without a value.
                    if (reserve && topic && !topic->orgId && topic->firestoreId.isEmpty() && topic->syncDocId.isEmpty()) {
                        QCoro::Task<std::optional<QString>> reserving = reserve->reserveTopicId(*topic);
                        reserved = co_await std::move(reserving);
                    }
                    // The controller may have gone while the id was being reserved.
                    if (!controller) co_return;
                    std::optional<PlannedSession> base = target;
                    // An existing plan is read again after the wait, so edits made meanwhile are
                    // not overwritten by the card's older copy. A new plan has nothing to read and
                    // is saved from the prepared target, with hadPlan false so that its absence is
                    // accepted.
                    if (hadPlan) {
                        base = controller->byId(target.id);
                        // Thrown into the handler below that also serves save(), so both ways of
                        // finding the plan gone give the same warning.
                        if (!base) throw PlannedSessionGone(target.id);
                    }
                    QCoro::Task<PlannedSession> saving = controller->save(plan_rules::withTopic(*base, topic, reserved), hadPlan, account);
                    co_await std::move(saving);
                } catch (const PlannedSessionGone &) {
                    showPlanGone();
                } catch (const std::exception &e) {
                    logger().w(kLogTag + QStringLiteral("Could not file a planned session under a Topic"), e);
                    showSaveFailed();
                }
            }(QPointer<PlannedSessionsController>(plans), env_.sources, *target, entry->plan.has_value(), topicOf(topicKey),
              account.isEmpty() ? std::nullopt : std::optional<QString>(account)),
            kLogTag + QStringLiteral("Could not file a planned session under a Topic"), FailureLogLevel::Warning);
    } catch (const std::exception &e) {
        // Covers what fails before the task starts, such as building a plan from an event that
        // cannot carry one; failures inside the task have their own handlers above.
        logger().w(kLogTag + QStringLiteral("Could not file a planned session under a Topic"), e);
        showSaveFailed();
    }
}
