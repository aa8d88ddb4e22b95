#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// Which earlier sessions of a topic may feed a request whose results may reach the cloud: those
// whose own content may go there, and not while their earlier-sessions upload is still running.
namespace topic_background_policy {

using SessionMap = nlohmann::ordered_json;

// The key a session is known by as a background source: its non-empty cloud id, else "local:" and
// its local id.
QString backgroundSourceKey(const SessionMap &session);

// A session's stored upload decision (1 may go to the cloud, 0 stays on this device, none
// undecided), with the cloud id of its row.
struct StoredDecision {
    std::optional<int> decision;
    std::optional<QString> firestoreId;
};
struct StoredDecisions {
    std::map<qint64, StoredDecision> byLocalId;
    std::map<QString, StoredDecision> byCloudId;
};

struct Services {
    // The stored decisions of the user's rows with these local or cloud ids; ids without a row are absent.
    std::function<QCoro::Task<StoredDecisions>(std::set<qint64> localIds, std::set<QString> cloudIds, QString uid)> storedDecisions;
    // Whether the earlier-sessions upload of this user's session with that cloud id is running now.
    std::function<bool(QString uid, QString cloudId)> uploadRunning;
};

// The background source keys, among the sessions, that may feed such a request. Empty without a
// user, and on a failure of the decision read (logged).
QCoro::Task<QSet<QString>> uploadableKeys(std::vector<SessionMap> sessions, QString userId, Services services);

}  // namespace topic_background_policy
