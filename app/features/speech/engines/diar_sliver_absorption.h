#pragma once

// Absorbs speaker labels that speak too little (slivers) into the surviving speakers of a
// diarization: a label survives when it is the largest, or when it holds at least 2 % of the
// speech (or one stretch of 5 s) and, in a recording of five minutes of speech or more, one
// stretch of at least 3 s.
#include "features/speech/engines/diar_segment.h"

#include <functional>
#include <map>
#include <optional>

// Seconds of one segment: end − start when positive, else 0.
double diarSegmentDuration(const DiarSegment &segment);

// Picks the label a sliver's segment goes to: a survivor, the label itself, or none (the
// nearest survivor in time).
using DiarSurvivorChooser =
    std::function<std::optional<qint64>(qint64 label, const QList<qint64> &survivors, const std::map<qint64, double> &totals)>;

// The input itself when nothing changes; else a list with the same times and slivers relabelled.
DiarSegmentList absorbSpeakerSlivers(const DiarSegmentList &segments, const DiarSurvivorChooser &chooseSurvivor = {});
