/*
 * Runs the cycle behind the calendar rows: refreshCalendar() fetches events into members, and
 * rebuild() joins them with plans and sessions and hands the result to publish(). Timer ticks,
 * foreground returns, account changes and source signals all lead to one of those two, and neither
 * does anything until an account is bound. Because fetches, topic lookups and saves can suspend,
 * two counters mark outdated work: refreshGeneration_ moves on with each refresh and each clear(),
 * rebuildGeneration_ with each rebuild. After a suspension the code checks that the controller
 * still exists before touching members, and that account and generation still match before
 * committing or publishing.
 */
#include "features/calendar/today_calendar_controller.h"

#include "features/calendar/planned_sessions_controller.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/errors.h>

#include <QGuiApplication>
#include <QTime>

#include <chrono>
#include <stdexcept>
#include <typeinfo>

namespace {

const QString kLogTag = QStringLiteral("[TodayCalendar] ");
using Json = nlohmann::ordered_json;

QDateTime earlier(const QDateTime &a, const QDateTime &b) { return a < b ? a : b; }

QDateTime today() { return localMidnight(Clock::instance().now()); }

}  // namespace

// 691200 seconds are 8 × 24 hours. If the clocks go back inside the window, local midnight is 193
// hours away and the 192-hour limit wins; if they go forward, midnight is 191 hours away and wins
// itself.
QDateTime calendarWeekWindowEnd(const QDateTime &day) {
    return earlier(localMidnight(day, 8), day.addSecs(691200));
}

// Same rule with 172800 seconds (48 hours): with a 25-hour day inside, the window ends at 48 hours
// instead of 49.
QDateTime calendarShortWindowEnd(const QDateTime &day) {
    return earlier(localMidnight(day, 2), day.addSecs(172800));
}

TodayCalendarController::TodayCalendarController(std::shared_ptr<Sources> sources, PlannedSessionsController *plans, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), plans_(plans) {
    // The member is tested because the parameter has already been moved from. A null `plans` is
    // accepted: rebuild() then works with an empty plan list.
    if (!sources_) throw std::invalid_argument("TodayCalendarController needs its sources");
}

// Cuts the connections while the members still exist; QObject's own disconnect would come only
// after they are destroyed. After onClose() the list is already empty.
TodayCalendarController::~TodayCalendarController() {
    for (const auto &c : connections_) QObject::disconnect(c);
}

QString TodayCalendarController::signedInUid() const { return sources_->signedInUid(); }

// Tells resumed work whether its result may still be used. The live signed-in uid is compared as
// well as the bound one, so a sign-out counts even before the auth watcher has run.
bool TodayCalendarController::isCurrent(const QString &uid, quint64 generation) const {
    return !closed_ && boundUid_ == uid && signedInUid() == uid && generation == refreshGeneration_;
}

void TodayCalendarController::onInit() {
    watchSources();
    const QString uid = signedInUid();
    // Binding has to come before the refresh, which returns at once without a bound account. If
    // nobody is signed in yet, the auth watcher or onAccountReady() binds later.
    bind(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
    fireAndForget(refreshCalendar(), kLogTag + QStringLiteral("Could not refresh today's calendar"));
    ticker_ = Clock::instance().createTimer(this);
    connect(ticker_, &ClockTimer::timeout, this, &TodayCalendarController::onTick);
    ticker_->start(std::chrono::seconds(kTickSeconds));
    // Back from the background (or from sleep): the calendar may have moved on.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connections_ << connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) onResumed();
        });
}

