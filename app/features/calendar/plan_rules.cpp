/*
 * Holds the pure rules that planned-session screens share: whether a plan is prepared or ready,
 * how events and topics turn into text keys and back, and how times and margins are shown. Nothing
 * here keeps state; callers pass in the lists and the current time, and only texts and the display
 * locale come from the localization manager. Topic keys make a round trip: topicKey and
 * topicChoices produce them, topicForKey resolves one to a listed topic, and withTopic writes that
 * topic's ids into a plan. The producing and resolving sides must change together, or a key
 * already held somewhere stops finding its topic.
 */
#include "features/calendar/plan_rules.h"

#include <algorithm>

#include "l10n/localization_manager.h"

#include <QLocale>
#include <QVariantMap>

#include <cstdlib>

namespace plan_rules {

namespace {

constexpr qint64 kReadyAheadSeconds = 600;
// The limit is inclusive: a plan 600,000 ms away still matches, one 600,001 ms away does not.
constexpr qint64 kPreselectMs = 600'000;

// Without a localization manager the system locale decides the format, so labels still come out.
QLocale displayLocale() {
    if (auto *manager = LocalizationManager::current()) return QLocale(manager->locale().name());
    return QLocale::system();
}

}  // namespace

bool isPrepped(const std::optional<PlannedSession> &plan) {
    if (!plan) return false;
    // A stored false also wins, even when the plan has notes or a topic.
    if (plan->prepped) return *plan->prepped;
    if (plan->calendarLink || !plan->notes.isEmpty() || plan->topicLocalId || plan->topicFirestoreId) return true;
    return plan->contextId && !plan->contextId->isEmpty();
}

bool readyToStart(const std::optional<QDateTime> &start, const QDateTime &now, bool allDay) {
    if (!start) return true;
    // Both sides are reduced to local dates, so an event stored in UTC is judged by the day the
    // user sees.
    if (allDay) return start->toLocalTime().date() <= now.toLocalTime().date();
    // A 10:00:00 start becomes ready at exactly 09:50:00 and stays ready afterwards, however late
    // it gets.
    return now >= start->addSecs(-kReadyAheadSeconds);
}

QString eventKey(const CalendarEventPreview &event) {
    const QString connection = event.connectionId ? *event.connectionId : calendarProviderName(event.source);
    const QString id = event.id ? *event.id : QStringLiteral("null");
    const std::optional<QDateTime> start = event.effectiveStart();
    // The start in the key keeps two occurrences that share one id apart; moving an event
    // therefore also changes its key.
    const QString at = start ? QString::number(start->toMSecsSinceEpoch()) : QStringLiteral("null");
    return connection + u'-' + id + u'-' + at;
}

PlannedSession withTopic(const PlannedSession &plan, const std::optional<CalendarRowTopic> &topic,
                         const std::optional<QString> &reservedCloudId) {
    if (!topic) return plan.copyWith({.topicLocalId = std::nullopt, .topicFirestoreId = std::nullopt, .topicOrgId = std::nullopt});
    std::optional<QString> cloudId;
    // A cloud id is preferred in the order own id, sync id, reserved id. The local id is stored
    // only when all three are missing: local id 7 with a reserved id "abc" files the plan under
    // "abc" alone.
    if (!topic->firestoreId.isEmpty()) cloudId = topic->firestoreId;
    else if (!topic->syncDocId.isEmpty()) cloudId = topic->syncDocId;
    else cloudId = reservedCloudId;
    PlanPatch<qint64> local = std::nullopt;
    if (!cloudId && topic->localId) local = *topic->localId;
    return plan.copyWith({.topicLocalId = local, .topicFirestoreId = cloudId, .topicOrgId = topic->orgId});
}

QString timeOfDay(const QDateTime &time) {
    return displayLocale().toString(time.toLocalTime().time(), QLocale::ShortFormat);
}

QString teamTopicKey(const QString &orgId, const QString &topicId) {
    return QStringLiteral("team-topic:") + orgId + u':' + topicId;
}

QString topicKey(const CalendarRowTopic &topic) {
    // The prefix and organisation keep a team topic from colliding with an own topic that has the
    // same id.
    if (topic.orgId) return teamTopicKey(*topic.orgId, topic.firestoreId);
    if (!topic.firestoreId.isEmpty()) return topic.firestoreId;
    return topic.localId ? QString::number(*topic.localId) : QString();
}

QString topicKey(const PlannedSession &plan) {
    if (plan.topicOrgId) return teamTopicKey(*plan.topicOrgId, plan.topicFirestoreId.value_or(QString()));
    if (plan.topicFirestoreId && !plan.topicFirestoreId->isEmpty()) return *plan.topicFirestoreId;
    return plan.topicLocalId ? QString::number(*plan.topicLocalId) : QString();
}

std::optional<CalendarRowTopic> topicForKey(const std::vector<CalendarRowTopic> &topics, const QString &key) {
    // The empty key stands for "no topic", so it must not be compared with the ids below.
    if (key.isEmpty()) return std::nullopt;
    for (const CalendarRowTopic &t : topics) {
        // A team topic answers only to its team key, so an own topic's id never names it.
        if (t.orgId) {
            if (topicKey(t) == key) return t;
            continue;
        }
        // Empty ids are skipped before comparing, since a topic that is not uploaded yet has none.
        // With local id 7 and cloud id "abc", both "7" and "abc" find the topic.
        if ((!t.firestoreId.isEmpty() && t.firestoreId == key) || (!t.syncDocId.isEmpty() && t.syncDocId == key) ||
            (t.localId && QString::number(*t.localId) == key))
            return t;
    }
    return std::nullopt;
}

std::optional<CalendarRowTopic> topicOfPlan(const std::vector<CalendarRowTopic> &topics, const PlannedSession &plan) {
    const std::optional<QString> cloud = plan.topicFirestoreId && !plan.topicFirestoreId->isEmpty() ? plan.topicFirestoreId : std::nullopt;
    for (const CalendarRowTopic &t : topics) {
        // Two absent organisations compare equal, so own topics match own plans and a team plan
        // matches only its own team's topics.
        if (t.orgId != plan.topicOrgId) continue;
        // The plan's local id is tested first because two absent ids would otherwise count as
        // equal and match the wrong topic.
        const bool byLocal = !t.orgId && plan.topicLocalId && t.localId == plan.topicLocalId;
        const bool byCloud = cloud && ((!t.firestoreId.isEmpty() && t.firestoreId == *cloud) || (!t.syncDocId.isEmpty() && t.syncDocId == *cloud));
        if (byLocal || byCloud) return t;
    }
    return std::nullopt;
}

QString shownTopicKey(const std::vector<CalendarRowTopic> &topics, const PlannedSession &plan) {
    const std::optional<CalendarRowTopic> topic = topicOfPlan(topics, plan);
    return topic ? topicKey(*topic) : topicKey(plan);
}

QVariantList topicChoices(const std::vector<CalendarRowTopic> &topics) {
    QVariantList out;
    if (topics.empty()) return out;
    out << QVariantMap{{QStringLiteral("key"), QString()}, {QStringLiteral("name"), LocalizationManager::currentOrEnglish().noTopic()}};
    for (const CalendarRowTopic &t : topics) out << QVariantMap{{QStringLiteral("key"), topicKey(t)}, {QStringLiteral("name"), t.name}};
    return out;
}

std::optional<QString> timeLabel(const std::optional<QDateTime> &time, const QDateTime &now) {
    if (!time) return std::nullopt;
    const QDateTime local = time->toLocalTime();
    // The date is compared in local time, so an instant that falls on another UTC day can still be
    // shown as today.
    if (local.date() == now.toLocalTime().date()) return timeOfDay(local);
    return displayLocale().toString(local.date(), QStringLiteral("MMM d")) + QStringLiteral(", ") + timeOfDay(local);
}

QString dayLabel(const QDate &day, const QDateTime &now) {
    if (day == now.toLocalTime().date().addDays(1)) return LocalizationManager::currentOrEnglish().plannedTomorrow();
    return displayLocale().toString(day, QStringLiteral("ddd, MMM d"));
}

std::optional<PlannedSession> preselect(const std::vector<PlannedSession> &plans, const QDateTime &time) {
    // Points into `plans`, which does not change during the loop; the winner is copied on return.
    const PlannedSession *best = nullptr;
    qint64 bestDiff = 0;
    for (const PlannedSession &p : plans) {
        if (!p.plannedStart) continue;
        const qint64 diff = std::llabs(p.plannedStart->toMilliseconds() - time.toMSecsSinceEpoch());
        if (diff > kPreselectMs) continue;
        // The strict comparison keeps the first of two equally near plans: five minutes before and
        // five minutes after both give 300,000 ms.
        if (!best || diff < bestDiff) {
            best = &p;
            bestDiff = diff;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

QString pickerText(const PlannedSession &plan, const QDateTime &now) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    QString title = plan.title.trimmed();
    if (title.isEmpty()) title = texts.untitledSession();
    if (!plan.plannedStart) return title;
    // timeLabel answers none only for an absent time, which the line above has ruled out, so the
    // dereference has a value.
    return title + QStringLiteral(" · ") + *timeLabel(plan.plannedStart->toDateTime(), now);
}

RailLayout plannedRailLayout(double width) {
    // A width of 1000 gives (1000 - 760) / 2 = 120 on each side; a width of 780 would give 10 and
    // is raised to 16.
    const double margin = std::max(16.0, (width - 760.0) / 2.0);
    return RailLayout{margin, margin};
}

}  // namespace plan_rules
