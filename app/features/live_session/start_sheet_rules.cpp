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

bool SheetEvent::isInActiveWindow(const QDateTime &time) const {
    if (!start.isValid()) return false;
    const QDateTime last = end.isValid() ? end : start;
    return time >= start.addSecs(-start_sheet::kActiveWindowSeconds) &&
           time <= last.addSecs(start_sheet::kActiveWindowSeconds);
}

std::vector<SheetEvent> SheetEvent::inviteCandidates(const QDateTime &time) const {
    std::vector<SheetEvent> out;
    QSet<QString> seen;
    auto add = [&](const SheetEvent &e) {
        if (!e.isInActiveWindow(time) || seen.contains(e.pickId)) return;
        seen.insert(e.pickId);
        SheetEvent copy = e;
        copy.concurrent.clear();
        out.push_back(std::move(copy));
    };
    add(*this);
    for (const SheetEvent &e : concurrent) add(e);
    std::stable_sort(out.begin(), out.end(), [](const SheetEvent &a, const SheetEvent &b) {
        if (a.start != b.start) return a.start < b.start;
        return a.title < b.title;
    });
    return out;
}

bool SheetEvent::matchesPick(const std::optional<SheetEvent> &other) const {
    if (!other) return false;
    if (!pickId.isEmpty() && pickId == other->pickId) return true;
    for (const QString &key : meetingKeys)
        if (!key.isEmpty() && other->meetingKeys.contains(key)) return true;
    return false;
}

QVariantMap SheetEvent::toVariant() const {
    return {{QStringLiteral("id"), pickId},
            {QStringLiteral("title"), title},
            {QStringLiteral("start"), start},
            {QStringLiteral("end"), end}};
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

bool shouldRefreshCalendarPreviewCache(const std::optional<QDateTime> &lastRefresh, const QDateTime &now,
                                       const std::optional<SheetEvent> &cachedEvent) {
    if (!lastRefresh || !lastRefresh->isValid()) return true;
    if (cachedEvent) {
        if (cachedEvent->isInActiveWindow(now)) return true;
        for (const SheetEvent &e : cachedEvent->concurrent)
            if (e.isInActiveWindow(now)) return true;
    }
    return lastRefresh->secsTo(now) > kCacheKeepSeconds;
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