// Plan and session changes need only a rebuild from the events already held. A change of a
// calendar source drops everything first, so rows of a disconnected calendar do not linger while
// the new fetch runs.
void TodayCalendarController::watchSources() {
    const auto refreshAfterClear = [this] {
        clear();
        fireAndForget(refreshCalendar(), kLogTag + QStringLiteral("Could not refresh today's calendar"));
    };
    if (plans_)
        connections_ << connect(plans_, &PlannedSessionsController::plansChanged, this,
                                [this] { fireAndForget(rebuild(), kLogTag + QStringLiteral("Rebuild failed")); });
    connections_ << sources_->watchSessions(this, [this] { scheduleRebuild(); });
    connections_ << sources_->watchServer(this, refreshAfterClear);
    connections_ << sources_->watchDevice(this, refreshAfterClear);
    connections_ << sources_->watchAuth(this, [this] {
        const QString uid = signedInUid();
        const std::optional<QString> next = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
        // An auth signal for the account already bound must not wipe the rows. After
        // resetUserData() nothing is bound, so the same account coming back passes this test and
        // is loaded afresh.
        if (next == boundUid_) return;
        clear();
        bind(next);
        fireAndForget(refreshCalendar(), kLogTag + QStringLiteral("Could not refresh today's calendar"));
    });
}

// clear() moves the generation on and publishes empty rows, so listeners see the rows vanish and
// suspended work drops its results; closed_ then blocks later refreshes and rebuilds.
void TodayCalendarController::onClose() {
    bind(std::nullopt);
    clear();
    closed_ = true;
    if (ticker_) ticker_->stop();
    for (const auto &c : connections_) QObject::disconnect(c);
    connections_.clear();
}

QCoro::Task<void> TodayCalendarController::resetUserData() {
    bind(std::nullopt);
    clear();
    co_return;
}

// Works together with the auth watcher in either order: whichever comes first binds the account,
// and the other finds it bound and returns.
void TodayCalendarController::onAccountReady(const QString &uid) {
    if (closed_ || uid != signedInUid() || uid == boundUid_) return;
    clear();
    bind(uid);
    fireAndForget(refreshCalendar(), kLogTag + QStringLiteral("Could not refresh today's calendar"));
}

void TodayCalendarController::onResumed() {
    fireAndForget(refreshCalendar(), kLogTag + QStringLiteral("Could not refresh today's calendar"));
}

void TodayCalendarController::retryCalendar() {
    fireAndForget(refreshCalendar(), kLogTag + QStringLiteral("Calendar retry failed"));
}

void TodayCalendarController::bind(std::optional<QString> uid) { boundUid_ = std::move(uid); }

// Forgets all fetched and derived data and makes running fetches and lookups outdated through the
// generation. windowRefusedAt_ and movesInFlight_ stay: the refusal hold runs on across a clear,
// and each running save removes its own id when it ends.
void TodayCalendarController::clear() {
    rebuildPending_ = false;
    ++refreshGeneration_;
    loadedDay_.reset();
    serverDay_.reset();
    deviceDay_.reset();
    serverEvents_.clear();
    deviceEvents_.clear();
    recordedContexts_.clear();
    topicCache_.clear();
    unavailableConnections_.clear();
    publish({}, {}, {});
    setCalendarLoadFailed(false);
}

void TodayCalendarController::setCalendarLoadFailed(bool failed) {
    if (calendarLoadFailed_ == failed) return;
    calendarLoadFailed_ = failed;
    emit calendarLoadFailedChanged();
}

void TodayCalendarController::publish(std::vector<TodayCalendarRow> today, std::vector<TodayCalendarRow> upcoming,
                                      QSet<QString> gone) {
    // Rebuilds run at least every minute and mostly yield equal rows; returning here keeps the
    // revision still and spares views a needless update.
    if (today == todayRows_ && upcoming == upcomingRows_ && gone == gonePlanIds_) return;
    todayRows_ = std::move(today);
    upcomingRows_ = std::move(upcoming);
    gonePlanIds_ = std::move(gone);
    ++rowsRevision_;
    emit rowsChanged();
}

// Merges a burst of session changes into one rebuild: the first call queues a zero-delay timer,
// and calls made while it is pending return at once.
void TodayCalendarController::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    const quint64 generation = refreshGeneration_;
    Clock::instance().singleShot(std::chrono::milliseconds(0), this, [this, generation] {
        if (!rebuildPending_ || generation != refreshGeneration_) return;
        rebuildPending_ = false;
        fireAndForget(rebuild(), kLogTag + QStringLiteral("Rebuild failed"));
    });
}

