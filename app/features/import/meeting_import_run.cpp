/*
 * Carries out one tool's meeting import and returns its counts. run() calls runSteps, which lists
 * the meetings and then hands them in batches to importBatch; listing and fetching both go through
 * retryVendor. The coroutines share one State, which holds the stop flag, the wake hook and the
 * counts. A stop travels as RunStopped, thrown by checkStop between steps, and run() turns it into
 * the summary reached so far.
 */
#include "features/import/meeting_import_run.h"

#include "core/models/custom_session_type_snapshot.h"
#include "core/session/session_custom_type_helpers.h"
#include "features/import/imported_meeting_row.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"

#include <map>
#include <stdexcept>

namespace {

// Ends the run with the counts so far.
struct RunStopped {};

}  // namespace

// Held by shared_ptr in the run and its coroutines, so a suspended step keeps it alive even when
// the MeetingImportRun is destroyed.
struct MeetingImportRun::State {
    Members m;
    bool stopped = false;
    // Completed by cancel(): wakes the wait in progress.
    std::function<void()> wake;
    MeetingImportSummary summary;
    // Changes together with `summary` in settle, so it equals the sum of the counts.
    int done = 0;
    int total = 0;

    // Another signed-in user stops the run without a cancel(), noticed at the next check.
    bool shouldStop() const { return stopped || m.surroundings->currentUserId() != m.userId; }
    void checkStop() const {
        if (shouldStop()) throw RunStopped{};
    }
    void report() {
        m.surroundings->progress(done, total);
    }
    // Counts and reports before the check, so a settled meeting stays in the summary when the run
    // stops here. May throw RunStopped.
    void settle(MeetingImportItemOutcome outcome) {
        summary.add(outcome);
        ++done;
        report();
        checkStop();
    }
};

