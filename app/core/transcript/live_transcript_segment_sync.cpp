/*
 * Saves live transcript segments in two stages that each run one job at a time and keep at most
 * one waiting. enqueue() starts or feeds the local drain, which persists a request, reads back
 * what the row then holds and hands that pair to the cloud drain. Sequence numbers let a newer
 * request cancel the cloud step of an older one, and epochs tell sessions apart. The coordinator
 * may be destroyed during a wait, so the coroutines check a QPointer before they touch members
 * again.
 */
#include "core/transcript/live_transcript_segment_sync.h"

#include "runtime/signal_wait.h"
#include "runtime/logger.h"
#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_text_util.h"

#include <QPointer>


#include <utility>

using Json = nlohmann::ordered_json;

// The key joins both ids, so 12 and "abc" give "12:abc"; the number holds no colon, so two
// different id pairs never share a key. cloudId is copied because the key and the field both need
// it.
LiveTranscriptSegmentSyncRequest::LiveTranscriptSegmentSyncRequest(qint64 localId, QString cloudId, QString transcript,
                                                                   TranscriptSegmentMaps segments)
    : data_(std::make_shared<const Data>(Data{QString::number(localId) + u':' + cloudId, localId, cloudId,
                                              std::move(transcript), std::move(segments)})) {}

LiveTranscriptSegmentPair::LiveTranscriptSegmentPair(TranscriptSegmentMaps segments, Json speakerMap)
    : data_(std::make_shared<const Data>(Data{std::move(segments), std::move(speakerMap)})) {}

QString liveTranscriptSegmentSyncIssueText(LiveTranscriptSegmentSyncIssue issue) {
    switch (issue) {
    case LiveTranscriptSegmentSyncIssue::LocalPersistenceFailure:
        return QStringLiteral("[LiveSegments] Local persistence failed; cloud write skipped");
    case LiveTranscriptSegmentSyncIssue::PersistedPairReadFailure:
        return QStringLiteral("[LiveSegments] Persisted pair read failed; cloud write skipped");
    case LiveTranscriptSegmentSyncIssue::PersistedPairUnavailable:
        return QStringLiteral("[LiveSegments] Persisted pair unavailable; cloud write skipped");
    case LiveTranscriptSegmentSyncIssue::CloudWriteFailure:
        return QStringLiteral("[LiveSegments] Paired cloud write failed");
    case LiveTranscriptSegmentSyncIssue::CloudWritePendingAtSessionEnd:
        return QStringLiteral("[LiveSegments] Paired cloud write still pending at Session end");
    }
    return {};
}

void logLiveTranscriptSegmentSyncIssue(LiveTranscriptSegmentSyncIssue issue, bool first) {
    const QString text = liveTranscriptSegmentSyncIssueText(issue);
    if (issue == LiveTranscriptSegmentSyncIssue::CloudWritePendingAtSessionEnd) {
        if (first) logger().d(text);
        return;
    }
    if (first) logger().w(text);
    else logger().d(text);
}

std::optional<TranscriptSegmentMaps> decodePersistedSegmentMaps(const QString &segmentsJson) {
    if (transcript_text::isBlank(segmentsJson)) return std::nullopt;
    return decodeStoredSegmentMaps(segmentsJson);
}

void LiveSegmentDrainSignal::complete() {
    if (complete_) return;
    complete_ = true;
    emit completed();
}

QCoro::Task<void> LiveSegmentDrainSignal::wait() {
    // The signal fires once, so waiting for it after completion would never end.
    if (complete_) co_return;
    co_await signalOrDestroyed(this, &LiveSegmentDrainSignal::completed);
}

LiveTranscriptSegmentSyncCoordinator::LiveTranscriptSegmentSyncCoordinator(PersistLocal persistLocal, ReadBack readBack,
                                                                           WriteCloud writeCloud, ReportIssue reportIssue,
                                                                           QObject *parent)
    : QObject(parent),
      persistLocal_(std::move(persistLocal)),
      readBack_(std::move(readBack)),
      writeCloud_(std::move(writeCloud)),
      reportIssue_(std::move(reportIssue)) {}

void LiveTranscriptSegmentSyncCoordinator::enqueue(Request request) {
    // The first request and a change of either id start a new key epoch, in which each kind of
    // issue can again count as first.
    if (sessionKey_ != request.sessionKey()) {
        sessionKey_ = request.sessionKey();
        ++keyEpoch_;
        reportedIssues_.clear();
    }
    latestSequence_ = ++sequenceCounter_;
    PendingLocal sync{std::move(request), latestSequence_, keyEpoch_};
    if (localRunning_) {
        // Overwrites an older waiting request: with 1 running, 2 and then 3 leave only 3 waiting,
        // and 2 is never persisted.
        waitingLocal_ = std::move(sync);
        return;
    }
    // Both members are set before the call because a QCoro task starts running right away and may
    // finish before the call returns.
    localRunning_ = true;
    localDone_ = std::make_shared<LiveSegmentDrainSignal>();
    // Runs on its own; the completion signal reports its end.
    runLocalDrain(std::move(sync), localDone_);
}

QCoro::Task<void> LiveTranscriptSegmentSyncCoordinator::runLocalDrain(PendingLocal first,
                                                                      std::shared_ptr<LiveSegmentDrainSignal> signal) {
    QPointer<LiveTranscriptSegmentSyncCoordinator> self(this);
    std::optional<PendingLocal> current(std::move(first));
    try {
        while (current) {
            // Named tasks, not calls that copy their arguments, inside co_await expressions: GCC 12
            // may destroy such temporaries twice.
            QCoro::Task<bool> syncing = runLocalSync(std::move(*current));
            const bool alive = co_await syncing;
            if (!alive || !self) break;
            current = std::exchange(waitingLocal_, std::nullopt);
        }
    } catch (...) {
    }
    // Cleared before complete(), so that a waiter that enqueues on waking starts a new drain; with
    // localRunning_ still true its request would wait with nothing left to take it.
    if (self) {
        waitingLocal_.reset();
        localRunning_ = false;
    }
    signal->complete();
}