// On the loaded day a tick only re-evaluates the held events against the new time. After midnight,
// or while no fetch has succeeded yet, loadedDay_ does not match and the tick fetches again.
void TodayCalendarController::onTick() {
    if (loadedDay_ && *loadedDay_ == today()) fireAndForget(rebuild(), kLogTag + QStringLiteral("Rebuild failed"));
    else fireAndForget(refreshCalendar(), kLogTag + QStringLiteral("Could not refresh today's calendar"));
}

// Collects results in locals and commits them to the members only after both sources are done and
// the generation still matches, so a newer refresh or an account change is not overwritten by a
// slower, older one.
QCoro::Task<void> TodayCalendarController::refreshCalendar() {
    // The controller can be destroyed while this coroutine is suspended; the guarded pointer turns
    // null then and is tested before any member is used.
    QPointer self(this);
    if (closed_ || !boundUid_ || *boundUid_ != signedInUid()) co_return;
    const QString uid = *boundUid_;
    const quint64 generation = ++refreshGeneration_;
    const QDateTime day = today();
    const QDateTime weekEnd = calendarWeekWindowEnd(day);
    const QDateTime shortEnd = calendarShortWindowEnd(day);

    const bool serverUsed = sources_->serverInUse();
    const bool deviceUsed = sources_->deviceInUse();
    if (!serverUsed && !deviceUsed) {
        // clear() moves the generation on past the one taken above; rebuild() reads the counter
        // anew, so it is not affected.
        clear();
        QCoro::Task<void> rebuilding = rebuild();
        co_await std::move(rebuilding);
        co_return;
    }

    // Starting from the previous data lets a source that fails keep its last events along with the
    // day they were loaded for. A source no longer in use starts empty, so its old events
    // disappear.
    std::vector<CalendarEventPreview> server = serverUsed ? serverEvents_ : std::vector<CalendarEventPreview>{};
    std::vector<CalendarEventPreview> device = deviceUsed ? deviceEvents_ : std::vector<CalendarEventPreview>{};
    std::optional<QDateTime> serverDay = serverUsed ? serverDay_ : std::nullopt;
    std::optional<QDateTime> deviceDay = deviceUsed ? deviceDay_ : std::nullopt;
    QStringList unavailable = serverUsed ? unavailableConnections_ : QStringList{};
    bool loaded = false;
    bool failed = false;

    if (serverUsed) {
        try {
            const QDateTime now = Clock::instance().now();
            // After a refusal of the week window the short one is requested directly for 21600
            // seconds: refused at 09:00, requests before 15:00 use the short window, and one at
            // 15:00 tries the week again.
            const bool holdShort = windowRefusedAt_ && windowRefusedAt_->secsTo(now) < kRefusalHoldSeconds;
            std::optional<CalendarWindow> window;
            if (holdShort) {
                QCoro::Task<CalendarWindow> fetching = sources_->fetchServerWindow(day, shortEnd);
                window = co_await std::move(fetching);
            } else {
                // The retry is carried out of the handler by a flag because C++ forbids co_await
                // inside a catch block.
                bool refused = false;
                try {
                    QCoro::Task<CalendarWindow> fetching = sources_->fetchServerWindow(day, weekEnd);
                    window = co_await std::move(fetching);
                } catch (const firebase::FirebaseFunctionsException &e) {
                    // Only a refused window on a still current refresh leads to the retry.
                    // Anything else is rethrown to the outer handler and counts as a failed load.
                    // `self` is tested first because isCurrent() reads members.
                    if (!self || e.code() != QLatin1String("invalid-argument") || !isCurrent(uid, generation)) throw;
                    logger().w(kLogTag + QStringLiteral("Week calendar window refused; retrying 48 hours: "), e);
                    refused = true;
                }
                if (refused) {
                    // Recorded before the second request, so the hold applies even if the short
                    // window fails too.
                    windowRefusedAt_ = Clock::instance().now();
                    QCoro::Task<CalendarWindow> fetching = sources_->fetchServerWindow(day, shortEnd);
                    window = co_await std::move(fetching);
                }
            }
            if (!self) co_return;
            // `window` holds a value here: each path above either assigned it or threw.
            server = std::move(window->events);
            unavailable = window->unavailableConnections;
            serverDay = day;
            loaded = true;
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().w(kLogTag + QStringLiteral("Could not refresh today's server calendar"), e);
            failed = true;
        }
    }
    // Ends an outdated refresh before it spends a device fetch; the same test follows after that
    // fetch, which may suspend again.
    if (!self || !isCurrent(uid, generation)) co_return;
    if (deviceUsed) {
        try {
            // The device calendars get the full week even when the server had to fall back to the
            // short window.
            QCoro::Task<std::vector<CalendarEventPreview>> fetching = sources_->fetchDeviceEvents(day, weekEnd);
            std::vector<CalendarEventPreview> events = co_await std::move(fetching);
            if (!self) co_return;
            device = std::move(events);
            deviceDay = day;
            loaded = true;
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().w(kLogTag + QStringLiteral("Could not refresh today's device calendar"), e);
            failed = true;
        }
    }
    if (!self || !isCurrent(uid, generation)) co_return;
    // One failed source is enough to raise the flag, even if the other loaded and its rows are
    // shown. If neither loaded, the previous events and rows stay as they were.
    setCalendarLoadFailed(failed);
    if (!loaded) co_return;
    // loadedDay_ says that some source answered for this day; serverDay_ and deviceDay_ say which,
    // and rebuild() relies on them when it decides that a plan's event is gone.
    loadedDay_ = day;
    serverDay_ = serverDay;
    deviceDay_ = deviceDay;
    serverEvents_ = std::move(server);
    deviceEvents_ = std::move(device);
    // Topics are looked up anew after each successful refresh. Lookups still running hold their
    // slots through shared pointers, so dropping the map does not leave them dangling.
    topicCache_.clear();
    unavailableConnections_ = unavailable;
    QCoro::Task<void> rebuilding = rebuild();
    co_await std::move(rebuilding);
}

