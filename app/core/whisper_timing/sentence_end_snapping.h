#pragma once

// Moves speaker changes found by diarization to a nearby sentence end (within 5 word-bearing turns
// and 2 seconds), without changing any text or time: only which speaker a turn or piece belongs to.
#include "core/models/transcript_turn.h"

#include <QList>

// Whisper evidence: one turn per timed token or text piece, in time order. Returns a list of the
// same length; turns whose speaker stays are the same values.
TranscriptTurnList snapWhisperSentenceEnds(const TranscriptTurnList &turns);

// Nemotron evidence: the token pieces of committed segments, grouped into words and islands of
// continuous speech (a pause of more than 2 s separates islands); rewrites pieces in place.
void snapNemotronSentenceEnds(QList<TranscriptTurnList> &segments, bool eachPieceIsAWord);
