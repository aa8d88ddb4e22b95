#pragma once

#include "core/models/custom_session_type.h"
#include "features/import/meeting_import_models.h"
#include "features/import/meeting_source_adapter.h"
#include "features/import/meeting_import_session_writer.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

// Imports every listed meeting of one tool for one signed-in user, once: lists them, skips the
// ones already stored here, fetches the rest ten at a time and stores each through the writer. It
// waits out rate limits and passing network trouble, and stops at its next step when cancelled or
// when the signed-in user changes, answering the counts so far.
class MeetingImportRun {
public:
    struct Members {
        std::shared_ptr<MeetingSourceAdapter> adapter;
        std::shared_ptr<ImportedMeetingStore> writer;
        QString userId;
        // The user id now; empty once the import was cancelled or the sign-in changed.
        std::function<QString()> currentUserId;
        QString deviceId;
        std::function<QCoro::Task<bool>()> cloudAdmission;
        std::function<bool()> regionReady;
        std::function<QString()> defaultSessionType;
        std::function<std::optional<CustomSessionType>(QString id)> customTypeLookup;
        QString fallbackTitle;
        std::function<void(int done, int total)> progress;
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
