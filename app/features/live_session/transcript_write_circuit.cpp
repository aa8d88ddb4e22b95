/*
 * Tracks, for each account and session, how many bytes the transcript and its segments take, and
 * refuses writes that would pass a limit on one field or on both together. The guards update the
 * remembered sizes, compare them with the limits and call trip on the first excess. From then on
 * the guards return false for that session until reset or clear removes the state. A trip is
 * logged and sent to telemetry once per state.
 */
#include "features/live_session/transcript_write_circuit.h"

#include "runtime/logger.h"
#include "core/session/session_health_telemetry.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

// Sizes are UTF-8 bytes, not QString length: "é" can be one QChar but takes two bytes.
qint64 utf8Bytes(const QString &text) { return text.toUtf8().size(); }

// Measures compact JSON with non-ASCII text left as UTF-8 instead of escaped. Invalid UTF-8 is
// replaced, since the default error handler would throw in the middle of a guard.
qint64 jsonBytes(const nlohmann::ordered_json &segments) {
    return qint64(segments.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size());
}

const QStringList kEngineIds = {"whisper", "parakeet", "nemotron", "nemotron_multilingual",
                                "cloud",   "streaming", "omi",     "unknown"};

}  // namespace

// The null character keeps the pairs apart: "ab" with "c" and "a" with "bc" would otherwise share
// one key.
QString TranscriptWriteCircuit::key(const QString &uid, const QString &sessionId) { return uid + QChar(0) + sessionId; }

// Creates an empty state on first use, so the guards need no earlier registration.
TranscriptWriteCircuit::State &TranscriptWriteCircuit::account(const QString &uid, const QString &sessionId) {
    return states_[key(uid, sessionId)];
}

// Also lifts a trip and forgets the engine id, the written elements and that a report was made, so
// a later trip is reported again.
void TranscriptWriteCircuit::reset(const QString &uid, const QString &sessionId) { states_[key(uid, sessionId)] = State{}; }

void TranscriptWriteCircuit::clear() { states_.clear(); }

// The reference points into the stored state; do not keep it across clear or clearSuccessful,
// which can erase that state.
std::set<QString> &TranscriptWriteCircuit::writtenElements(const QString &uid, const QString &sessionId) {
    return account(uid, sessionId).writtenElements;
}

// Adds the chunk to the running total before checking, so a refused chunk is counted too. A total
// exactly at a limit passes.
bool TranscriptWriteCircuit::guardAppend(const QString &user, const QString &sessionId, const QString &chunk) {
    State &state = account(user, sessionId);
    if (state.tripped) return false;
    state.appendCount += 1;
    state.transcriptBytes += utf8Bytes(chunk);
    if (state.transcriptBytes > kFieldLimitBytes) {
        trip(state.appendCount, sessionId, QStringLiteral("append"), state.transcriptBytes, user);
        return false;
    }
    if (state.segmentsBytes > 0 && state.transcriptBytes + state.segmentsBytes > kCombinedLimitBytes) {
        trip(state.appendCount, sessionId, QStringLiteral("appendCombined"),
             state.transcriptBytes + state.segmentsBytes, user);
        return false;
    }
    return true;
}

// Sets the transcript size instead of adding to it: after 500 counted bytes, a replacement of 200
// leaves 200.
bool TranscriptWriteCircuit::guardReplacement(const QString &user, const QString &sessionId, const QString &text) {
    State &state = account(user, sessionId);
    if (state.tripped) return false;
    state.transcriptBytes = utf8Bytes(text);
    if (state.transcriptBytes > kFieldLimitBytes) {
        trip(1, sessionId, QStringLiteral("replacement"), state.transcriptBytes, user);
        return false;
    }
    if (state.segmentsBytes > 0 && state.transcriptBytes + state.segmentsBytes > kCombinedLimitBytes) {
        trip(1, sessionId, QStringLiteral("replacementCombined"), state.transcriptBytes + state.segmentsBytes,
             user);
        return false;
    }
    return true;
}

bool TranscriptWriteCircuit::guardSegments(const QString &user, const QString &sessionId, const Json &segments) {
    State &state = account(user, sessionId);
    if (state.tripped) return false;
    // Nothing to store, so the remembered size drops to zero and later transcript checks skip the
    // combined limit.
    if (!segments.is_array() || segments.empty()) {
        state.segmentsBytes = 0;
        return true;
    }
    const qint64 turns = qint64(segments.size());
    state.segmentsBytes = jsonBytes(segments);
    if (state.segmentsBytes > kFieldLimitBytes) {
        trip(turns, sessionId, QStringLiteral("segments"), state.segmentsBytes, user);
        return false;
    }
    if (state.transcriptBytes > 0 && state.transcriptBytes + state.segmentsBytes > kCombinedLimitBytes) {
        trip(turns, sessionId, QStringLiteral("segmentsCombined"), state.transcriptBytes + state.segmentsBytes,
             user);
        return false;
    }
    return true;
}

