#pragma once

// Which speaker of a separation is the app user: the user speaks into the microphone, the others
// arrive as system audio. Every 10 ms block of the aligned recording gets a class from its log
// record, each speaker's speech is summed per class, and the one label whose speech is local
// (mostly microphone alone, almost no system audio or unknown time) is named. Pure.
#include "core/audio/source_activity_log.h"

#include <QHash>
#include <QList>

#include <set>
#include <vector>

enum class SourceActivityClass : quint8 { unknown = 0, micOnly = 1, systemActive = 2, overlap = 3, silence = 4 };

struct SourceActivityClusterEvidence {
    double micOnly = 0;
    double systemActive = 0;
    double overlap = 0;
    double silence = 0;
    double unknown = 0;  // also speech after the end of the aligned recording

    double total() const { return micOnly + systemActive + overlap + silence + unknown; }
    // At least about one second of known blocks, 40 % of it microphone alone and at most 10 %
    // system audio or unknown.
    bool local() const;
};

// One stretch of a separation before its labels were numbered.
struct SourceActivitySegment {
    double start = 0;
    double end = 0;
    qint64 rawSpeaker = 0;
};

// One class per block of the recording.
std::vector<SourceActivityClass> classifySourceActivityBlocks(const SourceActivityAlignment &alignment);
// Seconds per class and raw speaker; empty when any segment is not finite, starts before 0, ends
// before it starts or has a negative speaker.
QHash<qint64, SourceActivityClusterEvidence> sourceActivityClusterEvidence(const SourceActivityAlignment &alignment,
                                                                           const QList<SourceActivitySegment> &segments);
// The app user's label (raw speaker → label of the candidate transcript): exactly one label whose
// speech is local, else none. An unavailable alignment names nobody.
std::set<qint64> scoreAppUserSourceActivity(const SourceActivityAlignment &alignment, const QList<SourceActivitySegment> &segments,
                                            const QHash<qint64, qint64> &labelMap);
