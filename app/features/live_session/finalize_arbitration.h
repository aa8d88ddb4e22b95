#pragma once

// The rules a finalize run uses to weigh an offline speaker separation against the live transcript:
// the recording's length from its WAV header size, whether it covers the session, and the verdict
// on one offline candidate.
#include "core/models/transcript_turn.h"

#include <QString>

#include <optional>

namespace finalize_arbitration {

enum class Decision { useOffline, useOfflineTextWithoutLabels, keepStreamingNoOfflineLabels };

struct Verdict {
    bool accepted = false;
    int offlineSpeakers = 0;
    Decision decision = Decision::keepStreamingNoOfflineLabels;
    // The candidate that replaces the job's when accepted: the offline one as given, or its text
    // and turns without labels.
    QString transcript;
    QString segmentsJson;
};

// Seconds of 16 kHz mono 16-bit audio in a ".wav" file, estimated from its size; none for another
// extension, a missing file or one shorter than its header.
std::optional<double> estimateUncompressedWavDurationSeconds(const QString &path);

// The recording covers the session when either length is unknown, the session has no length, or
// the session is at most the recording plus a tolerance of 10 % clamped to 15–60 s.
bool recordingCoversSession(std::optional<double> wavSeconds, std::optional<qint64> sessionDurationSeconds);

// Distinct speakers with a label (id 0 or more) among the turns.
int countLabeledSpeakers(const TranscriptTurnList &turns);

// Extra characters the offline text needs over the live text to count as recovering missing
// content: 10 % of the live length, rounded up, within 200–1,000.
int recoveryMargin(qsizetype streamingLength);

// The verdict on an offline candidate against the live transcript. Unreadable segments count as
// unlabelled and cannot recover content.
Verdict arbitrate(const QString &streamingTranscript, const QString &candidateTranscript, const QString &candidateSegmentsJson,
                  bool offlineTextCanRecoverMissingContent);

QString decisionName(Decision decision);

}  // namespace finalize_arbitration
