#include "features/calendar/planned_sessions_section_model.h"

#include "features/calendar/plan_rules.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QLocale>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

namespace planned_section {

namespace {

QDate localDate(const QDateTime &t) { return t.toLocalTime().date(); }

// (rank, time): all-day events, then timed entries by time, then plans without a start.
std::pair<int, std::optional<QDateTime>> orderOf(const Entry &e) {
    if (e.event) {
        if (e.event->isAllDay) return {0, e.event->startDate ? e.event->startDate : e.event->start};
        return {1, e.event->start};
    }
    if (e.plan && e.plan->plannedStart) return {1, e.plan->plannedStart->toDateTime()};
    return {2, std::nullopt};
}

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

Lists listItems(const std::vector<TodayCalendarRow> &todayRows, const std::vector<TodayCalendarRow> &upcomingRows,
                const std::vector<PlannedSession> &plans, const QDateTime &now) {
    const QDate today = localDate(now);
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
        if (!day || *day <= today) lists.today.push_back(std::move(entry));
        else later.push_back(std::move(entry));
    }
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
    std::stable_sort(lists.later.begin(), lists.later.end(), [](const DayGroup &a, const DayGroup &b) { return a.day < b.day; });
    sortEntries(lists.today);
    return lists;
}

Card planCard(const PlannedSession &plan, const QDateTime &now, bool notOnCalendar, bool showDate) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    const std::optional<QDateTime> start = plan.plannedStart ? std::optional(plan.plannedStart->toDateTime().toLocalTime()) : std::nullopt;
    const QDate today = localDate(now);
    const bool isToday = start && start->date() == today;
    const bool passed = isToday && *start < now;
    const bool missed = start && start->date() < today;
    QString time;
    if (!start) time = texts.planTimeNone();
    else if (isToday || !showDate) time = plan_rules::timeOfDay(*start);
    else time = *plan_rules::timeLabel(*start, now);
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
    card.readyToStart = !missed && plan_rules::readyToStart(start, now);
    card.prepped = plan_rules::isPrepped(plan);
    card.missed = missed;
    return card;
}

Card eventCard(const CalendarEventPreview &event, const std::optional<PlannedSession> &plan, const QDateTime &now) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    Card card;
    card.key = QStringLiteral("planned-event-") + plan_rules::eventKey(event);
    if (plan && !plan->title.trimmed().isEmpty()) card.title = plan->title.trimmed();
    else if (!event.title.trimmed().isEmpty()) card.title = event.title.trimmed();
    else card.title = texts.untitledSession();
    const std::optional<QDateTime> readiness = event.start ? event.start : event.startDate;
    card.readyToStart = plan_rules::readyToStart(readiness, now, event.isAllDay);
    card.timeLine = !event.isAllDay && event.start ? plan_rules::timeOfDay(*event.start) : texts.plannedAllDay();
    card.linked = true;
    card.prepped = plan_rules::isPrepped(plan);
    return card;
}

QString collapsedKey(const QString &uid) { return QStringLiteral("planned_sessions_collapsed_") + uid; }
QString introKey(const QString &uid) { return QStringLiteral("planned_sessions_intro_hidden_") + uid; }

}  // namespace planned_section

namespace {

PlannedSessionsSectionModel::Environment &appEnvironmentSlot() {
    static PlannedSessionsSectionModel::Environment environment;
    return environment;
}

const QString kLogTag = QStringLiteral("[PlannedSessions] ");

}  // namespace

void PlannedSessionsSectionModel::setAppEnvironment(Environment environment) { appEnvironmentSlot() = std::move(environment); }

PlannedSessionsSectionModel::PlannedSessionsSectionModel(QObject *parent)
    : PlannedSessionsSectionModel(appEnvironmentSlot(), parent) {}

PlannedSessionsSectionModel::PlannedSessionsSectionModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    ticker_ = Clock::instance().createTimer(this);
    connect(ticker_, &ClockTimer::timeout, this, &PlannedSessionsSectionModel::refresh);
    ticker_->start(std::chrono::seconds(kTickSeconds));
    watch();
    refresh();
}

PlannedSessionsSectionModel::~PlannedSessionsSectionModel() {
    for (const auto &c : connections_) QObject::disconnect(c);
}

void PlannedSessionsSectionModel::watch() {
    if (PlannedSessionsController *plans = env_.plans ? env_.plans() : nullptr)
        connections_ << connect(plans, &PlannedSessionsController::plansChanged, this, &PlannedSessionsSectionModel::refresh);
    if (TodayCalendarController *today = env_.today ? env_.today() : nullptr) {
        connections_ << connect(today, &TodayCalendarController::rowsChanged, this, &PlannedSessionsSectionModel::refresh);
        connections_ << connect(today, &TodayCalendarController::calendarLoadFailedChanged, this, &PlannedSessionsSectionModel::refresh);
    }
}

QString PlannedSessionsSectionModel::uid() const { return env_.currentUid ? env_.currentUid() : QString(); }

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

void PlannedSessionsSectionModel::loadPreferences() {
    const QString user = uid();
    if (introHidden_ && preferencesUid_ == user) return;
    preferencesUid_ = user;
    // A value of another type reads false.
    collapsed_ = PreferencesStore::instance().getBool(planned_section::collapsedKey(user)).value_or(false);
    introHidden_ = PreferencesStore::instance().getBool(planned_section::introKey(user)).value_or(false);
}

bool PlannedSessionsSectionModel::available() const {
    PlannedSessionsController *plans = env_.plans ? env_.plans() : nullptr;
    return plans != nullptr;
}

QString PlannedSessionsSectionModel::showAllLabel() const {
    if (entryCount_ <= kShortList) return {};
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    return showAll_ ? texts.plannedShowFewer() : texts.plannedShowAll(entryCount_);
}

