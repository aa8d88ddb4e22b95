#pragma once

#include "core/session/cloud_value_json.h"

#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include <firebase/value.h>

// The cloud's per-session list summary (users/{uid}/sessionList/{id}) as a session map.
namespace session_list_projection {

using Json = nlohmann::ordered_json;

// The cloud value conversion (core's), as the mapper and its callers use it.
using session_helpers::cloudValueToJson;

Json mapSessionListProjection(const firebase::Map &data, const QString &documentId, const QString &uid);

// The store's local ids of cloud topics.
class LocalTopicIds {
public:
    virtual ~LocalTopicIds() = default;
    // The local id of a cloud topic id; none when unknown.
    virtual std::optional<qint64> localTopicId(const QString &topicFirestoreId) const = 0;
};

// What the mapping of a whole session document needs from the store.
struct SessionDocumentContext {
    // The signed-in uid (empty when nobody is signed in).
    QString uid;
    // None: no cloud topic has a local id.
    std::shared_ptr<const LocalTopicIds> topics;
    bool isShared = false;
    std::optional<QString> ownerId;
    std::optional<Json> shareMeta;
};
// A whole cloud session document (users/{uid}/sessions/{id}) as a session map with the cloud id in
// `id`. None, with a warning, for a document without data or whose topic ids are not text (the
// caller skips that document).
std::optional<Json> mapFirestoreSessionDocument(const std::optional<firebase::Map> &data, const QString &documentId,
                                                const SessionDocumentContext &context);
// The stored-flag rule for the modern-chat flag.
bool normalizeModernChatFlag(const Json &value);

}  // namespace session_list_projection
