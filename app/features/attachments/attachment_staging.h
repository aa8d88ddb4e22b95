#pragma once

#include "features/attachments/attachment_files.h"
#include "features/attachments/extraction/extraction_scratch_folders.h"
#include "features/attachments/extraction/scratch_store.h"
#include "runtime/shared_task.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class PreferencesStore;

// The staging directory "<root>/.staging": pasted images waiting to become photos and the scratch
// directories of document extraction. Entries have unique names; nothing outside the staging
// directory is ever deleted through it; and the one recovery at start finishes every account
// erasure an earlier run left listed in "attachments.pendingLocalErasure", then removes what the
// App staged before (not while another instance of the App runs, whose entries are in use).
// Only the App's own entries are ever emptied: links and foreign entries stay untouched.
class AttachmentStaging : public QObject {
    Q_OBJECT
public:
    static const QString kPendingErasureKey;  // "attachments.pendingLocalErasure"

    // Who erases an account's attachments: the recovery finishes a listed erasure through it.
    class UserErasure {
    public:
        virtual ~UserErasure() = default;
        virtual QCoro::Task<void> eraseUser(QString uid) = 0;
    };

    // Refuses a null erasure.
    explicit AttachmentStaging(std::shared_ptr<UserErasure> erasure, QObject *parent = nullptr);
    ~AttachmentStaging() override;

    // The recovery, run once; a failed one runs again for the next caller.
    QCoro::Task<void> start() { return ready(); }
    QCoro::Task<void> ready();

    // A new empty "paste-<uuid>.png", created exclusively.
    QCoro::Task<StagedFile> create();
    // A new empty directory "<purpose>-<uuid>" (the extraction worker's "extract").
    QCoro::Task<QString> createDir(QString purpose = QStringLiteral("extract"));
    // Deletes a staged entry strictly inside the staging directory, links resolved; anything else
    // and a missing entry are left alone. Errors of the deletion itself are thrown.
    QCoro::Task<void> release(QString path);
    // Removes every staged paste and scratch folder; the first that cannot be deleted ends it with
    // an error.
    QCoro::Task<void> eraseAll();
    QCoro::Task<QString> stagingRoot();

    // The user ids of "attachments.pendingLocalErasure"; a value of another type reads as empty
    // (with a warning).
    static QStringList pendingErasures(PreferencesStore &preferences);
    // Removes one occurrence of `uid`; false (and still listed) when the write failed.
    static bool delist(PreferencesStore &preferences, const QString &uid);

    // Tests: the staging directory itself, and the preferences.
    void setStagingRoot(const QString &root);
    void setPreferences(PreferencesStore *preferences) { preferences_ = preferences; }
    IoAttachmentFiles &files() { return files_; }

private:
    QCoro::Task<void> recover();
    ExtractionScratchFolders &scratchFolders(const QString &root);
    PreferencesStore &preferences();
    // Deletes the App's pastes and scratch folders under `directory`; counts failures.
    static int empty(const QString &directory, bool bestEffort);

    std::shared_ptr<UserErasure> erasure_;
    IoAttachmentFiles files_;
    std::optional<QString> stagingOverride_;
    PreferencesStore *preferences_ = nullptr;
    std::optional<SharedTask<void>> ready_;
    QMetaObject::Connection quitSweep_;
    std::unique_ptr<ExtractionScratchFolders> folders_;
};
