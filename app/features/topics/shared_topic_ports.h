#pragma once

// The records of the organisation's team topics as their cloud functions answer them, and the
// signed-in member's standing for them. Decoding is strict: a required field that is missing or
// of another type throws SharedTopicFormatError, so one bad entry fails the whole answer.
#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

#include <firebase/value.h>


class SharedTopicFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The organisation's team cloud-sync policy as far as team topics care.
enum class SharedTopicPolicy { MembersChoice, EnforceOn, EnforceOff };

// The member's standing; the default value is "no access".
struct SharedTopicAccess {
    std::optional<QString> uid;
    std::optional<QString> orgId;
    std::optional<QString> role;  // "owner", "admin" or "member"
    bool cloudSyncOn = false;
    std::optional<SharedTopicPolicy> policy;

    // Signed in to a team whose policy is known and does not switch team topics off.
    bool available() const {
        return uid && !uid->isEmpty() && orgId && !orgId->isEmpty() && policy &&
               *policy != SharedTopicPolicy::EnforceOff;
    }
    bool canAdd() const { return available() && cloudSyncOn; }
    bool canModerate() const { return role == QStringLiteral("owner") || role == QStringLiteral("admin"); }
    bool operator==(const SharedTopicAccess &) const = default;
};

struct SharedTopic {
    QString topicId;
    QString name;
    QString createdByUid;
    QString status;  // passed through
    std::optional<QString> color;
    std::optional<QString> icon;
    std::optional<QString> description;
    QString access = QStringLiteral("everyone");  // "everyone" or "restricted"
    qint64 memberCount = 0;
    std::optional<bool> useOtherSessions;  // absent: yes; malformed: none
    std::optional<QDateTime> useOtherSessionsChangedAt;
    std::optional<QString> contextText;
    QDateTime createdAt;  // in the zone its text names
    QDateTime updatedAt;  // local time

    bool isRestricted() const { return access == QStringLiteral("restricted"); }
    bool canDelete(const SharedTopicAccess &a) const {
        return a.available() && (createdByUid == a.uid.value_or(QString()) || a.canModerate());
    }
    SharedTopic withUpdatedAt(const QDateTime &time) const {
        SharedTopic copy = *this;
        copy.updatedAt = time.toLocalTime();
        return copy;
    }
    static SharedTopic fromJson(const firebase::Value &value);
    bool operator==(const SharedTopic &) const = default;
};

// A session filed under a team topic (also a teammate share's session header).
struct SharedTopicSession {
    QString ownerUid;
    QString ownerDisplayName;
    bool formerMember = false;
    QString sessionId;
    QString title;
    std::optional<QDateTime> startTime;  // in the zone its text names
    firebase::Value duration;            // a number, passed through unchanged
    QString sessionType;

    static SharedTopicSession fromJson(const firebase::Value &value);
    bool operator==(const SharedTopicSession &) const = default;
};

struct SharedTopicPerson {
    QString uid;
    QString label;
    bool formerMember = false;

    static SharedTopicPerson fromJson(const firebase::Value &value);
    bool operator==(const SharedTopicPerson &) const = default;
};

// Who can see a team topic and who may still be added.
struct SharedTopicPeople {
    QString access;
    QString createdByUid;
    std::vector<SharedTopicPerson> people;
    std::vector<SharedTopicPerson> candidates;
    bool canManageMode = false;
    bool canRemoveOthers = false;

    static SharedTopicPeople fromJson(const firebase::Value &value);
    bool operator==(const SharedTopicPeople &) const = default;
};

// The team topic's shared context for topic chat. For one session (`allowed` set) the rows hold
// exactly `date`, `title`, `recap` and `meeting_minutes`.
struct SharedTopicContext {
    QString contextText;
    std::vector<firebase::Map> sessions;
    std::optional<bool> allowed;  // set for the read of one session

    // The context of the whole topic.
    static SharedTopicContext fromJson(const firebase::Value &value);
    // The read for one session: not allowed unless the answer says "ok" and that the topic's
    // sessions build on each other, with a well-formed change time (null counts).
    static SharedTopicContext sessionReadFromJson(const firebase::Value &value);
};

namespace shared_topic_json {
// ISO-8601 text in the zone it names; nullopt when it does not parse.
std::optional<QDateTime> parseIso(const QString &text);
}  // namespace shared_topic_json