// A field that is absent keeps its remembered size and is not checked. Unlike the other guards,
// the combined limit applies only when both fields are given in this call; a remembered size alone
// does not trigger it.
bool TranscriptWriteCircuit::guardFinalFields(const QString &sessionId, const QString &prefix,
                                              const std::optional<QString> &transcript, const std::optional<Json> &segments,
                                              const QString &user) {
    State &state = account(user, sessionId);
    if (state.tripped) return false;
    const bool segmentsGiven = segments.has_value();
    const bool segmentsEmpty = !segmentsGiven || !segments->is_array() || segments->empty();
    if (transcript) state.transcriptBytes = utf8Bytes(*transcript);
    if (segmentsGiven) state.segmentsBytes = segmentsEmpty ? 0 : jsonBytes(*segments);
    if (transcript && state.transcriptBytes > kFieldLimitBytes) {
        trip(1, sessionId, prefix + "Transcript", state.transcriptBytes, user);
        return false;
    }
    if (segmentsGiven && !segmentsEmpty && state.segmentsBytes > kFieldLimitBytes) {
        trip(qint64(segments->size()), sessionId, prefix + "Segments", state.segmentsBytes, user);
        return false;
    }
    if (transcript && segmentsGiven && !segmentsEmpty && state.transcriptBytes + state.segmentsBytes > kCombinedLimitBytes) {
        trip(2, sessionId, prefix + "Combined", state.transcriptBytes + state.segmentsBytes, user);
        return false;
    }
    return true;
}





// Sets `tripped` before the `reported` test, so the block holds even when the report is skipped.
void TranscriptWriteCircuit::trip(qint64 count, const QString &sessionId, const QString &shape, qint64 size,
                                  const QString &user) {
    State &state = account(user, sessionId);
    state.tripped = true;
    if (state.reported) return;
    state.reported = true;
    const QString circuitKey = key(user, sessionId);
    // The log gets only the first 12 hex digits of a SHA-256 hash, enough to match entries of one
    // session without writing out the account or session id.
    const QString sessionHash =
        QString::fromLatin1(QCryptographicHash::hash(circuitKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    // The limit is picked by the end of the shape name: "appendCombined" gets the combined limit,
    // "append" the field limit. A new combined shape must keep that exact suffix, or the wrong
    // limit is reported.
    const qint64 limit = shape.endsWith(QLatin1String("Combined")) ? kCombinedLimitBytes : kFieldLimitBytes;
    logger().w("[TranscriptWriteCircuit] tripped (sessionHash=" + sessionHash + ", shape=" + shape +
               ", count=" + QString::number(count) + ", size=" + QString::number(size) +
               ", limit=" + QString::number(limit) + ")");
    Json data = Json::object();
    data["engineId"] = state.engineId.toStdString();
    data["ownerEpoch"] = nullptr;
    data["currentOwnerEpoch"] = nullptr;
    data["reportingSessionStillOwnsOwnerEpoch"] = nullptr;
    data["lastManagerResetReason"] = "unknown";
    // These keys are sent as null instead of being left out, so each event has the same set of
    // keys.
    for (const char *k : {"priorCumulativeChars", "currentCumulativeChars", "priorTokenCount", "currentTokenCount",
                          "longestCommonPrefixChars", "callbackSequence", "audioSecondsAccepted", "activeNativeSessionCount"})
        data[k] = nullptr;
    data["shape"] = shape.toStdString();
    data["count"] = count;
    data["size"] = size;
    data["limit"] = limit;
    SessionHealthTelemetry::record(SessionHealthEventKind::transcriptWriteCircuitTripped, data);
}

// Uses find so that a mere query does not create a state. The session id comes first here, unlike
// in most methods of this class; both are QStrings, so the compiler does not notice a swap.
bool TranscriptWriteCircuit::isTripped(const QString &sessionId, const QString &uid) const {
    if (sessionId.isEmpty() || uid.isEmpty()) return false;
    auto it = states_.find(key(uid, sessionId));
    return it != states_.end() && it->second.tripped;
}

// Only listed ids are kept, and case matters: "Whisper" is stored as "unknown".
void TranscriptWriteCircuit::setEngineId(const QString &uid, const QString &sessionId, const QString &engineKind) {
    account(uid, sessionId).engineId = kEngineIds.contains(engineKind) ? engineKind : QStringLiteral("unknown");
}

// A tripped state is kept, otherwise the next write would begin with fresh counts and be let
// through.
void TranscriptWriteCircuit::clearSuccessful(const QString &user, const QString &sessionId) {
    auto it = states_.find(key(user, sessionId));
    if (it != states_.end() && !it->second.tripped) states_.erase(it);
}
