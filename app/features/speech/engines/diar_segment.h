#pragma once

// One stretch of a diarization: who spoke from start to end (seconds on the recording's timeline).
#include <QList>
#include <QtGlobal>

struct DiarSegment {
    double start = 0.0;
    double end = 0.0;
    qint64 speaker = 0;  // 0-based label; negative means no speaker
    friend bool operator==(const DiarSegment &, const DiarSegment &) = default;
};

using DiarSegmentList = QList<DiarSegment>;
