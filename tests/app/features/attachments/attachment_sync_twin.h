#pragma once

// The attachment sync's cloud side and upload decisions, scripted by their fields: by default
// nobody is signed in, sync is off, there is no regional database and no session may upload.
#include "features/attachments/attachment_sync.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct ScriptedSyncCloud : AttachmentSync::CloudAccount, AttachmentSync::SessionUploads {
    QString signedIn;
    bool syncOn = false;
    bool deleting = false;
    std::function<firebase::Firestore *(const QString &uid)> database;
    std::function<QCoro::Task<bool>(QString uid, QString sessionId)> uploads;

    QString currentUid() const override { return signedIn; }
    bool cloudSyncOn() const override { return syncOn; }
    bool deletionInProgress() const override { return deleting; }
    firebase::Firestore *firestoreFor(const QString &uid) override { return database ? database(uid) : nullptr; }
    QCoro::Task<bool> mayUpload(QString uid, QString sessionId) override {
        if (!uploads) co_return false;
        QCoro::Task<bool> asking = uploads(std::move(uid), std::move(sessionId));
        co_return co_await std::move(asking);
    }

    AttachmentSync::Collaborators over(AttachmentStore &store, AttachmentRunTokens &runTokens,
                                       std::unique_ptr<AttachmentSync::OriginalFiles> originals = nullptr) {
        return AttachmentSync::Collaborators{
            .store = store, .runTokens = runTokens, .account = *this, .uploads = *this, .originals = std::move(originals)};
    }
};

}  // namespace rozi::test