// Everything up to publish() runs without suspending, so events, plans and day stamps are read as
// one consistent state.
QCoro::Task<void> TodayCalendarController::rebuild() {
    QPointer self(this);
    if (closed_ || !boundUid_ || *boundUid_ != signedInUid()) co_return;
    const QString uid = *boundUid_;
    const quint64 refreshGeneration = refreshGeneration_;
    const quint64 rebuildGeneration = ++rebuildGeneration_;
    const QDateTime now = Clock::instance().now();
    const QDateTime day = localMidnight(now);
    const QDateTime dayEnd = localMidnight(now, 1);

    std::vector<Json> sessions;
    for (Json &s : sources_->sessions()) {
        if (!s.is_object()) continue;
        const auto owner = s.find("user_id");
        // Sessions with a missing or null owner are kept; one whose owner is not a string or is
        // another account is dropped.
        if (owner != s.end() && !owner->is_null() && (!owner->is_string() || QString::fromStdString(owner->get<std::string>()) != uid))
            continue;
        sessions.push_back(std::move(s));
    }
    // Fills in contexts that the session maps lack, from storage. With no events there is nothing
    // to join, so the reads are skipped; the tests below limit them to saved sessions dated today.
    if (!serverEvents_.empty() || !deviceEvents_.empty()) {
        for (Json &s : sessions) {
            const auto id = s.find("id");
            const auto context = s.find("calendar_context_json");
            const auto date = s.find("date");
            if (id == s.end() || !id->is_number_integer()) continue;
            if (context != s.end() && !context->is_null()) continue;
            if (date == s.end() || !date->is_string()) continue;
            const QDateTime at = QDateTime::fromString(QString::fromStdString(date->get<std::string>()), Qt::ISODateWithMs);
            // The day is half-open: a session at exactly 00:00 tomorrow is not today's. Using
            // dayEnd rather than 24 hours keeps days of 23 or 25 hours right.
            if (!at.isValid() || at < day || at >= dayEnd) continue;
            try {
                if (auto stored = sources_->readCalendarContext(id->get<qint64>(), uid)) s["calendar_context_json"] = stored->toStdString();
            } catch (const std::exception &e) {
                logger().w(kLogTag + QStringLiteral("Could not read Session calendar context for Planned"), e);
            }
        }
    }

    const std::vector<PlannedSession> plans = plans_ ? plans_->plans() : std::vector<PlannedSession>{};
    TodayCalendarSnapshot snapshot = buildTodayCalendar(deviceEvents_, now, plans, serverEvents_, sessions, recordedContexts_);
    // Plans shown today are excluded from the upcoming rows, so that one plan does not appear in
    // both lists.
    QSet<QString> shownPlans;
    for (const TodayCalendarRow &r : snapshot.rows)
        if (r.plan) shownPlans.insert(r.plan->id);
    std::vector<TodayCalendarRow> upcoming = buildUpcomingCalendar(deviceEvents_, shownPlans, now, plans, serverEvents_);

    QSet<QString> upcomingPlans;
    for (const TodayCalendarRow &r : upcoming)
        if (r.plan) upcomingPlans.insert(r.plan->id);
    const QDateTime todayMidnight = day;
    QSet<QString> gone;
    // No matching event today is not enough to call a plan gone. Its event may have moved to a
    // coming day, or its calendar may not have been readable, so each of those cases is ruled out
    // first.
    for (const QString &id : snapshot.gonePlanIds) {
        if (upcomingPlans.contains(id)) continue;
        const std::optional<PlannedSession> plan = plans_ ? plans_->byId(id) : std::nullopt;
        if (!plan || !plan->calendarLink) continue;
        if (unavailableConnections_.contains(plan->calendarLink->connectionKey())) continue;
        const std::optional<QDateTime> &sourceDay = plan->calendarLink->provider == QLatin1String("apple") ? deviceDay_ : serverDay_;
        // Only a source loaded for today can prove an absence. If the server last answered on
        // Monday and a rebuild runs on Tuesday, its plans are not reported until Tuesday's events
        // arrive.
        if (!sourceDay || *sourceDay != todayMidnight) continue;
        gone.insert(id);
    }
    // Lookups already answered show at once; the others follow.
    snapshot.rows = withCachedTopics(std::move(snapshot.rows));
    upcoming = withCachedTopics(std::move(upcoming));
    publish(std::move(snapshot.rows), std::move(upcoming), std::move(gone));

    // Started without waiting, so slow topic lookups delay neither the rows just published nor the
    // saving of moved plans.
    fireAndForget(publishTopicSuggestions(uid, refreshGeneration, rebuildGeneration), kLogTag + QStringLiteral("Topic suggestions failed"));
    if (!snapshot.movedPlans.empty()) {
        QCoro::Task<void> saving = saveMovedPlans(std::move(snapshot.movedPlans), uid, refreshGeneration);
        co_await std::move(saving);
    }
}

