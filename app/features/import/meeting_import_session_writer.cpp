/*
 * Stores one imported meeting in two steps, the cloud document first and the local row second, so
 * that both carry the same id. insertImportedMeeting() looks for a local row, has createInCloud()
 * run transactionBody() under a time limit, and inserts locally only when the answer is Imported
 * or ImportedThisDeviceOnly. The transaction reports through a shared Attempt rather than a return
 * value, which lets a late rerun notice that nobody waits for it any more.
 */
#include "features/import/meeting_import_session_writer.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <SQLiteCpp/Exception.h>
#include <firebase/errors.h>
#include <firebase/firestore.h>

namespace {

using Outcome = MeetingImportItemOutcome;
using Answer = MeetingImportSessionWriter::CloudAnswer;

// What one cloud attempt shares with its transaction body, which may run again after the caller
// gave up: then it must write nothing.
struct Attempt {
    // Cleared by createInCloud() once its wait has ended, whether in an answer, an error or a
    // timeout; from then on stale() is true and the body returns before it reaches tx.set.
    bool active = true;
    std::function<bool()> shouldStop;
    std::shared_ptr<ImportedMeetingLocalRows> local;
    std::shared_ptr<MeetingImportSessionWriter::Cloud> cloud;
    bool cloudAdmission = false;
    QString userId;
    QString baseId;
    firebase::Map cloudFields;
    Answer answer;
    bool stale() const { return !active || (shouldStop && shouldStop()); }
};

firebase::Map cloudDocument(const firebase::Map &fields, const QString &userId, const QString &id, bool cloudSyncOn) {
    firebase::Map doc = fields;
    doc.set(QStringLiteral("userId"), userId);
    doc.set(QStringLiteral("firestoreId"), id);
    doc.set(QStringLiteral("cloudSyncEnabled"), cloudSyncOn);
    doc.set(QStringLiteral("createdAt"), firebase::FieldValue::serverTimestamp());
    return doc;
}

// Tries baseId, then baseId-1 up to baseId-19, and moves on only past the id of a deleted session.
// With a marker but no session on "m", and nothing on "m-1", the document is created as "m-1". At
// most one document is written, after the reads, as Firestore transactions require.
QCoro::Task<void> transactionBody(std::shared_ptr<Attempt> a, firebase::Firestore *cloud, firebase::Transaction &tx) {
    const QString sessions = "users/" + a->userId + "/sessions/";
    const QString deletions = "users/" + a->userId + "/sessionDeletions/";
    for (int n = 0; n <= MeetingImportSessionWriter::kMaxSuffix; ++n) {
        const QString candidate = n == 0 ? a->baseId : a->baseId + "-" + QString::number(n);
        if (a->stale()) {
            a->answer = {Outcome::Failed, candidate};
            co_return;
        }
        const firebase::DocumentSnapshot session = co_await tx.get(cloud->doc(sessions + candidate));
        if (a->stale()) {
            a->answer = {Outcome::Failed, candidate};
            co_return;
        }
        const firebase::DocumentSnapshot marker = co_await tx.get(cloud->doc(deletions + candidate));
        if (a->stale()) {
            a->answer = {Outcome::Failed, candidate};
            co_return;
        }
        // Only answers the server confirmed may lead to a write.
        if (session.metadata().fromCache || marker.metadata().fromCache) {
            a->answer = {Outcome::CouldNotCheck, candidate};
            co_return;
        }
        if (!session.exists() && marker.exists()) continue;  // the id of a deleted session

        // insertImportedMeeting() has already looked up the unsuffixed id locally, so only
        // suffixed ones are checked here.
        if (n > 0) {
            QCoro::Task<bool> checking = a->local->hasRow(a->userId, candidate);
            const bool exists = co_await std::move(checking);
            if (a->stale()) {
                a->answer = {Outcome::Failed, candidate};
                co_return;
            }
            if (exists) {
                a->answer = {Outcome::AlreadyInRozi, candidate};
                co_return;
            }
        }
        // Read after the waits, right before it decides the document's form and the answer, so a
        // rerun goes by the switch as it is then.
        const bool syncOn = a->cloudAdmission && a->cloud->isCloudSyncEnabled();
        if (!session.exists()) {
            firebase::Map doc = cloudDocument(a->cloudFields, a->userId, candidate, syncOn);
            doc = a->cloud->cloudSyncSessionDocument(doc, syncOn);
            // Written with sync off as well, in the form cloudSyncSessionDocument() returns, so
            // the id is taken in the cloud either way.
            tx.set(cloud->doc(sessions + candidate), std::move(doc));
            a->answer = {syncOn ? Outcome::Imported : Outcome::ImportedThisDeviceOnly, candidate};
            co_return;
        }
        // The document already exists and is left unchanged. With sync off here, the answer makes
        // the caller add a local row; with sync on that happens only if the stored
        // cloudSyncEnabled is the boolean false. A missing flag or one of another type gives
        // AlreadyInRozi and no local row.
        if (!syncOn) {
            a->answer = {Outcome::ImportedThisDeviceOnly, candidate};
        } else {
            const firebase::Value *flag = session.data().find(u"cloudSyncEnabled");
            const bool reduced = flag && flag->type() == firebase::ValueType::Boolean && !flag->toBool();
            a->answer = {reduced ? Outcome::ImportedThisDeviceOnly : Outcome::AlreadyInRozi, candidate};
        }
        co_return;
    }
    // Reached when all 20 ids belong to deleted sessions; nothing is written and the caller
    // inserts no row.
    a->answer = {Outcome::CouldNotCheck, a->baseId};
}

}  // namespace

