/*
 * Converts between the stored plans and types and the sheet's own structs, builds the keys and
 * maps the pickers use, and answers small questions about refreshing, due plans and layout. The
 * two plan choosers hand a reduced copy of the plans to the calendar rules and look the answer up
 * again by id. Nothing here keeps state, and the current time comes in as an argument, so a result
 * depends on what the caller passes.
 */
#include "features/live_session/start_sheet_rules.h"

#include "features/calendar/ports.h"
#include "features/topics/ports.h"

#include <QSet>

#include <algorithm>
#include <cmath>

// The first identity present wins: team key, then firestoreId, then localId. A topic with only
// localId 42 gets "42", and one with none of them gets an empty key.
QString SheetTopic::selectionKey() const {
    // The team key every picker and plan stores, so that a plan's team topic resolves here too.
    if (!orgId.isEmpty() && !firestoreId.isEmpty()) return topics::teamSelectionKeyOf(orgId, firestoreId);
    if (!firestoreId.isEmpty()) return firestoreId;
    if (localId) return QString::number(*localId);
    return {};
}

QVariantMap SheetTopic::toVariant() const {
    return {{QStringLiteral("key"), selectionKey()},
            {QStringLiteral("name"), name},
            {QStringLiteral("team"), !orgId.isEmpty()}};
}

// Carries only the id, title and start, which is why sheetPlanOf goes back to the full plan
// afterwards. An invalid start leaves plannedStart unset instead of converting a null time.
PlannedSession SheetPlan::asPlannedSession() const {
    PlannedSession plan;
    plan.id = id;
    plan.title = title;
    if (plannedStart.isValid()) plan.plannedStart = firebase::Timestamp::fromDateTime(plannedStart);
    return plan;
}

QVariantMap SheetPlan::toVariant(const QDateTime &now) const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), calendar::planPickerText(asPlannedSession(), now)},
            {QStringLiteral("start"), plannedStart}};
}

// The prefix belongs to the picker's value only; from() and toCustomSessionType() work with the
// bare id.
QVariantMap SheetCustomType::toVariant() const {
    return {{QStringLiteral("id"), QStringLiteral("custom:") + id},
            {QStringLiteral("name"), name},
            {QStringLiteral("base"), baseSessionType}};
}

SheetCustomType SheetCustomType::from(const CustomSessionType &type) {
    // The values are matched by position, so their order must follow the one SheetCustomType
    // expects.
    return {type.id, type.name, type.baseSessionType, type.iconKey, type.conversationDescription};
}

CustomSessionType SheetCustomType::toCustomSessionType() const {
    CustomSessionType type;
    type.id = id;
    type.name = name;
    type.baseSessionType = baseSessionType;
    type.iconKey = iconKey;
    type.conversationDescription = conversationDescription;
    return type;
}

std::vector<SheetCustomType> SheetCustomType::fromList(const QList<CustomSessionType> &types) {
    std::vector<SheetCustomType> out;
    out.reserve(std::size_t(types.size()));
    for (const CustomSessionType &type : types) out.push_back(from(type));
    return out;
}