// Sets the suggestion of each row without a plan from the cache. A key not yet asked, one still
// being looked up and one without a match all give no suggestion. Slots are created before they
// are stored, so the pointer is not null.
std::vector<TodayCalendarRow> TodayCalendarController::withCachedTopics(std::vector<TodayCalendarRow> rows) const {
    for (TodayCalendarRow &r : rows) {
        if (r.plan) continue;
        const auto it = topicCache_.find(TopicKey{r.event.recurringEventId.value_or(QString()), r.event.title});
        r.suggestedTopic = it != topicCache_.end() ? *it->second : std::nullopt;
    }
    return rows;
}

// Looks up topics for the published rows and publishes them again with the answers. The arguments
// are taken by value because the coroutine can outlive the rebuild that started it.
QCoro::Task<void> TodayCalendarController::publishTopicSuggestions(QString uid, quint64 refreshGeneration,
                                                                    quint64 rebuildGeneration) {
    QPointer self(this);
    const auto stillCurrent = [&] {
        return self && isCurrent(uid, refreshGeneration) && rebuildGeneration == rebuildGeneration_;
    };
    if (!stillCurrent()) co_return;
    // One lookup per (series, title): equal keys share it.
    std::vector<std::pair<TopicKey, std::shared_ptr<std::optional<CalendarRowTopic>>>> pending;
    const auto collect = [&](const std::vector<TodayCalendarRow> &rows) {
        for (const TodayCalendarRow &r : rows) {
            if (r.plan) continue;
            const TopicKey key{r.event.recurringEventId.value_or(QString()), r.event.title};
            if (topicCache_.count(key)) continue;
            auto slot = std::make_shared<std::optional<CalendarRowTopic>>();
            // The empty slot goes into the cache before the lookup starts, so a rebuild in the
            // meantime does not ask for the same key again.
            topicCache_[key] = slot;
            pending.emplace_back(key, slot);
        }
    };
    collect(todayRows_);
    collect(upcomingRows_);
    for (auto &[key, slot] : pending) {
        try {
            QCoro::Task<std::optional<CalendarRowTopic>> matching = sources_->matchTopic(key.series, key.title);
            std::optional<CalendarRowTopic> topic = co_await std::move(matching);
            if (!self) co_return;
            // A topic of another account is ignored. The slot then stays empty, as after a failed
            // lookup, and the key is not asked again until the cache is cleared.
            if (topic && topic->userId == uid) *slot = std::move(topic);
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().w(kLogTag + QStringLiteral("Could not suggest a Topic for a calendar row (") +
                       QString::fromLatin1(typeid(e).name()) + QLatin1Char(')'));
        }
    }
    // A newer rebuild may have replaced the rows by now. The answers already sit in the shared
    // slots, so a later rebuild picks them up as long as the cache was not cleared.
    if (!stillCurrent()) co_return;
    publish(withCachedTopics(todayRows_), withCachedTopics(upcomingRows_), gonePlanIds_);
}