void PlannedSessionsSectionModel::refresh() {
    loadPreferences();
    PlannedSessionsController *plans = env_.plans ? env_.plans() : nullptr;
    TodayCalendarController *today = env_.today ? env_.today() : nullptr;
    const QDateTime now = Clock::instance().now();
    calendarLoadFailed_ = today && today->calendarLoadFailed();
    const QSet<QString> gone = today ? today->gonePlanIds() : QSet<QString>{};
    const std::vector<PlannedSession> planList = plans ? plans->plans() : std::vector<PlannedSession>{};
    const std::vector<TodayCalendarRow> todayRows = today ? today->todayRows() : std::vector<TodayCalendarRow>{};
    const std::vector<TodayCalendarRow> upcoming = today ? today->upcomingRows() : std::vector<TodayCalendarRow>{};
    busy_ = env_.sessionBusy && env_.sessionBusy();
    showsPastLabel_ = plans && (!planList.empty() || !todayRows.empty() || !upcoming.empty());

    // Once the user has a plan, the intro is gone for good.
    if (!planList.empty() && introHidden_ && !*introHidden_) hideIntro();
    const bool cardHolds = env_.connectCardHoldsIntro ? env_.connectCardHoldsIntro(eligible_, uid()) : false;
    offerIntro_ = showIntro_ && planList.empty() && todayRows.empty() && introHidden_ && !*introHidden_ && !cardHolds;

    const planned_section::Lists lists = planned_section::listItems(todayRows, upcoming, planList, now);
    hasGroups_ = !lists.later.empty();
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    const std::vector<planned_section::Entry> *entries = &lists.today;
    bool todayList = true;
    heading_ = texts.plannedUpcoming();
    if (lists.today.empty() && hasGroups_) {
        entries = &lists.later.front().entries;
        todayList = false;
        heading_ += QStringLiteral(" · ") + plan_rules::dayLabel(lists.later.front().day, now);
    }
    entryCount_ = int(entries->size());
    const int limit = (showAll_ || entryCount_ <= kShortList) ? entryCount_ : kShortListShown;
    const bool saveAudioDefault = env_.audioRecordingEnabled && env_.audioRecordingEnabled();
    cards_.clear();
    shown_.clear();
    for (int i = 0; i < limit; ++i) {
        const planned_section::Entry &entry = (*entries)[std::size_t(i)];
        const planned_section::Card card =
            entry.event ? planned_section::eventCard(*entry.event, entry.plan, now)
                        : planned_section::planCard(*entry.plan, now, todayList && gone.contains(entry.plan->id), todayList);
        QVariantMap m;
        m.insert(QStringLiteral("key"), card.key);
        m.insert(QStringLiteral("title"), card.title);
        m.insert(QStringLiteral("timeLine"), card.timeLine);
        m.insert(QStringLiteral("linked"), card.linked);
        m.insert(QStringLiteral("readyToStart"), card.readyToStart);
        m.insert(QStringLiteral("prepped"), card.prepped);
        m.insert(QStringLiteral("isEvent"), entry.event.has_value());
        m.insert(QStringLiteral("saveAudio"), entry.plan && entry.plan->saveAudio ? *entry.plan->saveAudio : saveAudioDefault);
        cards_ << m;
        shown_.emplace_back(card.key, entry);
    }
    emit changed();
}

void PlannedSessionsSectionModel::toggleCollapsed() {
    const QString key = planned_section::collapsedKey(uid());
    collapsed_ = !collapsed_;
    PreferencesStore::instance().setBool(key, collapsed_);
    emit changed();
}

void PlannedSessionsSectionModel::toggleShowAll() {
    showAll_ = !showAll_;
    refresh();
}

void PlannedSessionsSectionModel::hideIntro() {
    const QString key = planned_section::introKey(uid());
    introHidden_ = true;
    offerIntro_ = false;
    PreferencesStore::instance().setBool(key, true);
    emit changed();
}

void PlannedSessionsSectionModel::start(const QString &cardKey) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    const auto found = std::find_if(shown_.begin(), shown_.end(), [&](const auto &s) { return s.first == cardKey; });
    if (found == shown_.end()) return;
    const planned_section::Entry entry = found->second;
    try {
        if (env_.sessionBusy && env_.sessionBusy()) {
            ToastService::showWarning(texts.warning(), ToastService::described(texts.plannedSessionStartBlocked()));
            return;
        }
        if (entry.plan) {
            // The stored plan as it is now; one deleted elsewhere is not started.
            PlannedSessionsController *plans = env_.plans ? env_.plans() : nullptr;
            const std::optional<PlannedSession> current = plans ? plans->byId(entry.plan->id) : std::nullopt;
            if (!current) {
                ToastService::showWarning(texts.warning(), ToastService::described(texts.plannedSessionGone()));
                return;
            }
            if (env_.startPlan) env_.startPlan(*current, entry.event);
            return;
        }
        if (entry.event && env_.startEvent) env_.startEvent(*entry.event);
    } catch (const std::exception &e) {
        logger().w(kLogTag + (entry.event ? QStringLiteral("Could not start a calendar session")
                                          : QStringLiteral("Could not start a planned session")),
                   e);
    }
}

void PlannedSessionsSectionModel::retryCalendar() {
    if (retrying_) return;
    TodayCalendarController *today = env_.today ? env_.today() : nullptr;
    if (!today) return;
    retrying_ = true;
    emit changed();
    fireAndForget(runRetry(QPointer<PlannedSessionsSectionModel>(this), QPointer<TodayCalendarController>(today)),
                  kLogTag + QStringLiteral("Calendar retry failed"), FailureLogLevel::Warning);
}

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
    if (!self) co_return;
    self->retrying_ = false;
    self->refresh();
}
