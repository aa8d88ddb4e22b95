#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <firebase/value.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/topics/ports.h"

// The records of teammate shares as the team functions answer them ("teammateShareRead",
// "teammateShareManage"). Every answer of the wrong shape fails whole with
// TeammateShareResponseException, so nothing of it is applied.
namespace sharing {

class TeammateShareResponseException : public std::runtime_error {
public:
    TeammateShareResponseException() : std::runtime_error("Invalid teammate share response") {}
};

// A teammate's session as a team listing names it, and a member of the organisation as an access
// list names them: the team topics' own records (their `duration` is the number as the server
// gives it, their `startTime` keeps the zone it names).
using ::SharedTopicPerson;
using ::SharedTopicSession;

struct TeammateShareLocator {
    QString ownerUid;
    QString sessionId;
    bool operator==(const TeammateShareLocator &) const = default;
};

inline size_t qHash(const TeammateShareLocator &l, size_t seed = 0) { return qHashMulti(seed, l.ownerUid, l.sessionId); }

// One session a teammate shared with the user.
struct TeammateShare {
    SharedTopicSession session;
    QDateTime sharedAt;
    TeammateShareLocator locator() const { return {session.ownerUid, session.sessionId}; }
    bool operator==(const TeammateShare &) const = default;
};

struct TeammateShareListing {
    std::vector<TeammateShare> rows;  // the server's order
    bool truncated = false;
};

// A teammate's shared session as the server projects it.
struct SharedSessionProjection {
    SharedTopicSession session;
    QString transcript;
    QString recap;
    QString meetingMinutes;
    QString sessionNotes;
    // {speakerId, speakerLabel, text} in transcript order.
    std::vector<nlohmann::ordered_json> transcriptSegments;
    // {id, text, completed, dueDate}.
    std::vector<nlohmann::ordered_json> userTodos;
};

// Who has access to one of the user's own sessions, and whether more may be added.
struct TeammateSharePeople {
    bool everyone = false;
    std::vector<SharedTopicPerson> people;
    bool canAdd = false;
    std::optional<QString> addBlockedReason;
    std::vector<SharedTopicPerson> candidates;
    bool emailsDisabled = false;
};

struct TeammateShareChange {
    bool everyone = false;
    qint64 notified = 0;
    qint64 peopleCount = 0;
};

enum class TeammateOpenState { Loading, Ready, Offline, Failed };

// The answers' parsers; each throws TeammateShareResponseException.
TeammateShareListing parseTeammateShareList(const firebase::Map &answer);
SharedSessionProjection parseSharedSessionProjection(const firebase::Map &answer, const TeammateShareLocator &requested);
TeammateSharePeople parseTeammateSharePeople(const firebase::Map &answer);
TeammateShareChange parseTeammateShareChange(const firebase::Map &answer);

// An ISO-8601 date-time as written (a zone designator kept, none read as local time); nullopt when
// it is not one.
std::optional<QDateTime> parseIsoDateTime(const QString &text);

}  // namespace sharing
