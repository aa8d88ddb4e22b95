#pragma once

#include "core/models/transcript_turn.h"
#include "features/speech/engines/diar_segment.h"
#include "features/speech/engines/diarization_gap_policy.h"
#include "features/speech/live_separation_ports.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Offline speaker separation by the host speech SDK: Nemotron relabels a session's streaming turns
// or gives its committed segments speakers token by token; Parakeet transcribes a whole file with
// speakers. Every request answers none on failure (logged), never an error.
class HostOfflineDiarization : public QObject {
    Q_OBJECT
public:
    // The application's diarizer models, in place before every host initialisation and separation.
    class Seeding {
    public:
        virtual ~Seeding() = default;
        virtual QCoro::Task<void> ensureDiarizerSeeded() = 0;
    };
    struct Engine {
        QString engineId;
        bool nemotron = true;  // Nemotron's requests carry its engine id
        QString tag;           // the engine's log tag
    };

    // `seeding` must not be null.
    HostOfflineDiarization(Engine engine, std::shared_ptr<Seeding> seeding, QObject *parent = nullptr);

    QCoro::Task<std::optional<speech::DiarizedTranscript>> rediarizeTurns(QString audioFilePath, TranscriptTurnList turns);
    QCoro::Task<std::optional<speech::DiarizedTranscript>> rediarizeCommittedSegments(
        QString audioFilePath, QList<CommittedSegment> committedSegments, speech::TokenMergeDiarizationCallback onTokenMergeDiarization);
    QCoro::Task<std::optional<speech::DiarizedTranscript>> diarizeFile(QString audioFilePath, QString language);

    // The one gap policy of the token merge: bracketed, 10 s.
    static const DiarizationGapPolicy &tokenMergeGapPolicy();
    // The host's speaker segments, rejected whole at the first bad entry.
    static std::optional<DiarSegmentList> parseSpeakerSegments(const QVariant &value);
    // Neighbouring turns of one speaker, and unlabelled ones, joined.
    static TranscriptTurnList mergeAdjacentTokenTurns(const TranscriptTurnList &turns);

private:
    // The host's offline diarization of the recording for these turns: its answer map, or none.
    QCoro::Task<std::optional<QVariantMap>> diarizationResult(QString audioFilePath, TranscriptTurnList turns);
    QString log(const QString &text) const { return engine_.tag + QLatin1Char(' ') + text; }

    Engine engine_;
    std::shared_ptr<Seeding> seeding_;
};
