#include "features/meeting_prompts/calendar_meeting_prompter.h"

#include "core/models/calendar_event_merger.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace {

const QString kTag = QStringLiteral("CalendarMeetingPrompter: ");

QString connectionOrPrimary(const CalendarEventPreview &event) {
    return event.connectionId.value_or(QStringLiteral("primary"));
}

qint64 nowMs() { return Clock::instance().now().toMSecsSinceEpoch(); }

// The stored dismissals as an object, or none when the text is not a JSON object.
std::optional<nlohmann::ordered_json> dismissalObject(const QString &text) {
    auto parsed = JsonVariant::parseText<nlohmann::ordered_json>(text.toUtf8());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

CalendarMeetingPrompter::CalendarMeetingPrompter(calendar::NextEventSource *events,
                                                 calendar::CloudCalendarConnections *connections, QObject *parent)
    : MeetingPromptSource(parent), events_(events), connections_(connections) { }

void CalendarMeetingPrompter::setDeviceCalendars(std::function<calendar::DeviceEventSource *()> find) {
    QObject::disconnect(deviceWatch_);
    deviceCalendars_ = std::move(find);
    // The device calendars are watched when their service exists now; otherwise never.
    if (calendar::DeviceEventSource *device = deviceCalendars_ ? deviceCalendars_() : nullptr) {
        wasDeviceActive_ = device->isActive();
        deviceWatch_ = device->onDeviceCalendarsChanged(this, [this] { onDeviceCalendarsChanged(); });
    }
}

CalendarMeetingPrompter::~CalendarMeetingPrompter() { QObject::disconnect(deviceWatch_); }

QString CalendarMeetingPrompter::fallbackEventId(const std::optional<QString> &text) {
    if (!text) return QStringLiteral("fallback:unknown");
    const QByteArray digest = QCryptographicHash::hash(text->toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("fallback:") + QString::fromLatin1(digest.left(16));
}

PromptTrigger CalendarMeetingPrompter::triggerFor(const CalendarEventPreview &event, const QDateTime &fallbackStart,
                                                  QStringList meetingKeys) {
    PromptTrigger t;
    t.eventId = event.id ? *event.id : fallbackEventId(event.htmlLink ? event.htmlLink : event.meetingLink);
    t.title = event.title;
    t.meetingLink = event.meetingLink;
    t.start = event.start ? *event.start : fallbackStart;
    t.event = event;
    t.meetingKeys = std::move(meetingKeys);
    t.sourceKind = MeetingPromptSourceKind::calendar;
    return t;
}

bool CalendarMeetingPrompter::anyFired(const QStringList &keys) const {
    return std::any_of(keys.begin(), keys.end(), [this](const QString &k) { return firedKeys_.contains(k); });
}

bool CalendarMeetingPrompter::deviceActive() const {
    calendar::DeviceEventSource *device = deviceCalendars_ ? deviceCalendars_() : nullptr;
    return device && device->isActive();
}

void CalendarMeetingPrompter::setCachedNextEvent(std::optional<CalendarEventPreview> event) {
    if (cachedNextEvent_ == event) return;
    cachedNextEvent_ = std::move(event);
    emit cachedNextEventChanged();
}

void CalendarMeetingPrompter::logFetchFailure(const QString &error) {
    const qint64 now = nowMs();
    if (lastFetchErrorLoggedAtMs_ && now - *lastFetchErrorLoggedAtMs_ < kFetchFailureLogGapMs) return;
    lastFetchErrorLoggedAtMs_ = now;
    logger().w(kTag + QStringLiteral("fetch failed"), LogError(error));
}

void CalendarMeetingPrompter::onDeviceCalendarsChanged() {
    const bool active = deviceActive();
    const bool lost = wasDeviceActive_ && !active;
    wasDeviceActive_ = active;
    ++generation_;
    setCachedNextEvent(std::nullopt);
    lastCacheRefresh_.reset();
    if (lost) return;
    // The visible calendars may have changed: the cached event is read again once.
    if (checking_) {
        refreshPending_ = true;
    } else {
        fireAndForget(refreshCachedNextEvent(), kTag + QStringLiteral("cache refresh failed"), FailureLogLevel::Warning);
    }
}

// ---- life cycle ----

void CalendarMeetingPrompter::start() {
    if (pollTimer_ || disposed_) return;
    logger().i(kTag + QStringLiteral("polling started (interval=60s)"));
    pollTimer_ = Clock::instance().createTimer(this);
    pollTimer_->setSingleShot(false);
    connect(pollTimer_, &ClockTimer::timeout, this, [this] {
        fireAndForget(checkOnce(), kTag + QStringLiteral("poll failed"), FailureLogLevel::Warning);
    });
    pollTimer_->start(kPollInterval);
    fireAndForget(checkOnce(), kTag + QStringLiteral("poll failed"), FailureLogLevel::Warning);
}

void CalendarMeetingPrompter::stop() {
    ++generation_;
    refreshPending_ = false;
    setCachedNextEvent(std::nullopt);
    lastCacheRefresh_.reset();
    if (!pollTimer_) return;
    logger().i(kTag + QStringLiteral("polling stopped"));
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
}

QCoro::Task<void> CalendarMeetingPrompter::resetUserData() {
    stop();
    firedKeys_.clear();
    lastFetchErrorLoggedAtMs_.reset();
    PreferencesStore::instance().remove(kDismissedKey);
    co_return;
}

void CalendarMeetingPrompter::dispose() {
    if (disposed_) return;
    stop();
    QObject::disconnect(deviceWatch_);
    disposed_ = true;
}

// ---- polling ----

QCoro::Task<void> CalendarMeetingPrompter::checkOnce() { return run(QPointer<CalendarMeetingPrompter>(this), Pass::poll); }

QCoro::Task<void> CalendarMeetingPrompter::refreshCachedNextEvent() {
    return run(QPointer<CalendarMeetingPrompter>(this), Pass::refresh);
}

QCoro::Task<void> CalendarMeetingPrompter::run(QPointer<CalendarMeetingPrompter> self, Pass pass) {
    if (!self || self->checking_) co_return;
    self->checking_ = true;
    const int g = self->generation_;
    logger().d(kTag + (pass == Pass::poll ? QStringLiteral("poll starting") : QStringLiteral("cache refresh starting")));
    std::exception_ptr failure;
    try {
        auto fetching = fetchMerged(self, pass, g);
        Fetched fetched = co_await std::move(fetching);
        std::optional<CalendarEventPreview> event = std::move(fetched.event);
        if (self && !fetched.abandoned) {
            if (pass == Pass::poll || self->generation_ == g) self->lastCacheRefresh_ = Clock::instance().now();
            if (pass == Pass::refresh) {
                if (self->generation_ == g) self->setCachedNextEvent(event);
            } else if (!event) {
                logger().d(kTag + QStringLiteral("skip — no upcoming event returned"));
                self->setCachedNextEvent(std::nullopt);
            } else {
                self->setCachedNextEvent(event);
                logger().d(kTag + QStringLiteral("fetched event title=") +
                           (event->title.isEmpty() ? QStringLiteral("empty") : QStringLiteral("<set>")) +
                           QStringLiteral(" allDay=") + (event->isAllDay ? QStringLiteral("true") : QStringLiteral("false")) +
                           QStringLiteral(" meetingLink=") + (event->meetingLink ? QStringLiteral("<set>") : QStringLiteral("null")) +
                           QStringLiteral(" startDateTime=") + (event->start ? utcIsoWithMilliseconds(*event->start) : QStringLiteral("null")));
                auto offering = offer(self, *event, g);
                co_await std::move(offering);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->checking_ = false;
        if (self->refreshPending_) {
            self->refreshPending_ = false;
            fireAndForget(self->refreshCachedNextEvent(), kTag + QStringLiteral("cache refresh failed"),
                          FailureLogLevel::Warning);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<CalendarMeetingPrompter::Fetched> CalendarMeetingPrompter::fetchMerged(QPointer<CalendarMeetingPrompter> self,
                                                                                 Pass pass, int g) {
    const Fetched abandoned{true, std::nullopt};
    const bool cloud = self->connections_ && self->connections_->hasAnyAccount();
    if (self->generation_ != g) co_return abandoned;
    if (!cloud && !self->deviceActive()) {
        if (pass == Pass::poll) logger().d(kTag + QStringLiteral("skip — calendar not connected"));
        self->setCachedNextEvent(std::nullopt);
        co_return abandoned;
    }
    std::optional<CalendarEventPreview> event;
    if (cloud && self->events_) {
        calendar::NextEventQuery query;
        query.preview = pass == Pass::poll;
        query.fresh = pass == Pass::refresh;
        QString error;
        try {
            auto fetching = self->events_->fetchNextCalendarEventPreview(query);
            event = co_await std::move(fetching);
        } catch (const std::exception &e) {
            error = exceptionText(e);
            if (error.isEmpty()) error = QStringLiteral("unknown error");
        }
        if (!self || self->generation_ != g) co_return abandoned;
        if (!error.isEmpty()) {
            if (!self->deviceActive()) {
                // A failed poll forgets the event; a failed refresh keeps what it had.
                if (pass == Pass::poll) self->setCachedNextEvent(std::nullopt);
                self->logFetchFailure(error);
                co_return abandoned;
            }
            self->logFetchFailure(error);
        }
    }
    if (!self || self->generation_ != g) co_return abandoned;
    if (self->deviceActive()) {
        calendar::DeviceEventSource *device = self->deviceCalendars_();
        const QDateTime now = Clock::instance().now();
        auto reading = device->eventsBetween(now.addSecs(-300), now.addSecs(86'400));
        const std::vector<CalendarEventPreview> deviceEvents = co_await std::move(reading);
        if (!self || self->generation_ != g) co_return abandoned;
        event = mergeDeviceEvents(deviceEvents, now, event);
    }
    co_return Fetched{false, std::move(event)};
}

QCoro::Task<void> CalendarMeetingPrompter::offer(QPointer<CalendarMeetingPrompter> self, CalendarEventPreview event,
                                                 int g) {
    const QDateTime now = Clock::instance().now();
    std::vector<CalendarEventPreview> candidates;
    std::vector<CalendarEventPreview> all{event};
    all.insert(all.end(), event.concurrentEvents.begin(), event.concurrentEvents.end());
    for (CalendarEventPreview &c : all) {
        if (c.isAllDay || !c.start) continue;
        const qint64 offsetMs = now.msecsTo(*c.start);
        if (offsetMs < kEarliestStartSeconds * 1000 || offsetMs > kLatestStartSeconds * 1000) continue;
        candidates.push_back(std::move(c));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const CalendarEventPreview &a, const CalendarEventPreview &b) {
        if (*a.start != *b.start) return *a.start < *b.start;
        const QString ca = connectionOrPrimary(a), cb = connectionOrPrimary(b);
        if (ca != cb) return ca < cb;
        return a.id.value_or(QString()) < b.id.value_or(QString());
    });
    for (const CalendarEventPreview &candidate : candidates) {
        const PromptTrigger t1 = triggerFor(candidate, *candidate.start);
        if (self->anyFired(t1.checkedOccurrenceKeys())) continue;
        auto looking = self->fullEventForTrigger(candidate);
        const CalendarEventPreview full = co_await std::move(looking);
        if (!self || self->generation_ != g) co_return;
        const PromptTrigger t2 = triggerFor(full, *candidate.start, candidate.meetingKeys);
        if (self->anyFired(t1.checkedOccurrenceKeys()) || self->anyFired(t2.checkedOccurrenceKeys())) continue;
        for (const QString &key : t2.writtenOccurrenceKeys()) self->firedKeys_.insert(key);
        logger().i(kTag + QStringLiteral("emitting trigger (") + t2.occurrenceKey() + QStringLiteral(")"));
        emit self->triggered(t2);
        co_return;
    }
}

void CalendarMeetingPrompter::handleExternalTrigger(PromptTrigger trigger) {
    if (anyFired(trigger.checkedOccurrenceKeys())) {
        logger().d(kTag + QStringLiteral("external trigger ignored — occurrence already fired (") +
                   trigger.occurrenceKey() + QStringLiteral(")"));
        return;
    }
    for (const QString &key : trigger.writtenOccurrenceKeys()) firedKeys_.insert(key);
    emit triggered(trigger);
}

QCoro::Task<CalendarEventPreview> CalendarMeetingPrompter::fullEventForTrigger(CalendarEventPreview event) {
    if (!event.id) co_return event;
    if (event.source == CalendarProvider::apple) {
        // A device event is read again from the device's calendar; without a start it stays as it is.
        calendar::DeviceEventSource *device = deviceCalendars_ ? deviceCalendars_() : nullptr;
        if (!event.start || !device) co_return event;
        auto reading = device->eventById(*event.id, *event.start);
        const std::optional<CalendarEventPreview> answer = co_await std::move(reading);
        if (answer && answer->start && answer->isSameMeeting(event)) co_return *answer;
        co_return event;
    }
    if (!events_) co_return event;
    QPointer<CalendarMeetingPrompter> self(this);
    calendar::NextEventQuery query;
    query.fresh = true;
    query.eventRef = CalendarPickIdentity{connectionOrPrimary(event), *event.id};
    try {
        auto fetching = events_->fetchNextCalendarEventPreview(query);
        const std::optional<CalendarEventPreview> answer = co_await std::move(fetching);
        if (answer && answer->start && answer->isSameMeeting(event)) co_return *answer;
    } catch (const std::exception &e) {
        if (self) self->logFetchFailure(exceptionText(e));
    }
    co_return event;
}

// ---- answers and dismissals ----

QCoro::Task<void> CalendarMeetingPrompter::recordDisposition(PromptTrigger trigger, NotificationReason reason) {
    if (reason == NotificationReason::accepted || reason == NotificationReason::userDismissed ||
        reason == NotificationReason::autoDismissed) {
        auto recording = recordDismissal(std::move(trigger));
        co_await std::move(recording);
    }
}

QCoro::Task<void> CalendarMeetingPrompter::recordDismissal(PromptTrigger trigger) {
    const QStringList keys = trigger.writtenOccurrenceKeys();
    for (const QString &key : keys) firedKeys_.insert(key);
    PreferencesStore &prefs = PreferencesStore::instance();
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    const std::optional<QString> stored = prefs.getString(kDismissedKey);
    if (stored && !stored->isEmpty()) {
        if (const auto object = dismissalObject(*stored)) {
            for (auto it = object->begin(); it != object->end(); ++it)
                if (it.value().is_number_integer()) kept[it.key()] = it.value();
        } else {
            logger().w(kTag + QStringLiteral("replacing invalid dismissal state"));
        }
    }
    const qint64 now = nowMs();
    for (const QString &key : keys) kept[key.toStdString()] = now;
    prefs.setString(kDismissedKey, QString::fromStdString(kept.dump()));
    co_return;
}

QCoro::Task<void> CalendarMeetingPrompter::loadPersistedDismissals() {
    PreferencesStore &prefs = PreferencesStore::instance();
    const std::optional<QString> stored = prefs.getString(kDismissedKey);
    if (!stored || stored->isEmpty()) co_return;
    const auto object = dismissalObject(*stored);
    if (!object) {
        logger().w(kTag + QStringLiteral("clearing invalid dismissal state"));
        prefs.remove(kDismissedKey);
        co_return;
    }
    const qint64 cutoff = nowMs() - kDismissalLifetimeMs;
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (!it.value().is_number_integer() || it.value().get<qint64>() < cutoff) continue;
        kept[it.key()] = it.value();
        firedKeys_.insert(QString::fromStdString(it.key()));
    }
    if (kept.size() < object->size()) prefs.setString(kDismissedKey, QString::fromStdString(kept.dump()));
}

void CalendarMeetingPrompter::release(const PromptTrigger &trigger) {
    for (const QString &key : trigger.writtenOccurrenceKeys()) firedKeys_.remove(key);
}