// Returns false when the coordinator was destroyed meanwhile.
QCoro::Task<bool> LiveTranscriptSegmentSyncCoordinator::runLocalSync(PendingLocal sync) {
    QPointer<LiveTranscriptSegmentSyncCoordinator> self(this);
    bool persisted = false;
    bool failed = false;
    try {
        QCoro::Task<bool> persisting = persistLocal_(sync.request);
        persisted = co_await persisting;
    } catch (...) {
        // Only noted here: report() uses members, so it has to wait for the self check.
        failed = true;
    }
    if (!self) co_return false;
    if (failed) {
        report(sync, Issue::LocalPersistenceFailure);
        co_return true;
    }
    if (!persisted) co_return true;

    std::optional<Pair> pair;
    try {
        QCoro::Task<std::optional<Pair>> reading = readBack_(sync.request);
        pair = co_await reading;
    } catch (...) {
        failed = true;
    }
    if (!self) co_return false;
    if (failed) {
        report(sync, Issue::PersistedPairReadFailure);
        co_return true;
    }
    if (!pair) {
        report(sync, Issue::PersistedPairUnavailable);
        co_return true;
    }
    // A newer enqueue() or supersedeAndWait() has moved latestSequence_ on. If request 2 came
    // while 1 was being saved, 1 != 2 and only the pair of 2 can go on to the cloud.
    if (sync.sequence != latestSequence_) co_return true;
    queueCloudWrite(sync, *pair);
    co_return true;
}

void LiveTranscriptSegmentSyncCoordinator::queueCloudWrite(const PendingLocal &sync, const Pair &pair) {
    // After endCloudSession() the key is empty, so even the same session gets a new epoch here. A
    // write already in flight for the former session is not stopped; only the waiting one is
    // dropped.
    if (cloudSessionKey_ != sync.request.sessionKey()) {
        cloudSessionKey_ = sync.request.sessionKey();
        ++cloudEpoch_;
        waitingCloud_.reset();
    }
    PendingCloud write{sync, pair, cloudEpoch_};
    if (cloudRunning_) {
        waitingCloud_ = std::move(write);
        return;
    }
    cloudRunning_ = true;
    runCloudDrain(std::move(write));
}

QCoro::Task<void> LiveTranscriptSegmentSyncCoordinator::runCloudDrain(PendingCloud first) {
    QPointer<LiveTranscriptSegmentSyncCoordinator> self(this);
    std::optional<PendingCloud> current(std::move(first));
    while (current) {
        // Kept as a copy for endCloudSession(), which may read it while the write below is
        // suspended.
        inFlightCloud_ = current;
        bool failed = false;
        try {
            QCoro::Task<void> writing = writeCloud_(current->local.request, current->pair);
            co_await writing;
        } catch (...) {
            failed = true;
        }
        if (!self) co_return;
        if (failed) report(current->local, Issue::CloudWriteFailure);
        std::optional<PendingCloud> next = std::exchange(waitingCloud_, std::nullopt);
        if (next && (next->cloudEpoch != cloudEpoch_ || cloudSessionKey_ != next->local.request.sessionKey()))
            next.reset();
        current = std::move(next);
    }
    inFlightCloud_.reset();
    cloudRunning_ = false;
}

void LiveTranscriptSegmentSyncCoordinator::endCloudSession() {
    // Reports one issue at most, for the waiting write if there is one, as it is the newer.
    if (waitingCloud_) report(waitingCloud_->local, Issue::CloudWritePendingAtSessionEnd);
    else if (inFlightCloud_) report(inFlightCloud_->local, Issue::CloudWritePendingAtSessionEnd);
    ++cloudEpoch_;
    cloudSessionKey_.reset();
    waitingCloud_.reset();
}

QCoro::Task<void> LiveTranscriptSegmentSyncCoordinator::supersedeAndWait() {
    QPointer<LiveTranscriptSegmentSyncCoordinator> self(this);
    // Loops because a new enqueue() may start another drain during the wait. The raised sequence
    // makes the running sync skip its cloud step, and the waiting request is dropped so that the
    // drain ends after the current one.
    while (localRunning_ || waitingLocal_) {
        latestSequence_ = ++sequenceCounter_;
        waitingLocal_.reset();
        std::shared_ptr<LiveSegmentDrainSignal> signal = localDone_;
        if (!signal || signal->isComplete()) break;
        co_await signal->wait();
        if (!self) co_return;
    }
    endCloudSession();
}

QCoro::Task<void> LiveTranscriptSegmentSyncCoordinator::localDrainCompletion() {
    std::shared_ptr<LiveSegmentDrainSignal> signal = localDone_;
    if (signal) co_await signal->wait();
}

void LiveTranscriptSegmentSyncCoordinator::report(const PendingLocal &sync, Issue issue) {
    bool first = false;
    // An issue from an earlier key epoch is still passed on, but never as first, and it does not
    // use up the first of the current session.
    if (sync.keyEpoch == keyEpoch_ && !reportedIssues_.contains(int(issue))) {
        reportedIssues_.insert(int(issue));
        first = true;
    }
    // An exception from the callback must not escape: in runCloudDrain() it would skip the reset
    // of cloudRunning_, and later writes would stay parked.
    try {
        if (reportIssue_) reportIssue_(sync.request, issue, first);
    } catch (...) {
    }
}