// Stores the new start and calendar link of plans whose event moved, one after another, and stops
// once the account or the refresh generation has changed.
QCoro::Task<void> TodayCalendarController::saveMovedPlans(std::vector<PlannedSession> moved, QString uid,
                                                          quint64 refreshGeneration) {
    QPointer self(this);
    for (const PlannedSession &plan : moved) {
        if (!self || !isCurrent(uid, refreshGeneration)) co_return;
        // A rebuild during a running save can report the same move again; the id set keeps it from
        // being saved twice at once.
        if (movesInFlight_.contains(plan.id)) continue;
        movesInFlight_.insert(plan.id);
        const QString id = plan.id;
        try {
            QPointer<PlannedSessionsController> plans = plans_;
            // The plan is read again by id so that edits made since the snapshot survive: only its
            // start and calendar link are replaced. A plan deleted in the meantime is skipped with
            // an info log entry.
            const std::optional<PlannedSession> current = plans ? plans->byId(id) : std::nullopt;
            if (!current) throw PlannedSessionGone(id);
            const PlannedSession updated =
                current->copyWith({.plannedStart = plan.plannedStart, .calendarLink = plan.calendarLink});
            QCoro::Task<PlannedSession> saving = plans->save(updated, true, uid);
            co_await std::move(saving);
        } catch (const PlannedSessionGone &e) {
            logger().i(kLogTag + QStringLiteral("Skipped updating a moved Planned Session: ") + QString::fromUtf8(e.what()));
        } catch (const std::exception &e) {
            logger().w(kLogTag + QStringLiteral("Could not update a moved Planned Session"), e);
        }
        if (!self) co_return;
        // Reached after success and failure alike, so a plan that could not be saved is open to
        // another try by a later rebuild.
        movesInFlight_.remove(id);
    }
}