QString meetingImportOutcomeName(MeetingImportItemOutcome outcome) {
    switch (outcome) {
    case Outcome::Imported: return QStringLiteral("imported");
    case Outcome::ImportedThisDeviceOnly: return QStringLiteral("importedThisDeviceOnly");
    case Outcome::AlreadyInRozi: return QStringLiteral("alreadyInRozi");
    case Outcome::NotReadyYet: return QStringLiteral("notReadyYet");
    case Outcome::CouldNotCheck: return QStringLiteral("couldNotCheck");
    case Outcome::Failed: return QStringLiteral("failed");
    }
    return {};
}

// The two ids arrive in the opposite order from hasRow(); both are QString, so a swap would
// compile unnoticed.
QCoro::Task<bool> MeetingImportSessionWriter::hasLocalRow(QString sessionId, QString userId) {
    if (!env_.local) co_return false;
    QCoro::Task<bool> checking = env_.local->hasRow(std::move(userId), std::move(sessionId));
    co_return co_await std::move(checking);
}

// shouldStop must hold a callable, since it is called here without the check that stale() makes.
// The answer's id may differ from baseId, so the caller has to store under answer.id.
QCoro::Task<MeetingImportSessionWriter::CloudAnswer> MeetingImportSessionWriter::createInCloud(bool cloudAdmission, QString baseId,
                                                                                              ImportedMeetingRow row,
                                                                                              std::function<bool()> shouldStop,
                                                                                              QString userId) {
    auto a = std::make_shared<Attempt>();
    a->shouldStop = shouldStop;
    a->local = env_.local;
    a->cloud = env_.cloud;
    a->cloudAdmission = cloudAdmission;
    a->userId = userId;
    a->baseId = baseId;
    a->cloudFields = row.cloudFields;
    if (shouldStop()) co_return CloudAnswer{Outcome::Failed, baseId};
    firebase::Firestore *cloud = env_.cloud->database();
    if (!cloud) co_return CloudAnswer{Outcome::CouldNotCheck, baseId};

    // A plain lambda that only calls the coroutine: its captures are copied into the coroutine's
    // parameters, so a running body does not depend on the lambda's lifetime.
    std::function<QCoro::Task<void>(firebase::Transaction &)> body = [a, cloud](firebase::Transaction &tx) {
        return transactionBody(a, cloud, tx);
    };
    try {
        QCoro::Task<void> running = withTimeout(cloud->runTransaction(std::move(body)), kTransactionLimit);
        QCoro::Task<void> bounded = withTimeout(std::move(running), kCallLimit);
        co_await std::move(bounded);
        a->active = false;
        co_return a->answer;
    } catch (const firebase::FirebaseException &e) {
        a->active = false;
        // The cloud refuses this user, so the meeting is kept as a local row under the base id,
        // with cloud_upload_allowed 0.
        if (e.code() == QLatin1String("permission-denied")) co_return CloudAnswer{Outcome::ImportedThisDeviceOnly, baseId};
        co_return CloudAnswer{Outcome::CouldNotCheck, baseId};
    } catch (const SQLite::Exception &) {
        // Without this handler the catch-all below would report CouldNotCheck for a local failure.
        a->active = false;
        throw;  // a local database error: the caller counts it failed
    } catch (...) {
        a->active = false;
        co_return CloudAnswer{Outcome::CouldNotCheck, baseId};
    }
}