namespace {

using State = MeetingImportRun::State;
using Outcome = MeetingImportItemOutcome;

QCoro::Task<void> delayThenWake(std::chrono::milliseconds duration, std::shared_ptr<AsyncEvent> wake) {
    QCoro::Task<void> waiting = Clock::instance().sleep(duration);
    co_await std::move(waiting);
    wake->set();
}

// Waits `duration` or until the run is cancelled, whichever comes first.
QCoro::Task<void> interruptibleWait(std::shared_ptr<State> s, std::chrono::milliseconds duration) {
    // A new event for each wait: after a cancel the sleep runs on, and its late set() must not
    // wake a later wait.
    auto wake = std::make_shared<AsyncEvent>();
    s->wake = [wake] { wake->set(); };
    fireAndForget(delayThenWake(duration, wake), QStringLiteral("[MeetingImport] Retry wait failed"),
                  FailureLogLevel::Warning);
    co_await *wake;
    s->wake = nullptr;
}

// One call to the tool with its retry ladder: rate limits wait the tool's time (30 s without one,
// 0 to 120 s) as often as they come; passing trouble waits 2, 8 and 30 s, then fails.
template <typename T>
QCoro::Task<T> retryVendor(std::shared_ptr<State> s, std::function<QCoro::Task<T>()> action) {
    // Indexed by `retries`, so kMaxTransientRetries must not exceed the entries here.
    static constexpr std::chrono::seconds kTransientWaits[] = {std::chrono::seconds(2), std::chrono::seconds(8), std::chrono::seconds(30)};
    int retries = 0;
    while (!s->shouldStop()) {
        std::chrono::milliseconds wait{0};
        try {
            QCoro::Task<T> calling = action();
            T result = co_await std::move(calling);
            s->checkStop();
            co_return result;
        } catch (const MeetingSourceRateLimited &e) {
            // A tool's answer of 500 becomes 120, -5 becomes 0. `retries` is left alone, so rate
            // limits neither use up nor reset the ladder for passing trouble.
            const int seconds = std::clamp(e.retryAfterSeconds.value_or(int(MeetingImportRun::kDefaultRateLimitWait.count())), 0,
                                           int(MeetingImportRun::kMaxRateLimitWait.count()));
            wait = std::chrono::seconds(seconds);
        } catch (const MeetingSourceTransientFailure &) {
            // A stop goes before the failure, even when the retries are used up.
            s->checkStop();
            if (retries == MeetingImportRun::kMaxTransientRetries) throw;
            wait = kTransientWaits[retries++];
        }
        // The wait happens down here because C++ does not allow co_await inside a catch handler.
        s->checkStop();
        QCoro::Task<void> waiting = interruptibleWait(s, wait);
        co_await std::move(waiting);
        s->checkStop();
    }
    throw RunStopped{};
}

QCoro::Task<std::vector<SourceMeetingRef>> listRefs(std::shared_ptr<State> s) {
    std::vector<SourceMeetingRef> refs;
    // A retry calls this whole function again with a new listing and empty `refs`, so pages
    // gathered before a failure are not doubled.
    std::unique_ptr<MeetingListing> listing = s->m.adapter->listMeetings();
    while (true) {
        QCoro::Task<std::optional<std::vector<SourceMeetingRef>>> paging = listing->next();
        std::optional<std::vector<SourceMeetingRef>> page = co_await std::move(paging);
        // Only a missing page ends the listing; an empty one does not.
        if (!page) break;
        for (SourceMeetingRef &ref : *page) refs.push_back(std::move(ref));
        s->checkStop();
    }
    s->checkStop();
    co_return refs;
}

QCoro::Task<std::vector<ImportedMeeting>> fetchBatch(std::shared_ptr<State> s, std::vector<SourceMeetingRef> refs) {
    QCoro::Task<std::vector<ImportedMeeting>> fetching = s->m.adapter->fetch(std::move(refs));
    co_return co_await std::move(fetching);
}

QCoro::Task<void> importBatch(std::shared_ptr<State> s, std::vector<SourceMeetingRef> batch, bool admission) {
    std::vector<SourceMeetingRef> kept;
    for (SourceMeetingRef &ref : batch) {
        // Checked before the fetch, so meetings already stored are not requested from the tool.
        QCoro::Task<bool> checking = s->m.writer->hasLocalRow(importedMeetingSessionId(ref.id, ref.source, s->m.userId), s->m.userId);
        const bool stored = co_await std::move(checking);
        s->checkStop();
        if (stored) s->settle(Outcome::AlreadyInRozi);
        else if (!ref.meetingAt) s->settle(Outcome::Failed);
        else kept.push_back(std::move(ref));
    }
    if (kept.empty()) co_return;

    // The lambda owns a copy of `kept`: each retry sends the full batch again, and the loop below
    // still needs the refs.
    std::function<QCoro::Task<std::vector<ImportedMeeting>>()> call = [s, kept] { return fetchBatch(s, kept); };
    QCoro::Task<std::vector<ImportedMeeting>> fetching = retryVendor<std::vector<ImportedMeeting>>(s, std::move(call));
    std::vector<ImportedMeeting> meetings = co_await std::move(fetching);
    s->checkStop();
    // Keyed by source and id, so the order of the answer does not matter; of duplicates the first
    // is kept.
    std::map<std::pair<int, QString>, ImportedMeeting> byKey;
    for (ImportedMeeting &m : meetings) byKey.emplace(std::make_pair(int(m.source), m.id), std::move(m));

    // Walks the refs asked for, not the answers: a meeting missing from the answer counts as
    // NotReadyYet, and one not asked for is ignored.
    for (const SourceMeetingRef &ref : kept) {
        const auto found = byKey.find(std::make_pair(int(ref.source), ref.id));
        if (found == byKey.end() || found->second.readiness == ImportReadiness::NotReadyYet) {
            s->settle(Outcome::NotReadyYet);
        } else if (!found->second.meetingAt) {
            s->settle(Outcome::Failed);
        } else {
            // Read anew for each meeting, so a changed default applies to the meetings still to
            // come.
            const QString selection = s->m.surroundings->defaultSessionType();
            std::optional<CustomSessionType> custom;
            if (!selection.trimmed().isEmpty() && selection.startsWith(QStringLiteral("custom:"))) {
                // Skips the 7 characters of "custom:", so "custom:abc" looks up "abc" and a bare
                // "custom:" looks up nothing.
                const QString id = selection.mid(7);
                if (!id.trimmed().isEmpty()) custom = s->m.surroundings->customTypeLookup(id);
            }
            // When the look-up finds no type, base and snapshot stay empty while the selection
            // itself is still passed on.
            const std::optional<QString> base = custom ? std::optional(custom->baseSessionType) : std::nullopt;
            const std::optional<CustomSessionTypeSnapshot> snapshot =
                custom ? std::optional(CustomSessionTypeSnapshot::from(*custom)) : std::nullopt;
            ImportedMeetingRow row = mapImportedMeeting(admission, base, snapshot, selection.isEmpty() ? std::nullopt : std::optional(selection),
                                                        s->m.deviceId, s->m.fallbackTitle, found->second, s->m.userId);
            s->checkStop();
            // Lets the writer ask about a stop during its own work.
            std::function<bool()> stopCheck = [s] { return s->shouldStop(); };
            QCoro::Task<Outcome> writing = s->m.writer->insertImportedMeeting(admission, s->m.userId, std::move(row), stopCheck);
            const Outcome outcome = co_await std::move(writing);
            s->checkStop();
            s->settle(outcome);
        }
        s->checkStop();
    }
}

QCoro::Task<void> runSteps(std::shared_ptr<State> s) {
    s->checkStop();
    // Asked once, so every batch of the run uses the same answer.
    QCoro::Task<bool> admitting = s->m.surroundings->cloudAdmission();
    const bool admission = co_await std::move(admitting);
    s->checkStop();
    if (!s->m.surroundings->regionReady()) throw MeetingImportNotReady();

    std::function<QCoro::Task<std::vector<SourceMeetingRef>>()> list = [s] { return listRefs(s); };
    QCoro::Task<std::vector<SourceMeetingRef>> listing = retryVendor<std::vector<SourceMeetingRef>>(s, std::move(list));
    std::vector<SourceMeetingRef> refs = co_await std::move(listing);
    s->checkStop();
    s->total = int(refs.size());
    // Reports 0 of `total` before the first batch; an empty listing reports 0 of 0 and skips the
    // loop.
    s->report();
    s->checkStop();

    for (std::size_t start = 0; start < refs.size(); start += MeetingImportRun::kBatchSize) {
        // The last batch may be shorter: with a batch size of 10, 23 refs would give 0–10, 10–20
        // and 20–23.
        const std::size_t end = std::min(refs.size(), start + MeetingImportRun::kBatchSize);
        std::vector<SourceMeetingRef> batch(refs.begin() + qsizetype(start), refs.begin() + qsizetype(end));
        QCoro::Task<void> importing = importBatch(s, std::move(batch), admission);
        co_await std::move(importing);
    }
}

}  // namespace

MeetingImportRun::MeetingImportRun(Members members) : state_(std::make_shared<State>()) {
    // Checked here because shouldStop and report use it without a null check.
    if (!members.surroundings) throw std::invalid_argument("MeetingImportRun needs its surroundings");
    state_->m = std::move(members);
}

MeetingImportRun::~MeetingImportRun() = default;

void MeetingImportRun::cancel() {
    if (state_->stopped) return;
    // Set before the wake and the close, so a step resumed by either already sees the stop. A
    // second cancel() does nothing.
    state_->stopped = true;
    if (state_->wake) state_->wake();
    if (state_->m.adapter) state_->m.adapter->close();
}

QCoro::Task<MeetingImportSummary> MeetingImportRun::run() {
    std::shared_ptr<State> s = state_;
    try {
        QCoro::Task<void> steps = runSteps(s);
        co_await std::move(steps);
    } catch (const RunStopped &) {
        // the counts so far
    } catch (...) {
        // After a stop, any failure is taken as part of it and the counts are returned; otherwise
        // the failure goes to the caller without them.
        if (!s->shouldStop()) throw;
    }
    co_return s->summary;
}
