#pragma once

// Single-flight writer of live speaker turns: first the local session row, then, from what the
// row holds after that write, the cloud session document. At most one local sync and one cloud
// write run at a time; a newer request replaces a waiting one; session changes and session end
// cut off stale work through epochs.
#include "core/models/transcript_turn.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// One local+cloud sync of the live turns of a session. Copies share the same unmodifiable data.
class LiveTranscriptSegmentSyncRequest {
public:
    LiveTranscriptSegmentSyncRequest(qint64 localId, QString cloudId, QString transcript, TranscriptSegmentMaps segments);

    // localId + ":" + cloudId.
    const QString &sessionKey() const { return data_->sessionKey; }
    qint64 localId() const { return data_->localId; }
    const QString &cloudId() const { return data_->cloudId; }
    const QString &transcript() const { return data_->transcript; }
    const TranscriptSegmentMaps &segments() const { return data_->segments; }

private:
    struct Data {
        QString sessionKey;
        qint64 localId;
        QString cloudId;
        QString transcript;
        TranscriptSegmentMaps segments;
    };
    std::shared_ptr<const Data> data_;
};

// What the local row holds after a write: its segments and its speaker map (stored form).
class LiveTranscriptSegmentPair {
public:
    LiveTranscriptSegmentPair(TranscriptSegmentMaps segments, nlohmann::ordered_json speakerMap);
    const TranscriptSegmentMaps &segments() const { return data_->segments; }
    const nlohmann::ordered_json &speakerMap() const { return data_->speakerMap; }

private:
    struct Data {
        TranscriptSegmentMaps segments;
        nlohmann::ordered_json speakerMap;
    };
    std::shared_ptr<const Data> data_;
};

enum class LiveTranscriptSegmentSyncIssue {
    LocalPersistenceFailure,
    PersistedPairReadFailure,
    PersistedPairUnavailable,
    CloudWriteFailure,
    CloudWritePendingAtSessionEnd,
};

// The log text of an issue ("[LiveSegments] ...").
QString liveTranscriptSegmentSyncIssueText(LiveTranscriptSegmentSyncIssue issue);
// Logs an issue: CloudWritePendingAtSessionEnd as a debug line only when first; the others as a
// warning when first and a debug line after that.
void logLiveTranscriptSegmentSyncIssue(LiveTranscriptSegmentSyncIssue issue, bool first);

// The segment maps of a row's stored `transcript_segments` text: nullopt when blank, not a JSON
// list, or an element is not a map.
std::optional<TranscriptSegmentMaps> decodePersistedSegmentMaps(const QString &segmentsJson);

// Completes once; any number of waiters.
class LiveSegmentDrainSignal : public QObject {
    Q_OBJECT
public:
    bool isComplete() const { return complete_; }
    void complete();
    QCoro::Task<void> wait();
signals:
    void completed();

private:
    bool complete_ = false;
};

class LiveTranscriptSegmentSyncCoordinator : public QObject {
    Q_OBJECT
public:
    using Request = LiveTranscriptSegmentSyncRequest;
    using Pair = LiveTranscriptSegmentPair;
    using Issue = LiveTranscriptSegmentSyncIssue;
    // Writes the request to the current session when its local and cloud ids still match; true
    // when written. Errors propagate.
    using PersistLocal = std::function<QCoro::Task<bool>(Request)>;
    // What the row holds now, or nullopt when it holds no usable pair. Errors propagate.
    using ReadBack = std::function<QCoro::Task<std::optional<Pair>>(Request)>;
    // Writes the pair to the request's cloud document.
    using WriteCloud = std::function<QCoro::Task<void>(Request, Pair)>;
    using ReportIssue = std::function<void(const Request &, Issue, bool first)>;

    LiveTranscriptSegmentSyncCoordinator(PersistLocal persistLocal, ReadBack readBack, WriteCloud writeCloud,
                                         ReportIssue reportIssue, QObject *parent = nullptr);

    // Queues a local+cloud sync; never waits.
    void enqueue(Request request);
    // Drops waiting work, lets running work finish without a cloud step, then ends the cloud session.
    QCoro::Task<void> supersedeAndWait();
    // Ends the cloud side for the current session: waiting cloud work never runs after this.
    void endCloudSession();
    // Completes when the running local drain ends; at once when none has run.
    QCoro::Task<void> localDrainCompletion();

    bool isLocalRunning() const { return localRunning_; }
    bool isCloudRunning() const { return cloudRunning_; }

private:
    struct PendingLocal {
        Request request;
        quint64 sequence;
        quint64 keyEpoch;
    };
    struct PendingCloud {
        PendingLocal local;
        Pair pair;
        quint64 cloudEpoch;
    };

    QCoro::Task<void> runLocalDrain(PendingLocal first, std::shared_ptr<LiveSegmentDrainSignal> signal);
    QCoro::Task<bool> runLocalSync(PendingLocal sync);
    void queueCloudWrite(const PendingLocal &sync, const Pair &pair);
    QCoro::Task<void> runCloudDrain(PendingCloud first);
    void report(const PendingLocal &sync, Issue issue);

    PersistLocal persistLocal_;
    ReadBack readBack_;
    WriteCloud writeCloud_;
    ReportIssue reportIssue_;

    quint64 sequenceCounter_ = 0;
    quint64 latestSequence_ = 0;
    std::optional<QString> sessionKey_;
    quint64 keyEpoch_ = 0;
    QSet<int> reportedIssues_;
    bool localRunning_ = false;
    std::optional<PendingLocal> waitingLocal_;
    std::shared_ptr<LiveSegmentDrainSignal> localDone_;

    quint64 cloudEpoch_ = 0;
    std::optional<QString> cloudSessionKey_;
    bool cloudRunning_ = false;
    std::optional<PendingCloud> inFlightCloud_;
    std::optional<PendingCloud> waitingCloud_;
};