namespace start_sheet {

// Joining both ids keeps equal event ids from two connections apart: connection "a" and event "7"
// give "a/7". The invite rows and eventVariant share this form, so a pick from either can be
// compared.
QString pickKey(const SheetEvent &event) {
    const CalendarPickIdentity identity = event.pickIdentity();
    return identity.connectionId + QLatin1Char('/') + identity.eventId;
}

// Occurrences that carry the same recurringEventId share one key; a single event falls back to its
// own id, and to an empty string without one.
QString seriesKey(const SheetEvent &event) { return event.recurringEventId.value_or(event.id.value_or(QString())); }

QVariantMap eventVariant(const SheetEvent &event) {
    // A missing start or end becomes a null QDateTime, so all four keys are present in the map.
    return {{QStringLiteral("id"), pickKey(event)},
            {QStringLiteral("title"), event.title},
            {QStringLiteral("start"), event.effectiveStart().value_or(QDateTime())},
            {QStringLiteral("end"), event.effectiveEnd().value_or(QDateTime())}};
}

bool shouldRefreshCalendarPreviewCache(const std::optional<QDateTime> &lastRefresh, const QDateTime &now,
                                       const std::optional<SheetEvent> &cachedEvent) {
    if (!lastRefresh || !lastRefresh->isValid()) return true;
    if (cachedEvent) {
        // An event in its active window, whether the cached one or one concurrent with it, asks
        // for a refresh however recent the last one was.
        if (cachedEvent->isInActiveWindow(now)) return true;
        for (const SheetEvent &e : cachedEvent->concurrentEvents)
            if (e.isInActiveWindow(now)) return true;
    }
    // The comparison is strict: a cache exactly kCacheKeepSeconds old is kept, and one second more
    // refreshes it.
    return lastRefresh->secsTo(now) > kCacheKeepSeconds;
}

// Strings read with value_or lose the difference between absent and empty. A plan without a start
// keeps a null plannedStart, which asPlannedSession recognises by isValid().
SheetPlan sheetPlanFrom(const PlannedSession &p) {
    SheetPlan plan;
    plan.id = p.id;
    plan.title = p.title;
    plan.notes = p.notes;
    plan.topicLocalId = p.topicLocalId;
    plan.topicFirestoreId = p.topicFirestoreId.value_or(QString());
    plan.topicOrgId = p.topicOrgId.value_or(QString());
    plan.sessionType = p.sessionType.value_or(QString());
    plan.customSessionTypeId = p.customSessionTypeId.value_or(QString());
    plan.contextId = p.contextId;
    plan.language = p.language.value_or(QString());
    plan.saveAudio = p.saveAudio;
    plan.transcriptSource = p.transcriptSource.value_or(QString());
    if (p.plannedStart) plan.plannedStart = p.plannedStart->toDateTime();
    return plan;
}

namespace {

std::vector<PlannedSession> asPlannedSessions(const std::vector<SheetPlan> &plans) {
    std::vector<PlannedSession> out;
    out.reserve(plans.size());
    for (const SheetPlan &plan : plans) out.push_back(plan.asPlannedSession());
    return out;
}

// The sheet's plan the rules chose (ids are unique in a plan list).
std::optional<SheetPlan> sheetPlanOf(const std::vector<SheetPlan> &plans, const std::optional<PlannedSession> &chosen) {
    // No choice by the rules stays no choice. Otherwise the id leads back to the sheet's plan with
    // the topic, language and other fields the reduced copy left out.
    if (!chosen) return std::nullopt;
    for (const SheetPlan &plan : plans)
        if (plan.id == chosen->id) return plan;
    return std::nullopt;
}

}  // namespace

std::optional<SheetPlan> preselectPlan(const std::vector<SheetPlan> &plans, const QDateTime &time) {
    return sheetPlanOf(plans, calendar::preselectPlan(asPlannedSessions(plans), time));
}

std::optional<SheetPlan> dueWithin(const std::vector<SheetPlan> &plans, const QDateTime &time) {
    return sheetPlanOf(plans, calendar::planDueWithin(asPlannedSessions(plans), time));
}

// An exact, case-sensitive match, so "Omi" or an empty string gives false.
bool isOmiSource(const QString &stored) { return stored == QLatin1String("omi"); }

FooterLayout footerLayout(double cancelLabelWidth, double startLabelWidth, double available) {
    FooterLayout out;
    // Rounding up comes before the padding, so a fractional label width is not cut. Labels of 40.2
    // and 90 give 89 and 138, which with the 12 between them need 239: they share a row at 239 but
    // not at 238. A label of 10 would give 58 and is raised to 64.
    out.cancelWidth = std::max(64.0, std::ceil(cancelLabelWidth) + 48);
    out.startWidth = std::max(64.0, std::ceil(startLabelWidth) + 48);
    out.inRow = out.cancelWidth + 12 + out.startWidth <= available;
    return out;
}

}  // namespace start_sheet
