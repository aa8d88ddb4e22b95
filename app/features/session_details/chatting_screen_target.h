#pragma once

// Which session the dashboard's chat page talks about, and what a question there carries of it:
// this device's live session, the paused one, a session live on another device of the same
// account, or else the session that finished last. Pure functions over the values they are given,
// so every case is decided without a screen.
#include "features/topics/ports.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"

namespace chatting_screen {

using Json = nlohmann::ordered_json;

// What the page reads of the live-session services and the history store when it asks.
struct TargetInputs {
    bool active = false;   // a live session runs here and is not paused
    bool paused = false;   // this device's live session is paused
    bool following = false;  // this device follows a session live on another device
    QString followedId;    // the followed session's cloud id; empty when none
    std::optional<QString> remoteActiveId;  // the account's active session (cloud id)
    std::optional<Json> currentSession;     // the history store's current session
    std::optional<Json> lastCompletedSession;
    QString liveTranscript;  // the live speech engine's text
};

enum class TargetCase { Active, Paused, Remote, LastCompleted };

struct Target {
    TargetCase kind = TargetCase::LastCompleted;
    QString transcript;
    // The session whose type, snapshots and notes the question uses; none for the live session
    // (its own values are used) and while paused without a current session.
    std::optional<Json> session;
    std::optional<QString> calendarContextJson;
    std::optional<QString> referenceSessionId;
};

// A session map's stored transcript: "transcript" (a list joined with spaces, a text as it is),
// then a space and "tempTranscript" when that is not empty.
QString storedTranscript(const Json &session);

// Whether the page needs the remote session (following, or another device's session while nothing
// runs here), and its cloud id: the followed id, else the account's active id.
bool wantsRemoteSession(const TargetInputs &in);
QString remoteSessionId(const TargetInputs &in);

// The target of a question; `remote` is the remote session read whole (none when not found).
Target resolveTarget(const TargetInputs &in, const std::optional<Json> &remote);

// The "id" of the row of `sessions` whose "firestore_id" is `cloudId`; none when no row has it.
std::optional<Json> localIdForCloudId(const QString &cloudId, const SessionList &sessions);

// The local row whose legacy conversation text an exchange without a chat scope is written to:
// the current session while active, the followed (or account's active) session's row of
// `sessions` while another device's session is followed, else the last completed session; only an
// integer id counts.
std::optional<qint64> legacyConversationSessionId(const TargetInputs &in, const SessionList &sessions);

// The sessions an answer of the page is stored with, each once, the session asked about first:
// the target's (or, while a session runs here and the target has none, the live session's) cloud
// and local ids, where neither map is known while active the account's active id; the current
// session's cloud id with the local id of the question's chat scope, when it has one; and the
// account's active session when it is neither of them.
std::vector<topics::SessionIds> answerDestinations(const TargetInputs &in, const Target &target, std::optional<qint64> chatScopeLocalId);

// Whether the topic material read for the session asked about goes into a question of the page:
// only while the live session is filed under an own topic (`currentTopicId`, none for a team
// topic or no topic) and that is the topic the session asked about is filed under.
bool usesTopicMaterial(std::optional<qint64> currentTopicId, std::optional<qint64> askedTopicId);

// The sessions an answer built with the topic's history may be synced to: the cloud ids of the
// scopes (`first`, the session asked about, then the other destinations), when `first` is an own
// topic that draws on its sessions, every other scope is the same user's session under the same
// own topic that does too, and every one of them may draw on sessions kept on this device. None
// otherwise: the answer carries no history that binds it to these sessions.
std::optional<QStringList> allowedAnswerSessionIds(const topics::SessionTopicScopeKey &first,
                                                   const std::vector<topics::SessionTopicScopeKey> &others);

}  // namespace chatting_screen
