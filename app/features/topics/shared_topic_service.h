#pragma once

// The team topics' cloud functions ("sharedTopic…"), and each member's private overlay of a team
// topic in their own regional tree: `users/{uid}/shared_topic_chats/{orgId}__{topicId}` (the
// overview they generated) with its `chat_items`, plus the two notice flags of
// `users/{uid}/settings/team_topics` (or, for accounts without cloud sync, a local preference).
// Stateless besides its call function; errors pass to the caller unchanged.
#include "features/chat/ports.h"
#include "features/topics/shared_topic_ports.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <firebase/value.h>
#include <qcoro/qcorotask.h>

namespace firebase {
class Firestore;
}

// A precondition of a team-topic operation failed ("Regional account storage is not ready", …).
class SharedTopicStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct SharedTopicSessionPage {
    std::optional<QString> nextCursor;
    std::vector<SharedTopicSession> sessions;
    QDateTime updatedAt;  // the topic's last change, in the zone its text names
};

struct SharedTopicPrivateState {
    std::vector<TopicChatItem> messages;  // newest first
    std::optional<QString> overview;
    std::optional<QStringList> overviewSessionKeys;
    std::optional<QDateTime> overviewUpdatedAt;  // local time
};

// The fields an update may send, each only when given.
struct SharedTopicChanges {
    std::optional<QString> name;
    std::optional<QString> contextText;
    std::optional<QString> color;
    std::optional<QString> icon;
    std::optional<QString> description;
    std::optional<bool> useOtherSessions;
};

class SharedTopicService {
public:
    using CallFunction = std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map request)>;
    // The regional database opened for `uid`, or nullptr when it is not ready for that uid.
    using DatabaseFor = std::function<firebase::Firestore *(const QString &uid)>;
    // Whether the notice flag of `uid` lives in the cloud (the ID token's `cloudSync` claim is
    // exactly true); throws SharedTopicStateError when `uid` is no longer signed in.
    using NoticeUsesCloud = std::function<QCoro::Task<bool>(QString uid)>;

    SharedTopicService(CallFunction call, DatabaseFor databaseFor, NoticeUsesCloud noticeUsesCloud);

    // The ID token claims keep the notice flag in the cloud: `cloudSync` is exactly true.
    static bool claimsUseCloudNotice(const firebase::Map &claims);

    // Every page of the organisation's topics, in page order. A cursor the server hands out twice
    // ends the listing with SharedTopicFormatError.
    QCoro::Task<std::vector<SharedTopic>> list(QString orgId);
    QCoro::Task<SharedTopic> create(QString orgId, QString name, QString contextText, QString access,
                                    std::optional<QString> color, std::optional<QString> description,
                                    std::optional<QString> icon, QStringList memberUids, bool useOtherSessions);
    QCoro::Task<SharedTopic> update(QString orgId, QString topicId, SharedTopicChanges changes);
    QCoro::Task<void> remove(QString orgId, QString topicId);
    QCoro::Task<SharedTopicSessionPage> sessions(QString orgId, QString topicId, std::optional<QString> cursor);
    // The projection of one teammate's session, as the server sends it.
    QCoro::Task<firebase::Map> session(QString orgId, QString topicId, QString ownerUid, QString sessionId);
    QCoro::Task<SharedTopicContext> context(QString orgId, QString topicId, std::optional<QString> sessionId = std::nullopt);
    QCoro::Task<SharedTopicPeople> getAccess(QString orgId, std::optional<QString> topicId);
    // `op` "add" (uids), "remove" (uid) or "setMode" (access).
    QCoro::Task<void> manageAccess(QString orgId, std::optional<QString> topicId, std::optional<QString> access, QString op,
                                   std::optional<QString> uid, std::optional<QStringList> uids);

    // The private document's path; throws SharedTopicStateError when an id is empty or holds "/".
    static QString privatePath(const QString &uid, const QString &orgId, const QString &topicId);
    QCoro::Task<SharedTopicPrivateState> privateState(QString uid, QString orgId, QString topicId);
    QCoro::Task<void> saveOverview(QString uid, QString orgId, QString topicId, QString overview, QDateTime updatedAt,
                                   std::optional<QStringList> sessionKeys);
    QCoro::Task<void> saveChat(QString uid, QString orgId, QString topicId, TopicChatItem item);
    // The chat items in batches of at most 400, then the document.
    QCoro::Task<void> deletePrivateState(QString uid, QString orgId, QString topicId);

    QCoro::Task<bool> sharingNoticeSeen(QString uid);
    QCoro::Task<void> markSharingNoticeSeen(QString uid);
    QCoro::Task<bool> buildNoticeSeen(QString uid);
    QCoro::Task<void> markBuildNoticeSeen(QString uid);
    static QString localBuildNoticeKeyFor(const QString &uid);
    static constexpr int kBuildNoticeVersion = 2;

    // A callable-function refusal that means the topic or the access is gone.
    static bool isUnavailable(const std::exception &error);

    static constexpr int kChatReadLimit = 200;
    static constexpr int kDeleteBatch = 400;

private:
    firebase::Firestore &guard(const QString &uid) const;

    CallFunction call_;
    DatabaseFor databaseFor_;
    NoticeUsesCloud noticeUsesCloud_;
};
