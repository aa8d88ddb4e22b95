#pragma once

#include "core/models/custom_session_type.h"
#include "features/import/meeting_import_models.h"
#include "features/import/meeting_source_adapter.h"
#include "features/import/meeting_import_session_writer.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Imports every listed meeting of one tool for one signed-in user, once: lists them, skips the
// ones already stored here, fetches the rest ten at a time and stores each through the writer. It
// waits out rate limits and passing network trouble, and stops at its next step when cancelled or
// when the signed-in user changes, answering the counts so far.
class MeetingImportRun {
public:
    // What a run reads and tells around it (the import entry's, or a test's twin).
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        // The user id now; empty once the import was cancelled or the sign-in changed.
        virtual QString currentUserId() const = 0;
        virtual QCoro::Task<bool> cloudAdmission() = 0;
        virtual bool regionReady() const = 0;
        virtual QString defaultSessionType() const = 0;
        virtual std::optional<CustomSessionType> customTypeLookup(const QString &id) const = 0;
        virtual void progress(int done, int total) = 0;
    };
    // `surroundings` is required (std::invalid_argument otherwise).
    struct Members {
        std::shared_ptr<MeetingSourceAdapter> adapter;
        std::shared_ptr<ImportedMeetingStore> writer;
        QString userId;
        QString deviceId;
        QString fallbackTitle;
        std::shared_ptr<Surroundings> surroundings;
    };
    static constexpr int kBatchSize = 10;
    static constexpr int kMaxTransientRetries = 3;
    static constexpr std::chrono::seconds kDefaultRateLimitWait{30};
    static constexpr std::chrono::seconds kMaxRateLimitWait{120};

    explicit MeetingImportRun(Members members);
    ~MeetingImportRun();

    // Called once. Fails with MeetingImportNotReady, or with a tool failure that is not retried
    // (unless the run is stopping, which answers the summary so far).
    QCoro::Task<MeetingImportSummary> run();
    // Stops the run at its next step, ends any wait at once and closes the adapter. Once.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> state_;
};
