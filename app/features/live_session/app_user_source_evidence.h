#pragma once

// The app user's own voice from the capture plug-in's source activity log: the recorder arms the
// log under a token when a live session starts and takes it back at stop; one attempt per
// finalize scores a token-merge separation against the aligned log and hands out evidence only for
// the transcript that was finally accepted. Main event loop only; the alignment runs on a worker.
#include "features/speech/ports.h"
#include "core/audio/source_activity_scoring.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <set>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace capture {
class LiveCapture;
}

namespace live_session {

// Which speaker labels are the app user's own voice, judged from the audio sources for one
// transcript of one finalize attempt. The speaker naming hands it to the identification.
struct AppUserSourceEvidence {
    std::set<qint64> speakerIds;  // 0-based
    QString transcriptBasis;
    QString sessionId;
    QString attemptId;
};

}  // namespace live_session

class AppUserSourceEvidenceRecorder {
public:
    // The plug-in's reset and take of the log under a token; errors reach the recorder.
    class Log {
    public:
        virtual ~Log() = default;
        virtual QCoro::Task<QVariant> reset(QString token) = 0;
        virtual QCoro::Task<QVariant> take(QString token) = 0;
    };
    // Enabled on this desktop, over the capture's plug-in.
    explicit AppUserSourceEvidenceRecorder(capture::LiveCapture &capture);
    // A null `log` is refused (std::invalid_argument).
    AppUserSourceEvidenceRecorder(bool enabled, std::shared_ptr<Log> log);

    // Whether the log was reset and is armed for this token (a newer arm meanwhile wins).
    QCoro::Task<bool> arm(QString token);
    // The log armed for this token, or none; any other token asks nothing.
    QCoro::Task<std::optional<QByteArray>> take(std::optional<QString> token);
    std::optional<QString> armedToken() const { return state_->armedToken; }

private:
    struct State {
        bool enabled = false;
        std::shared_ptr<Log> log;
        std::optional<QString> armedToken;
    };
    std::shared_ptr<State> state_;
};

class AppUserSourceEvidenceAttempt {
public:
    // An attempt over the log aligned with the recording; none without a log or an attempt id, or
    // when the alignment is unavailable.
    static QCoro::Task<std::shared_ptr<AppUserSourceEvidenceAttempt>> fromLog(std::optional<QString> attemptId,
                                                                             std::optional<QByteArray> logBytes, QString sessionId,
                                                                             QString wavPath);
    AppUserSourceEvidenceAttempt(SourceActivityAlignment alignment, QString sessionId, QString attemptId);

    // The token merge's separation and candidate: scored and kept as pending evidence. Never fails.
    void onTokenMergeDiarization(const QList<speech::RawSpeakerSegment> &segments, const QHash<qint64, qint64> &labelMap,
                                 const QString &transcript, const TranscriptTurnList &turns);
    // The callback for a streaming engine's rediarizeCommittedSegments; the candidate text is made
    // as the finalize makes it (`fallbackTranscript` when the result has no text). The attempt
    // must outlive the merge.
    speech::TokenMergeDiarizationCallback tokenMergeCallback(QString fallbackTranscript);
    // The pending evidence (taken once) when the candidate was accepted and is exactly this one.
    std::optional<live_session::AppUserSourceEvidence> forAcceptedCandidate(bool accepted, const QString &transcript, const QString &segmentsJson);

    // Whether `evidence` belongs to this attempt, session and exact transcript with its turns.
    static bool matches(const live_session::AppUserSourceEvidence &evidence, const QString &attemptId, const QString &sessionId, const QString &transcript,
                        const QString &segmentsJson);

private:
    SourceActivityAlignment alignment_;
    QString sessionId_;
    QString attemptId_;
    std::optional<live_session::AppUserSourceEvidence> pending_;
};
