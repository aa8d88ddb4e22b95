#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace firebase {
class Map;
}

// The one throttle of the engagement prompts: at most one prompt every five minutes, for the
// life of the process. A wall clock set back keeps the slot taken until five minutes after the
// stored mark.
class PromptThrottle {
public:
    static constexpr std::chrono::seconds kInterval{300};
    static PromptThrottle &instance();
    // True when a prompt may be shown now; the slot is then taken.
    bool tryMark();
    std::optional<QDateTime> lastMarkedAt() const { return lastMarkedAt_; }
    void resetForTesting() { lastMarkedAt_.reset(); }

private:
    std::optional<QDateTime> lastMarkedAt_;
};

class SessionHistoryController;

// What both prompt services need of the rest of the App; each member replaceable for tests.
struct PromptEnvironment {
    std::function<bool()> blockingOverlayVisible;
    std::function<QCoro::Task<int>()> sessionCount;
    std::function<std::optional<QString>()> currentUserUid;
    // The current uid, only while the regional database is initialised for it.
    std::function<std::optional<QString>()> readyFirestoreUid;
    // The profile document "users/{uid}" of the ready uid: its fields (empty when the document does
    // not exist), or null when the database is not ready. forceServer reads the server only and
    // lets its failure through; otherwise a failure falls back to a default read, then to null.
    std::function<QCoro::Task<std::optional<firebase::Map>>(bool forceServer)> readProfile;
    // One telemetry record: the event and its payload (the service adds its feature tag).
    std::function<void(const QString &feature, const QString &event, const QVariantMap &payload)> telemetry;
    // Follows the signed-in account: `listener` hears the uid (null when signed out) after every
    // sign-in and sign-out, for as long as `context` lives. Answers the connection to cut.
    std::function<QMetaObject::Connection(QObject *context, std::function<void(std::optional<QString>)> listener)>
        subscribeAuthChanges;

    // The App's own: the registry, the cloud, the crash-report client.
    static PromptEnvironment defaults();
    // Every member left empty takes the App's own.
    void fillMissingFromDefaults();
};

// The user's session count as the prompts show it: the store's tracked total when it has one above
// zero, else the number of sessions in its loaded list.
int promptSessionCount(const SessionHistoryController &history);

// Merges {field: map} into the profile document "users/{uid}" of the default database.
QCoro::Task<void> mergeIntoProfile(const QString &uid, const QString &field, firebase::Map map);

// Cloud timestamps of a profile map, read leniently: anything else is null.
std::optional<QDateTime> promptTimestamp(const firebase::Map &map, const QString &key);
