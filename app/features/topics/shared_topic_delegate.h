#pragma once

// One team topic as the topic screens see it: the topic as a `Topic`, its sessions (all members')
// as session maps, the owner line under each row and the reminder above them. A delegate belongs
// to the moment it was made: it captures the signed-in uid, the controller's account generation
// and the topic's generation, and once any of them moved it is stale and hands back nothing.
#include "features/chat/ports.h"
#include "features/topics/shared_topic_ports.h"
#include "features/topics/team_topic_visit_port.h"
#include "features/topics/topic_ports.h"
#include "runtime/shared_task.h"

#include <QDateTime>
#include <QObject>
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

// The topic details screen holds one as its visit of the topic (made with std::make_shared: the
// visit's operations keep the delegate alive while they run).
class SharedTopicDelegate final : public topics::TeamTopicVisit, public std::enable_shared_from_this<SharedTopicDelegate> {
public:
    using SessionMap = nlohmann::ordered_json;

    SharedTopicDelegate(SharedTopicController *controller, SharedTopic topic);
    // Takes its prune callback back from the controller.
    ~SharedTopicDelegate() override;
    SharedTopicDelegate(const SharedTopicDelegate &) = delete;
    SharedTopicDelegate &operator=(const SharedTopicDelegate &) = delete;

    const SharedTopic &topic() const { return topic_; }
    void setTopic(SharedTopic topic) { topic_ = std::move(topic); }
    const std::optional<QString> &capturedUid() const override { return capturedUid_; }

    // Team topics still available, and neither the account nor this topic moved since construction.
    bool isCurrent() const override;
    // The team topic as a `Topic`, with the member's private overview when the controller holds one.
    Topic presentation() const override;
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

    // Every page of the topic's sessions, newest first (rows without a date last); empty when the
    // delegate is stale before, or turns stale during, the listing. Server errors pass on.
    static QCoro::Task<std::vector<SessionMap>> loadSessions(std::shared_ptr<SharedTopicDelegate> self);
    QCoro::Task<std::vector<SessionMap>> loadSessions() override { return loadSessions(shared_from_this()); }

    // ---- changes
    // Creates a team topic from the topic dialog's draft: bound to the controller and to its
    // account generation now; after a reset it gives none without calling the server. Failures
    // show "Failed to create topic" and give none.
    using CreateOperation = std::function<QCoro::Task<std::optional<Topic>>(Topic topic, QString access, QStringList memberUids)>;
    static CreateOperation teamCreate(SharedTopicController *controller);
    // Saves the edited name, colour, icon, description and context; the saved topic as a `Topic`,
    // none after a failure (told by a toast) or when the delegate went stale.
    static QCoro::Task<std::optional<Topic>> saveDraft(std::shared_ptr<SharedTopicDelegate> self, Topic topic);
    // The same for the team topic `topicId` as `controller` lists it now; true once saved, false
    // when it is not listed or the save failed.
    static QCoro::Task<bool> saveListedDraft(QPointer<SharedTopicController> controller, QString topicId, Topic topic);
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

    // ---- the member's private overview and chat of the topic (kept in their own tree, never
    // shared with the team)
    // The team's context of the topic: its shared instructions and one row per session the member
    // may read ("date", "title", "recap", "meeting_minutes").
    using ChatContext = topics::TeamTopicChatContext;
    // Reads the member's stored overview and chat into the controller, once while it succeeds:
    // callers meanwhile share the read, a failed one is tried again by the next call. Nothing when
    // stale. Errors pass on.
    static QCoro::Task<void> loadPrivateState(std::shared_ptr<SharedTopicDelegate> self);
    QCoro::Task<void> loadPrivateState() override { return loadPrivateState(shared_from_this()); }
    // The stored overview was made from exactly the sessions the last listing found.
    bool overviewMatchesSessions() const override;
    // Reads the team's context, with the keys of the sessions listed now; fails with "Shared Topic
    // unavailable" or "Account changed" when the delegate is or turns stale.
    static QCoro::Task<ChatContext> chatContext(std::shared_ptr<SharedTopicDelegate> self);
    QCoro::Task<ChatContext> chatContext() override { return chatContext(shared_from_this()); }
    // Keeps the overview with the keys of the sessions it was made from (those of the context it
    // was made from: a later context, asked for by the chat meanwhile, may list other sessions)
    // and stores it in the member's tree while cloud sync is on; nothing when stale. Write errors
    // pass on.
    static QCoro::Task<void> saveOverview(std::shared_ptr<SharedTopicDelegate> self, QString text, QDateTime updatedAt,
                                          std::optional<QStringList> sessionKeys);
    QCoro::Task<void> saveOverview(QString text, QDateTime updatedAt, std::optional<QStringList> sessionKeys) override {
        return saveOverview(shared_from_this(), std::move(text), std::move(updatedAt), std::move(sessionKeys));
    }
    // The member's chat of the topic, newest first.
    std::vector<TopicChatItem> messages() const override;
    // Calls `changed` (while `context` lives) whenever that chat changed.
    QMetaObject::Connection watchMessages(QObject *context, std::function<void()> changed) const override;
    // Keeps one chat item (in place of the one with its id, else first) and stores it while cloud
    // sync is on; nothing when stale. Write errors pass on.
    static QCoro::Task<void> persistChat(std::shared_ptr<SharedTopicDelegate> self, TopicChatItem item);
    QCoro::Task<void> persistChat(TopicChatItem item) override { return persistChat(shared_from_this(), std::move(item)); }

    // ---- wiping what a stale delegate handed out
    // `wipe` empties the screen that shows this topic; it runs when the controller prunes the
    // topic (it vanished, access was lost, the account was reset) or `pruneStaleOverlay` finds the
    // delegate stale.
    static void bindOverlayPruning(std::shared_ptr<SharedTopicDelegate> self, std::function<void()> wipe);
    void bindOverlayPruning(std::function<void()> wipe) override { bindOverlayPruning(shared_from_this(), std::move(wipe)); }
    void pruneStaleOverlay() override;
    // The screen is gone: the prune callback is taken back and the wipe dropped.
    void disposePruning() override;

private:
    Topic makeTopic(const std::optional<QString> &overview, const std::optional<QDateTime> &overviewUpdatedAt) const;
    static void registerPrune(const std::shared_ptr<SharedTopicDelegate> &self);
    void onPruned();

    QPointer<SharedTopicController> controller_;
    SharedTopic topic_;
    std::optional<QString> capturedUid_;
    quint64 accountGeneration_ = 0;
    quint64 topicGeneration_ = 0;
    std::optional<QDateTime> lastSessionDate_;
    std::optional<QStringList> sessionKeys_;
    SharedTask<void> privateStateLoad_;
    quint64 privateStateLoadId_ = 0;
    bool pruneRegistered_ = false;
    std::function<void()> unregisterPrune_;
    std::function<void()> overlayPrune_;
};