QCoro::Task<MeetingImportItemOutcome> MeetingImportSessionWriter::insertImportedMeeting(bool cloudAdmission, QString userId,
                                                                                       ImportedMeetingRow row,
                                                                                       std::function<bool()> shouldStop) {
    QString id = QString::fromStdString(row.values.value("firestore_id", std::string()));
    Outcome outcome = Outcome::Failed;
    try {
        if (!env_.local || shouldStop()) {
            outcome = Outcome::Failed;
        } else {
            QCoro::Task<bool> checking = env_.local->hasRow(userId, id);
            const bool exists = co_await std::move(checking);
            if (exists) {
                outcome = Outcome::AlreadyInRozi;
            } else if (shouldStop()) {
                outcome = Outcome::Failed;
            } else {
                QCoro::Task<CloudAnswer> creating = createInCloud(cloudAdmission, id, row, shouldStop, userId);
                const CloudAnswer answer = co_await std::move(creating);
                // The transaction may have moved to a suffixed id; the local row must use that
                // one, or the local and cloud sessions would no longer match.
                id = answer.id;
                outcome = answer.outcome;
                if (outcome == Outcome::Imported || outcome == Outcome::ImportedThisDeviceOnly) {
                    // A stop at this point skips the local row; a document already committed stays
                    // in the cloud.
                    if (shouldStop()) {
                        outcome = Outcome::Failed;
                    } else {
                        nlohmann::ordered_json values = row.values;
                        values["firestore_id"] = id.toStdString();
                        values["user_id"] = userId.toStdString();
                        // 1 only if the cloud step answered Imported, which needs sync on;
                        // ImportedThisDeviceOnly stores 0.
                        values["cloud_upload_allowed"] = outcome == Outcome::Imported ? 1 : 0;
                        QCoro::Task<ImportedMeetingLocalRows::Insert> inserting =
                            env_.local->insertIfAbsent(userId, std::move(values), shouldStop);
                        const ImportedMeetingLocalRows::Insert inserted = co_await std::move(inserting);
                        // Inserted needs no branch, as the outcome of the cloud step then stands.
                        // AlreadyExists covers a row that appeared after the first lookup.
                        if (inserted == ImportedMeetingLocalRows::Insert::AlreadyExists) outcome = Outcome::AlreadyInRozi;
                        else if (inserted == ImportedMeetingLocalRows::Insert::Stopped) outcome = Outcome::Failed;
                    }
                }
            }
        }
    } catch (const SQLite::Exception &e) {
        logger().w("[MeetingImport] Local database error", QString::fromUtf8(e.what()));
        outcome = Outcome::Failed;
    }
    logger().i("[MeetingImport] " + meetingImportOutcomeName(outcome) + " session=" + id);
    co_return outcome;
}
