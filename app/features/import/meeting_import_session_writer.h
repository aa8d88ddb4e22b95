#pragma once

#include "features/import/imported_meeting_row.h"
#include "features/import/meeting_import_models.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace firebase {
class Firestore;
}

// What the import run stores meetings through.
class ImportedMeetingStore {
public:
    virtual ~ImportedMeetingStore() = default;
    // Whether this user already has a local session with that id.
    virtual QCoro::Task<bool> hasLocalRow(QString sessionId, QString userId) = 0;
    // Stores one meeting; never fails for cloud trouble.
    virtual QCoro::Task<MeetingImportItemOutcome> insertImportedMeeting(bool cloudAdmission, QString userId, ImportedMeetingRow row,
                                                                        std::function<bool()> shouldStop) = 0;
};

// The local `sessions` table as the writer uses it (the session history store's database).
class ImportedMeetingLocalRows {
public:
    enum class Insert { Inserted, AlreadyExists, Stopped };
    virtual ~ImportedMeetingLocalRows() = default;
    // Throws on a database error.
    virtual QCoro::Task<bool> hasRow(QString userId, QString firestoreId) = 0;
    // In one local transaction: nothing when the row exists or `shouldStop` answers true before the
    // insert; the insert is rolled back when `shouldStop` answers true after it. Throws on a
    // database error.
    virtual QCoro::Task<Insert> insertIfAbsent(QString userId, nlohmann::ordered_json values, std::function<bool()> shouldStop) = 0;
};

// Turns an imported meeting into a local and a cloud session under its fixed id, without
// duplicates across devices: the cloud document is created in a transaction that reads only
// server-confirmed answers; the local row follows it.
class MeetingImportSessionWriter : public ImportedMeetingStore {
public:
    // The writer's reach into the cloud (the shell's meeting import wiring, or a test's twin).
    class Cloud {
    public:
        virtual ~Cloud() = default;
        // The signed-in user's regional cloud database; none while it is not ready.
        virtual firebase::Firestore *database() = 0;
        // The cloud-sync switch, read when a document is written.
        virtual bool isCloudSyncEnabled() const = 0;
        // The document as it may be stored with cloud sync off (the permitted metadata keys).
        virtual firebase::Map cloudSyncSessionDocument(const firebase::Map &document, bool cloudSyncEnabled) const = 0;
    };
    // `cloud` is required (std::invalid_argument otherwise); without `local` rows every meeting fails.
    struct Environment {
        std::shared_ptr<ImportedMeetingLocalRows> local;
        std::shared_ptr<Cloud> cloud;
    };
    static constexpr std::chrono::milliseconds kTransactionLimit{15'000};
    static constexpr std::chrono::milliseconds kCallLimit{16'000};
    static constexpr int kMaxSuffix = 19;

    explicit MeetingImportSessionWriter(Environment environment) : env_(std::move(environment)) {
        if (!env_.cloud) throw std::invalid_argument("MeetingImportSessionWriter needs its cloud");
    }

    QCoro::Task<bool> hasLocalRow(QString sessionId, QString userId) override;
    QCoro::Task<MeetingImportItemOutcome> insertImportedMeeting(bool cloudAdmission, QString userId, ImportedMeetingRow row,
                                                                std::function<bool()> shouldStop) override;

    struct CloudAnswer {
        MeetingImportItemOutcome outcome = MeetingImportItemOutcome::CouldNotCheck;
        QString id;
    };

private:
    QCoro::Task<CloudAnswer> createInCloud(bool cloudAdmission, QString baseId, ImportedMeetingRow row,
                                           std::function<bool()> shouldStop, QString userId);

    Environment env_;
};

// The outcome's name as the log line writes it ("imported", "alreadyInRozi", …).
QString meetingImportOutcomeName(MeetingImportItemOutcome outcome);
