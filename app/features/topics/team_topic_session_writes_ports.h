#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include <firebase/firestore.h>

// Writes to a session document that hold only while the session is still filed under the same
// topic, and the permission a team topic asks of a session before it is filed there.

// A team topic artefact was dropped: its session left the topic, the user changed or the row went.
// Callers take it as a dropped save, not as a failure.
class SessionArtifactDiscarded : public std::runtime_error {
public:
    SessionArtifactDiscarded() : std::runtime_error("The Team artifact was discarded") {}
};

// A session may not be filed under a team topic before it has been uploaded.
class TeamTopicAssignmentRefused : public std::runtime_error {
public:
    TeamTopicAssignmentRefused() : std::runtime_error("This Session requires an explicit upload before Team Topic assignment.") {}
};

// Decides from the document's data whether the write may go ahead; may throw.
using SessionDocumentWriteTest = std::function<bool(const firebase::Map &data)>;
// Puts back what an artefact write replaced.
using SessionArtifactUndo = std::function<QCoro::Task<void>()>;

// In one transaction, writes `changes` only when the document exists, its `topicId` and
// `topicOrgId` equal the expected ones and `canWrite` does not refuse it. The answer is the undo
// of the write (it restores `title`, `recap` and `meeting_minutes` where they still hold the
// written value), none when nothing was written. Errors of `canWrite` or the transaction reach
// the caller.
QCoro::Task<std::optional<SessionArtifactUndo>> saveSessionArtifactWithRollback(
    firebase::Firestore *database, firebase::DocumentReference document, firebase::Map changes, SessionDocumentWriteTest canWrite,
    std::optional<QString> expectedTopicId, std::optional<QString> expectedTopicOrgId);

// The same check and write, without an undo; true when it wrote.
QCoro::Task<bool> updateSessionIfTopicMatches(firebase::Firestore *database, firebase::DocumentReference document,
                                              firebase::Map changes, std::optional<QString> expectedTopicId,
                                              std::optional<QString> expectedTopicOrgId, SessionDocumentWriteTest canWrite = {});

namespace TeamTopicUploadAssignment {
// Returns when the session may go to the cloud (asked only with a uid); else, when the user
// confirmed and an upload is given, awaits the upload and returns; otherwise throws
// TeamTopicAssignmentRefused.
QCoro::Task<void> requirePermission(bool uploadConfirmed, std::optional<QString> cloudId, std::optional<qint64> localId,
                                    std::optional<QString> uid,
                                    std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, std::optional<QString> cloudId)> mayUpload,
                                    std::function<QCoro::Task<void>()> upload);
}  // namespace TeamTopicUploadAssignment
