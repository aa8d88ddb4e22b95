#pragma once

#include "features/topics/team_topic_prompts.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// Sessions join a team topic only when their content may go to the cloud: a session kept only on
// this device is uploaded first, after the user agreed, and the session being recorded waits
// until it has ended. These are the checks over saved-session maps (`id`, `firestore_id`) and the
// preparation the topic pickers run before they file sessions under a team topic.
namespace team_topic_upload {

using Session = nlohmann::ordered_json;

// The session's local id: an integer `id`; with `storedOnly`, also the decimal integer a text
// `id` spells.
std::optional<qint64> localIdOf(const Session &session, bool storedOnly);
// The text form of `firestore_id`, or none.
std::optional<QString> cloudIdOf(const Session &session);
// Whether `session` is `current` (the session being recorded): by cloud id when it has one, else
// by local id.
bool isSameSession(const Session &session, const Session &current);

// What decides whether a session must be uploaded first.
class Rules {
public:
    virtual ~Rules() = default;
    // The signed-in uid; empty when nobody is.
    virtual QString uid() const = 0;
    // The permission the session has to go to the cloud: the stored one alone (`storedOnly`), or
    // as the cloud-sync switch gives it. May throw.
    virtual QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> cloudId, bool storedOnly) = 0;
    // The session being recorded now, when one is.
    virtual std::optional<Session> liveSession() const = 0;
};

// Signed out, no rules, no permission, or a failing read: yes.
QCoro::Task<bool> needsUpload(std::shared_ptr<Rules> rules, Session session, bool storedOnly = false);
QCoro::Task<bool> anyNeedsUpload(std::shared_ptr<Rules> rules, std::vector<Session> sessions, bool storedOnly);
bool isLive(const std::shared_ptr<Rules> &rules, const Session &session);

// What the preparation of a team topic's sessions asks of the App.
class Preparation {
public:
    virtual ~Preparation() = default;
    virtual std::shared_ptr<Rules> rules() const = 0;
    // The team topic readiness (available, cloud sync on, the sharing notice once), with the
    // notice's question as given.
    virtual QCoro::Task<bool> prepare(std::function<QCoro::Task<bool>()> confirmNotice) = 0;
    virtual QCoro::Task<bool> confirmSharingNotice() = 0;
    virtual void warn(const QString &text) = 0;
    virtual QCoro::Task<bool> uploadDialog(TeamTopicPrompts::Upload upload) = 0;
};

// Before `sessions` join the team topic `topicName`: true when the caller shall now assign them
// itself; false when the user declined, the assignment is refused (the session being recorded
// is only on this device) or the upload dialog already assigned them. At most one of the sharing
// notice and the upload dialog is shown; `onConfirmedComplete` runs after the dialog added some.
// `asker` is the screen that asked: once it is gone the answer is false and no dialog shows.
// False without `preparation`.
QCoro::Task<bool> prepareTeamTopicUpload(std::shared_ptr<Preparation> preparation, const QObject &asker,
                                         std::function<QCoro::Task<void>(Session)> assignConfirmed,
                                         std::function<void()> onConfirmedComplete, std::vector<Session> sessions,
                                         QString topicName);

}  // namespace team_topic_upload
