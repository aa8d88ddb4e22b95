/*
 * Turns message maps into frames and back, and checks the worker's events and sound files
 * strictly. An outgoing map goes through encodeFrame(); an incoming payload goes through
 * decodeMessage(), whose map readWorkerEvent() then narrows to a typed event. These two answer
 * none for a bad message, while readChunkWav() throws. No state is kept between calls.
 */
#include "features/read_aloud/speech_worker_protocol.h"

#include "framing/frame_buffer.h"
#include "runtime/json_variant.h"

#include <QtEndian>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace speech_worker {

namespace {

uint32_t readU32(const char *at) { return qFromLittleEndian<quint32>(at); }
uint16_t readU16(const char *at) { return qFromLittleEndian<quint16>(at); }

[[noreturn]] void invalidAudio() { throw std::runtime_error("Invalid answer audio"); }

// The type is checked before the conversion because toLongLong() would also accept text such as
// "7" or round a fraction.
std::optional<qint64> integer(const QVariantMap &message, const char *key) {
    const QVariant value = message.value(QString::fromLatin1(key));
    if (!JsonVariant::isInteger(value)) return std::nullopt;
    return value.toLongLong();
}

}  // namespace

std::string encodeFrame(const QVariantMap &message, uint32_t limit) {
    const nlohmann::ordered_json json = JsonVariant::fromVariant(message);
    // Invalid UTF-8 becomes replacement characters here; nlohmann's default handler would throw.
    // The limit is compared with the payload's bytes, without the length prefix.
    const std::string payload = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (payload.size() > limit) throw std::invalid_argument("Speech worker message too large");
    return rozi::framing::encodeFrame(payload, limit);
}

std::optional<QVariantMap> decodeMessage(std::string_view payload) {
    const std::optional<nlohmann::ordered_json> json = JsonVariant::parseText<nlohmann::ordered_json>(payload);
    if (!json || !json->is_object()) return std::nullopt;
    return JsonVariant::toVariant(*json).toMap();
}

std::optional<WorkerEvent> readWorkerEvent(const QVariantMap &message) {
    const QVariant typeValue = message.value(QStringLiteral("type"));
    if (typeValue.typeId() != QMetaType::QString) return std::nullopt;
    const QString type = typeValue.toString();
    WorkerEvent event;
    // This type and the next carry no id, so they return before the id check that would refuse
    // them.
    if (type == u"port") {
        event.type = WorkerEvent::Type::port;
        return event;
    }
    if (type == u"multilingualReady") {
        event.type = WorkerEvent::Type::multilingualReady;
        return event;
    }
    if (type == u"chunk") event.type = WorkerEvent::Type::chunk;
    else if (type == u"done") event.type = WorkerEvent::Type::done;
    else if (type == u"error") event.type = WorkerEvent::Type::error;
    else return std::nullopt;
    const std::optional<qint64> id = integer(message, "id");
    if (!id) return std::nullopt;
    event.id = *id;
    // "done" and "error" stop here, with requestId left at 0 and path empty.
    if (event.type != WorkerEvent::Type::chunk) return event;
    const std::optional<qint64> requestId = integer(message, "requestId");
    const QVariant path = message.value(QStringLiteral("path"));
    if (!requestId || path.typeId() != QMetaType::QString) return std::nullopt;
    event.requestId = *requestId;
    event.path = path.toString();
    if (event.path.isEmpty() || event.path.size() > kMaxPathUnits) return std::nullopt;
    return event;
}

std::vector<int16_t> readChunkWav(const QByteArray &bytes) {
    const qsizetype size = bytes.size();
    // Twelve bytes hold "RIFF", a length and "WAVE". That length is not compared with the real
    // size; the walk below relies on `size` alone.
    if (size < 12 || size > kMaxChunkFileBytes) invalidAudio();
    const char *data = bytes.constData();
    if (QByteArrayView(data, 4) != "RIFF" || QByteArrayView(data + 8, 4) != "WAVE") invalidAudio();
    bool haveFormat = false;
    qsizetype at = 12;
    // The subtraction is signed on purpose of the padding step: an odd last chunk can put `at` one
    // past `size`, giving -1, which ends the loop.
    while (size - at >= 8) {
        const QByteArrayView id(data + at, 4);
        const quint64 length = readU32(data + at + 4);
        const qsizetype body = at + 8;
        // Keeps every later read of this chunk's body inside the buffer.
        if (length > quint64(size - body)) invalidAudio();
        if (id == "fmt ") {
            if (length < 16) invalidAudio();
            const uint16_t format = readU16(data + body);
            const uint16_t channels = readU16(data + body + 2);
            const uint32_t rate = readU32(data + body + 4);
            const uint16_t bits = readU16(data + body + 14);
            if (format != 1 || channels != 1 || rate != uint32_t(kChunkSampleRate) || bits != 16) invalidAudio();
            haveFormat = true;
        } else if (id == "data") {
            // "fmt " must come before "data", or the samples would be taken unchecked. A length of
            // 48,000 gives 24,000 samples, one second of sound; later chunks are not looked at.
            if (!haveFormat || length < 2 || length % 2 != 0) invalidAudio();
            std::vector<int16_t> samples(size_t(length / 2));
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = qFromLittleEndian<qint16>(data + body + qsizetype(2 * i));
            return samples;
        }
        // Chunks are padded to an even length.
        at = body + qsizetype(length) + qsizetype(length % 2);
    }
    invalidAudio();
}

}  // namespace speech_worker
