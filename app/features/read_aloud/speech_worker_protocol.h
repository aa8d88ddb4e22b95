#pragma once

// The byte form of the speech worker's messages between the App and its child process: each
// message is one JSON object in a length-prefixed frame (4-byte big-endian length). What the
// worker writes back is small and read strictly: a known "type", integer ids, a bounded path.
// The chunk files it writes are 16-bit mono WAV files at 24 kHz, read within a size bound.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speech_worker {

// An answer is at most 65,536 UTF-16 units; as escaped JSON that stays well below this.
inline constexpr uint32_t kToWorkerFrameLimit = 1u << 20;
inline constexpr uint32_t kFromWorkerFrameLimit = 64u * 1024u;
inline constexpr qsizetype kMaxPathUnits = 4096;
// About 170 s of sound: far above what one chunk of at most 80 phonemes gives.
inline constexpr qint64 kMaxChunkFileBytes = 8 << 20;
inline constexpr int kChunkSampleRate = 24000;

// The frame of one message; throws std::invalid_argument when the message has no JSON form or
// is larger than `limit`.
std::string encodeFrame(const QVariantMap &message, uint32_t limit);
// The message of one frame payload: a JSON object (bounded parse), else none.
std::optional<QVariantMap> decodeMessage(std::string_view payload);

// One message of the worker, checked.
struct WorkerEvent {
    enum class Type { port, multilingualReady, chunk, done, error };
    Type type = Type::port;
    qint64 id = 0;         // chunk, done, error
    qint64 requestId = 0;  // chunk
    QString path;          // chunk
};
// None for anything else: another type, a missing or non-integer id, a path that is empty,
// too long or not a string.
std::optional<WorkerEvent> readWorkerEvent(const QVariantMap &message);

// The samples of one chunk file: RIFF/WAVE, PCM 16-bit, one channel, 24,000 Hz, at least one
// sample, at most kMaxChunkFileBytes. Throws std::runtime_error("Invalid answer audio") else.
std::vector<int16_t> readChunkWav(const QByteArray &bytes);

}  // namespace speech_worker
