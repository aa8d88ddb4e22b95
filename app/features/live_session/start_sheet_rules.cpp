#include "features/live_session/start_sheet_rules.h"

#include <QSet>

#include <algorithm>
#include <cmath>

QString SheetTopic::selectionKey() const {
    if (!orgId.isEmpty() && !firestoreId.isEmpty()) return QStringLiteral("team:") + orgId + QLatin1Char(':') + firestoreId;
    if (!firestoreId.isEmpty()) return firestoreId;
    if (localId) return QString::number(*localId);
    return {};
}

QVariantMap SheetTopic::toVariant() const {
    return {{QStringLiteral("key"), selectionKey()},
            {QStringLiteral("name"), name},
            {QStringLiteral("team"), !orgId.isEmpty()}};
}

QVariantMap SheetPlan::toVariant() const {
    return {{QStringLiteral("id"), id}, {QStringLiteral("title"), title}, {QStringLiteral("start"), plannedStart}};
}

QVariantMap SheetCustomType::toVariant() const {
    return {{QStringLiteral("id"), QStringLiteral("custom:") + id},
            {QStringLiteral("name"), name},
            {QStringLiteral("base"), baseSessionType}};
}

SheetCustomType SheetCustomType::from(const CustomSessionType &type) {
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

QString pickKey(const SheetEvent &event) {
    const CalendarPickIdentity identity = event.pickIdentity();
    return identity.connectionId + QLatin1Char('/') + identity.eventId;
}

QString seriesKey(const SheetEvent &event) { return event.recurringEventId.value_or(event.id.value_or(QString())); }

QVariantMap eventVariant(const SheetEvent &event) {
    return {{QStringLiteral("id"), pickKey(event)},
            {QStringLiteral("title"), event.title},
            {QStringLiteral("start"), event.effectiveStart().value_or(QDateTime())},
            {QStringLiteral("end"), event.effectiveEnd().value_or(QDateTime())}};
}

bool shouldRefreshCalendarPreviewCache(const std::optional<QDateTime> &lastRefresh, const QDateTime &now,
                                       const std::optional<SheetEvent> &cachedEvent) {
    if (!lastRefresh || !lastRefresh->isValid()) return true;
    if (cachedEvent) {
        if (cachedEvent->isInActiveWindow(now)) return true;
        for (const SheetEvent &e : cachedEvent->concurrentEvents)
            if (e.isInActiveWindow(now)) return true;
    }
    return lastRefresh->secsTo(now) > kCacheKeepSeconds;
}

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

std::optional<SheetPlan> preselectPlan(const std::vector<SheetPlan> &plans, const QDateTime &time) {
    std::optional<SheetPlan> best;
    qint64 bestDistance = 0;
    for (const SheetPlan &plan : plans) {
        if (!plan.plannedStart.isValid()) continue;
        const qint64 distance = std::llabs(plan.plannedStart.secsTo(time));
        if (distance > kPlanWindowSeconds) continue;
        if (!best || distance < bestDistance) {
            best = plan;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<SheetPlan> dueWithin(const std::vector<SheetPlan> &plans, const QDateTime &time) {
    std::optional<SheetPlan> only;
    for (const SheetPlan &plan : plans) {
        if (!plan.plannedStart.isValid() || std::llabs(plan.plannedStart.secsTo(time)) > kPlanWindowSeconds) continue;
        if (only) return std::nullopt;
        only = plan;
    }
    return only;
}

bool isOmiSource(const QString &stored) { return stored == QLatin1String("omi"); }

FooterLayout footerLayout(double cancelLabelWidth, double startLabelWidth, double available) {
    FooterLayout out;
    out.cancelWidth = std::max(64.0, std::ceil(cancelLabelWidth) + 48);
    out.startWidth = std::max(64.0, std::ceil(startLabelWidth) + 48);
    out.inRow = out.cancelWidth + 12 + out.startWidth <= available;
    return out;
}

}  // namespace start_sheet
