#include "features/topics/topic_selection.h"

#include "features/topics/topic_assignment_port.h"

#include <QRandomGenerator>

namespace topic_selection {

namespace {

using Json = nlohmann::ordered_json;

// A map value as text: strings as they are, integers in decimal; anything else none.
std::optional<QString> textOf(const Json &session, const char *key) {
    const auto it = session.find(key);
    if (it == session.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    if (it->is_number_unsigned()) return QString::number(it->get<quint64>());
    return std::nullopt;
}

// The first key's non-empty text, else the second's.
std::optional<QString> textOfEither(const Json &session, const char *first, const char *second) {
    for (const char *key : {first, second})
        if (auto value = textOf(session, key); value && !value->isEmpty()) return value;
    return std::nullopt;
}

}  // namespace

QString teamSelectionKey(const QString &orgId, const QString &teamTopicId) { return topics::teamSelectionKeyOf(orgId, teamTopicId); }

QString selectionKey(const Topic &topic) {
    if (topic.orgId) return teamSelectionKey(*topic.orgId, topic.firestoreId.value_or(QString()));
    if (const auto cloud = Topic::normalizedId(topic.firestoreId)) return *cloud;
    if (topic.id) return QString::number(*topic.id);
    return QString();
}

std::vector<Topic> assignmentTopics(const std::vector<Topic> &topics, const std::vector<Topic> &team) {
    std::vector<Topic> out;
    for (const Topic &t : topics)
        if (!t.isShared && !t.orgId) out.push_back(t);
    for (const Topic &t : team)
        if (t.orgId) out.push_back(t);
    return out;
}

std::optional<Topic> resolveSelection(const std::vector<Topic> &topics, const std::optional<QString> &key, const std::vector<Topic> &team) {
    if (!key) return std::nullopt;
    for (const Topic &t : assignmentTopics(topics, team)) {
        if (selectionKey(t) == *key) return t;
        if (!t.orgId && t.id && QString::number(*t.id) == *key) return t;
    }
    return std::nullopt;
}

std::optional<Topic> resolveTopic(const std::vector<Topic> &topics, const std::optional<QString> &orgId,
                                  std::optional<qint64> localId, const std::optional<QString> &firestoreId,
                                  const std::vector<Topic> &team) {
    for (const Topic &t : assignmentTopics(topics, team)) {
        if (t.orgId != orgId) continue;
        const bool byLocal = !orgId && localId && t.id == localId;
        const bool byCloud = firestoreId && (t.firestoreId == firestoreId || t.syncDocId == firestoreId);
        if (byLocal || byCloud) return t;
    }
    return std::nullopt;
}

std::optional<Topic> resolveSessionTopic(const std::vector<Topic> &topics, const Json &session, const std::vector<Topic> &team) {
    std::optional<qint64> localId;
    if (const auto local = textOf(session, "topic_id")) {
        bool ok = false;
        const qint64 parsed = local->toLongLong(&ok);
        if (ok) localId = parsed;
    }
    const std::optional<QString> cloudId = textOfEither(session, "topic_firestore_id", "topicId");
    const std::optional<QString> orgId = textOfEither(session, "topic_org_id", "topicOrgId");
    return resolveTopic(topics, orgId, localId, cloudId, team);
}

bool ownsTopic(const Topic &topic, const QString &uid) {
    if (uid.isEmpty() || topic.userId != uid || topic.orgId) return false;
    return !topic.isShared || topic.ownerId == uid;
}

std::optional<QString> topicFileParentId(const Topic &topic, const QString &uid) {
    if (!ownsTopic(topic, uid)) return std::nullopt;
    if (const auto cloud = Topic::normalizedId(topic.firestoreId)) return cloud;
    return Topic::normalizedId(topic.syncDocId);
}

QString mintSyncId() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(20);
    for (int i = 0; i < 20; ++i) id += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(62)]);
    return id;
}

}  // namespace topic_selection
