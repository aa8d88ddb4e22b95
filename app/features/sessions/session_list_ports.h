#pragma once

#include "features/topics/ports.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"
#include <qcoro/qcorotask.h>

// What the session list's actions read and drive of the App, and the records they pass: the
// SessionListActions flows and the bulk runs over the ticked sessions share them.
namespace session_list {

using Json = nlohmann::ordered_json;

// What became of one deletion in the store. `failed` was already reported by the store's toast.
enum class Deletion { deleted, notFound, failed, signedOut };
enum class ToastKind { success, warning, error };

// The topic fields of one session write; with all none the topic is removed.
struct TopicWrite {
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    bool teamTopicUploadConfirmed = false;
};

struct Confirmation {
    QString title;
    QString text;
    QString confirmLabel;
    QString cancelLabel;
    bool destructive = true;
};

// Everything the actions read and drive of the App. The App's is made by the shell; tests
// script their own.
class Sources {
public:
    virtual ~Sources() = default;
    // The store's loaded sessions (read in place), and those that pass the filter in force.
    virtual const SessionList &sessions() = 0;
    virtual std::vector<Json> visibleSessions() = 0;
    // The store's write of a session's topic (the write target: the cloud id as text, or the
    // local id); a failure reaches the caller.
    virtual QCoro::Task<void> writeSessionTopic(QVariant target, TopicWrite write) = 0;
    // Clears the session's topic suggestion only.
    virtual QCoro::Task<void> dismissTopicSuggestion(QVariant target) = 0;
    // The store's deletions; one outcome per local id, in order.
    virtual QCoro::Task<std::vector<Deletion>> deleteLocalSessions(std::vector<qint64> localIds, std::optional<bool> deleteAudioOverride,
                                                                   bool skipAudioPrompt) = 0;
    // Whether the recordings of these sessions should go too (asked once).
    virtual QCoro::Task<bool> resolveDeleteAudioPreference(std::vector<qint64> localIds) = 0;
    virtual QCoro::Task<Deletion> deleteCloudOnlySession(QString cloudId) = 0;
    virtual QCoro::Task<void> loadSessions() = 0;
    // The session followed live from another device.
    virtual bool isSessionBeingSynced(QString cloudId) = 0;
    virtual void forceStopSync() = 0;
    // The account's active session (its cloud id) and its clearing, not awaited.
    virtual std::optional<QString> activeSessionId() = 0;
    virtual void forceClearActiveSession() = 0;
    // The session running on this device (the store's current session) and its topic move.
    virtual std::optional<Json> currentSession() = 0;
    virtual QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                                              std::optional<QString> topicOrgId) = 0;
    // The live transcript the speech engine has written so far.
    virtual QString liveTranscript() = 0;
    virtual QCoro::Task<void> clearPausedSession() = 0;
    // Whether a session of this device is paused now.
    virtual bool hasPausedSession() = 0;
    // The topics; none while no topic source exists.
    virtual topics::TopicAssignmentPort *topics() = 0;
    // The alert dialog: true only for the confirming button.
    virtual QCoro::Task<bool> confirm(Confirmation confirmation) = 0;
    // The modal progress dialog (not dismissible).
    virtual void showProgress(QString text) = 0;
    virtual void closeProgress() = 0;
    virtual void toast(ToastKind kind, QString title, QString text) = 0;
    // Calls `changed` whenever the topics change (names, colours, the list itself) or the
    // sessions do (their filing).
    virtual QMetaObject::Connection watchTopics(QObject *context, std::function<void()> changed) = 0;
};
}  // namespace session_list
