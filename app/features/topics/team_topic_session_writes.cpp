/*
 * Changes a session document only while it is still filed under the expected topic, and decides
 * whether a session may be filed under a team topic. Both write functions go through
 * runTopicGuardedWrite, which runs writeIfTopicMatches as a Firestore transaction and hands back a
 * shared ArtifactWrite. One caller turns that record into an undo, the other only reads whether
 * anything was written. The undo is a second transaction that compares each field again before it
 * restores it. The permission check at the end touches no document itself and works only through
 * the functions given to it.
 */
#include "features/topics/team_topic_session_writes_ports.h"

#include <memory>
#include <vector>

namespace {

// Only these fields can be undone. Another key in the changes is written too, but its old value is
// not kept.
const QString kArtifactFields[] = {QStringLiteral("title"), QStringLiteral("recap"), QStringLiteral("meeting_minutes")};

// The document's topic reference as text; none for an absent or null field.
std::optional<QString> topicField(const firebase::Map &data, QStringView key) {
    const firebase::Value *value = data.find(key);
    if (!value || value->isNull()) return std::nullopt;
    // A value that is not text becomes a marker rather than none, so a malformed reference is not
    // mistaken for a session without a topic.
    return value->isString() ? value->toString() : QStringLiteral("\x01not text");
}

// None is an expected value too: with both ids none, only a document whose two fields are absent
// or null matches.
bool topicMatches(const firebase::Map &data, const std::optional<QString> &topicId, const std::optional<QString> &orgId) {
    return topicField(data, u"topicId") == topicId && topicField(data, u"topicOrgId") == orgId;
}

struct ArtifactWrite {
    bool wrote = false;
    // Each artefact field the write replaced: its value before (none: absent) and the value written.
    std::vector<std::tuple<QString, std::optional<firebase::Value>, firebase::Value>> replaced;
};

// Body of one transaction attempt. Firestore may run it again after a conflict, so the outcome is
// reset first and describes only the last attempt. An early return leaves `wrote` false and the
// document untouched.
QCoro::Task<void> writeIfTopicMatches(firebase::Transaction &transaction, firebase::DocumentReference document,
                                      firebase::Map changes, SessionDocumentWriteTest canWrite, std::optional<QString> topicId,
                                      std::optional<QString> orgId, std::shared_ptr<ArtifactWrite> outcome) {
    *outcome = ArtifactWrite();
    // The read has to come before the update: Firestore transactions take no reads after a write,
    // and reading here makes the topic check and the write atomic.
    const firebase::DocumentSnapshot snapshot = co_await transaction.get(document);
    if (!snapshot.exists()) co_return;
    const firebase::Map &data = snapshot.data();
    if (!topicMatches(data, topicId, orgId)) co_return;
    if (canWrite && !canWrite(data)) co_return;
    for (const QString &key : kArtifactFields) {
        const firebase::Value *written = changes.find(key);
        if (!written) continue;
        const firebase::Value *before = data.find(key);
        // Copies the written value as well, because `changes` is moved into the update below and
        // the undo needs the value for its comparison.
        outcome->replaced.emplace_back(key, before ? std::optional<firebase::Value>(*before) : std::nullopt, *written);
    }
    transaction.update(document, std::move(changes));
    outcome->wrote = true;
}

// The topic-checked write in one transaction; what it replaced comes back.
QCoro::Task<std::shared_ptr<ArtifactWrite>> runTopicGuardedWrite(firebase::Firestore *database, firebase::DocumentReference document,
                                                                 firebase::Map changes, SessionDocumentWriteTest canWrite,
                                                                 std::optional<QString> topicId, std::optional<QString> orgId) {
    if (!database) throw std::logic_error("No cloud database");
    auto outcome = std::make_shared<ArtifactWrite>();
    // Everything is captured by value and copied again for each call, so a repeated attempt still
    // finds the full `changes` after an earlier one moved its copy away.
    auto body = [document, changes, canWrite, topicId, orgId, outcome](firebase::Transaction &t) {
        return writeIfTopicMatches(t, document, changes, canWrite, topicId, orgId, outcome);
    };
    auto running = database->runTransaction(body);
    co_await std::move(running);
    co_return outcome;
}

}  // namespace

QCoro::Task<std::optional<SessionArtifactUndo>> saveSessionArtifactWithRollback(
    firebase::Firestore *database, firebase::DocumentReference document, firebase::Map changes, SessionDocumentWriteTest canWrite,
    std::optional<QString> expectedTopicId, std::optional<QString> expectedTopicOrgId) {
    auto writing = runTopicGuardedWrite(database, document, std::move(changes), std::move(canWrite), expectedTopicId, expectedTopicOrgId);
    const std::shared_ptr<ArtifactWrite> outcome = co_await std::move(writing);
    // A refused write has nothing to put back. A write that touched none of the artefact fields
    // still returns an undo, which then changes nothing.
    if (!outcome->wrote) co_return std::nullopt;
    const auto replaced = outcome->replaced;
    // The undo keeps the raw database pointer, so the database must outlive it. The coroutine
    // reads its captures from the closure, so the function object must also live until the
    // returned task has ended.
    SessionArtifactUndo undo = [database, document, replaced]() -> QCoro::Task<void> {
        // Each field goes back only while it still holds what the artefact wrote.
        auto restore = [document, replaced](firebase::Transaction &t) -> QCoro::Task<void> {
            const firebase::DocumentSnapshot snapshot = co_await t.get(document);
            if (!snapshot.exists()) co_return;
            firebase::Map back;
            for (const auto &[key, before, written] : replaced) {
                const firebase::Value *current = snapshot.data().find(key);
                // With a title changed from "A" to "B", the undo writes "A" back while the field
                // holds "B"; if it has become "C" since, or was removed, it is left alone.
                if (!current || *current != written) continue;
                // A field the document did not have before the write is deleted again instead of
                // being set to null.
                back.set(key, before ? *before : firebase::FieldValue::deleteField());
            }
            if (!back.isEmpty()) t.update(document, std::move(back));
        };
        auto undoing = database->runTransaction(restore);
        co_await std::move(undoing);
    };
    co_return undo;
}

QCoro::Task<bool> updateSessionIfTopicMatches(firebase::Firestore *database, firebase::DocumentReference document,
                                              firebase::Map changes, std::optional<QString> expectedTopicId,
                                              std::optional<QString> expectedTopicOrgId, SessionDocumentWriteTest canWrite) {
    auto writing = runTopicGuardedWrite(database, document, std::move(changes), std::move(canWrite), expectedTopicId, expectedTopicOrgId);
    const std::shared_ptr<ArtifactWrite> outcome = co_await std::move(writing);
    co_return outcome->wrote;
}

QCoro::Task<void> TeamTopicUploadAssignment::requirePermission(
    bool uploadConfirmed, std::optional<QString> cloudId, std::optional<qint64> localId, std::optional<QString> uid,
    std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, std::optional<QString> cloudId)> mayUpload,
    std::function<QCoro::Task<void>()> upload) {
    // The permission comes first, so a session that already has it is not uploaded again even when
    // the user confirmed. An error from `mayUpload` passes to the caller and does not fall through
    // to the upload.
    if (uid && mayUpload) {
        auto asking = mayUpload(*uid, localId, cloudId);
        if (co_await std::move(asking)) co_return;
    }
    // A finished upload is enough: the permission is not asked a second time, and an error of the
    // upload passes on.
    if (uploadConfirmed && upload) {
        auto uploading = upload();
        co_await std::move(uploading);
        co_return;
    }
    throw TeamTopicAssignmentRefused();
}
