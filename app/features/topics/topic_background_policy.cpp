#include "features/topics/topic_background_policy.h"

#include "runtime/logger.h"

#include <cmath>

namespace topic_background_policy {

namespace {

std::optional<QString> cloudIdOf(const SessionMap &session) {
    const auto it = session.find("firestore_id");
    if (it == session.end() || !it->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The local id: an integer, or text that reads as one.
std::optional<qint64> localIdOf(const SessionMap &session) {
    const auto it = session.find("id");
    if (it == session.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && value == std::floor(value)) return static_cast<qint64>(value);
        return std::nullopt;
    }
    if (!it->is_string()) return std::nullopt;
    bool ok = false;
    const qint64 id = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

}  // namespace

QString backgroundSourceKey(const SessionMap &session) {
    if (const auto cloud = cloudIdOf(session)) return *cloud;
    const auto id = session.find("id");
    if (id == session.end() || id->is_null()) return QStringLiteral("local:null");
    if (id->is_string()) return QStringLiteral("local:") + QString::fromStdString(id->get<std::string>());
    return QStringLiteral("local:") + QString::fromStdString(id->dump());
}

QCoro::Task<QSet<QString>> uploadableKeys(std::vector<SessionMap> sessions, QString userId, Services services) {
    QSet<QString> keys;
    if (userId.isEmpty() || sessions.empty()) co_return keys;
    try {
        std::set<qint64> localIds;
        std::set<QString> cloudIds;
        for (const SessionMap &s : sessions) {
            if (const auto id = localIdOf(s)) localIds.insert(*id);
            if (const auto cloud = cloudIdOf(s)) cloudIds.insert(*cloud);
        }
        if (!services.storedDecisions) throw std::runtime_error("no upload decisions");
        QCoro::Task<StoredDecisions> reading = services.storedDecisions(std::move(localIds), std::move(cloudIds), userId);
        const StoredDecisions stored = co_await std::move(reading);
        for (const SessionMap &s : sessions) {
            const std::optional<qint64> localId = localIdOf(s);
            const std::optional<QString> cloudId = cloudIdOf(s);
            const StoredDecision *entry = nullptr;
            if (localId)
                if (const auto it = stored.byLocalId.find(*localId); it != stored.byLocalId.end()) entry = &it->second;
            if (!entry && cloudId)
                if (const auto it = stored.byCloudId.find(*cloudId); it != stored.byCloudId.end()) entry = &it->second;
            if (!entry && !cloudId) continue;
            if (entry && entry->decision != 1) continue;
            const std::optional<QString> checked = entry && entry->firestoreId ? entry->firestoreId : cloudId;
            if (checked && services.uploadRunning && services.uploadRunning(userId, *checked)) continue;
            if (localId || cloudId) keys.insert(backgroundSourceKey(s));
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Topic background source decisions unavailable"), e);
        keys.clear();
    }
    co_return keys;
}

}  // namespace topic_background_policy
