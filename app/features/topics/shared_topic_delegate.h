#pragma once

// One team topic as the topic screens see it: the topic as a `Topic`, its sessions (all members')
// as session maps, the owner line under each row and the reminder above them. A delegate belongs
// to the moment it was made: it captures the signed-in uid, the controller's account generation
// and the topic's generation, and once any of them moved it is stale and hands back nothing.
#include "features/topics/shared_topic.h"
#include "features/topics/topic.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class SharedTopicController;

class SharedTopicDelegate {
public:
    using SessionMap = nlohmann::ordered_json;

    SharedTopicDelegate(SharedTopicController *controller, SharedTopic topic);

    const SharedTopic &topic() const { return topic_; }
    void setTopic(SharedTopic topic) { topic_ = std::move(topic); }
    const std::optional<QString> &capturedUid() const { return capturedUid_; }

    // Team topics still available, and neither the account nor this topic moved since construction.
    bool isCurrent() const;
    // The team topic as a `Topic`, with the member's private overview when the controller holds one.
    Topic presentation() const;
    // The same, without overview (for pickers).
    Topic assignmentPresentation() const;
    // The access of the topic as last listed (the controller's copy, else this one) is "restricted".
    bool isRestricted() const;
    QString sessionsReminder() const;
    // Current, and the session is the member's own.
    bool canRemove(const SessionMap &session) const;

    // ---- one session of the topic
    // What the delegate reads a team session through: the member's own stored rows and full
    // sessions, and a teammate's session as the team shows it.
    struct SessionReads {
        // The member's own saved row (not a copy shared with them) with this cloud id; none when
        // this device holds none.
        std::function<std::optional<SessionMap>(QString firestoreId)> ownRow;
        // The fullest stored form of an own session; none when it cannot be found.
        std::function<QCoro::Task<std::optional<SessionMap>>(std::optional<qint64> localId, QString firestoreId)> fullSession;
        // A teammate's session read from the team: its session map (with `recap`,
        // `meeting_minutes`, `session_notes`, `user_todos`, `transcript`, `transcript_segments`);
        // errors pass on.
        std::function<QCoro::Task<SessionMap>(QString orgId, QString topicId, QString ownerUid, QString sessionId)> teammateSession;
        // Clears the own session's topic where it still points at this team topic (`sessionId` the
        // local id, else the cloud id); errors pass on.
        std::function<QCoro::Task<void>(QVariant sessionId, QString topicId, QString orgId)> clearTeamTopic;
    };
    // The member may only look at the session: the delegate is stale, the session is marked
    // read-only or is a teammate's, or cloud sync is off and this device holds no row of it.
    bool isReadOnlySession(const SessionMap &session, const SessionReads &reads) const;
    // The full map of a listed session: a teammate's as the team shows it, marked read-only; the
    // member's own from the store, with the listed row's owner label. None when stale before or
    // after the read, when the session cannot be found, or when the team refuses it as
    // unavailable; other errors pass on.
    static QCoro::Task<std::optional<SessionMap>> hydrateSession(std::shared_ptr<SharedTopicDelegate> self, SessionMap session,
                                                                 SessionReads reads);
    // Takes the member's own session out of this team topic, only where the stored session still
    // names it; false when not allowed, stale or no longer filed here. Errors pass on.
    static QCoro::Task<bool> removeSession(std::shared_ptr<SharedTopicDelegate> self, SessionMap session, SessionReads reads);

    // A listed session as a session map: `id` (owner/session), `firestore_id`, `owner_id`, the
    // owner's label and former-member flag, `title`, `date` (local ISO-8601), `duration` (rounded),
    // `session_type`.
    static SessionMap sessionRow(const SharedTopicSession &session);
    static SessionMap withoutTeamKeys(const SessionMap &session);
    // "date • owner", the owner marked when they left the team; either part may be missing.
    static QString metadataText(const QString &dateText, const SessionMap &session);

    // Every page of the topic's sessions, newest first (rows without a date last); empty when the
    // delegate is stale before, or turns stale during, the listing. Server errors pass on.
    static QCoro::Task<std::vector<SessionMap>> loadSessions(std::shared_ptr<SharedTopicDelegate> self);

    // ---- changes
    // Creates a team topic from the topic dialog's draft: bound to the controller and to its
    // account generation now; after a reset it gives none without calling the server. Failures
    // show "Failed to create topic" and give none.
    using CreateOperation = std::function<QCoro::Task<std::optional<Topic>>(Topic topic, QString access, QStringList memberUids)>;
    static CreateOperation teamCreate(SharedTopicController *controller);
    // Saves the edited name, colour, icon, description and context; the saved topic as a `Topic`,
    // none after a failure (told by a toast) or when the delegate went stale.
    static QCoro::Task<std::optional<Topic>> saveDraft(std::shared_ptr<SharedTopicDelegate> self, Topic topic);
    // Current, and the member created the topic or moderates the team.
    bool canDelete() const;
    // Takes the topic out of the list at once and deletes it on the server; a refusal puts it back
    // (unless a reload already did or the delegate went stale) and passes on. False when not
    // allowed or stale afterwards.
    static QCoro::Task<bool> remove(std::shared_ptr<SharedTopicDelegate> self);
    // The topics list's delete (asked first by the screen): permission, delete, error toast.
    static QCoro::Task<bool> deleteTopic(SharedTopicController *controller, SharedTopic topic);
    static constexpr int kMaxDescriptionLength = 2000;

    // Readiness before sessions are filed under a team topic: team topics available (else the
    // reason as a warning), cloud sync on (asked first; `enableCloudSync` switches it on and
    // throws when it could not), and the sharing notice confirmed once (`confirmNotice`, else
    // the notice itself). Never throws.
    static QCoro::Task<bool> prepare(SharedTopicController *controller, std::function<QCoro::Task<void>()> enableCloudSync,
                                     std::function<QCoro::Task<bool>()> confirmNotice = {});
    // The one-time notice that the organisation will see the session.
    static QCoro::Task<bool> confirmSharingNotice();

    const std::optional<QDateTime> &lastSessionDate() const { return lastSessionDate_; }
    const std::optional<QStringList> &sessionKeys() const { return sessionKeys_; }

private:
    Topic makeTopic(const std::optional<QString> &overview, const std::optional<QDateTime> &overviewUpdatedAt) const;

    QPointer<SharedTopicController> controller_;
    SharedTopic topic_;
    std::optional<QString> capturedUid_;
    quint64 accountGeneration_ = 0;
    quint64 topicGeneration_ = 0;
    std::optional<QDateTime> lastSessionDate_;
    std::optional<QStringList> sessionKeys_;
};
