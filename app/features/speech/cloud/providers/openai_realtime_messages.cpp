/*
 * Turns 16 kHz audio into 24 kHz, wraps it in append frames, and reads what the server answers,
 * both live events and the whole-file result. Data flows outward through
 * PcmResampler16To24::resample and then openAiAppendFrame, and inward through
 * parseOpenAiServerEvent, which flattens each JSON message into one OpenAiServerEvent. The
 * resampler alone carries state from call to call, so chunks of one stream must pass through one
 * instance in order. A live message of the wrong shape ends in an exception, while the whole-file
 * reader reports a refusal text instead.
 */
#include "features/speech/cloud/providers/openai_realtime_messages.h"

#include "runtime/json_variant.h"

#include <QtEndian>

#include <cmath>
#include <stdexcept>

// With 3 input samples and phase 0 the phases 0, 2, 4 and 6 are written; phase 8 needs the first
// sample of the next chunk, so the loop stops and 8 - 9 = -1 is carried over. The next call then
// starts two thirds of the way from lastSample_ to its own first sample.
void PcmResampler16To24::resample(const QByteArray &input, QByteArray &out) {
    const qsizetype n = input.size() / 2;
    if (n == 0) return;
    const auto *bytes = reinterpret_cast<const uchar *>(input.constData());
    auto sample = [bytes](qsizetype i) { return int(qFromLittleEndian<qint16>(bytes + 2 * i)); };
    const qsizetype start = out.size();
    // Room for the largest possible result, cut back to the written size at the end; what `out`
    // already held stays in front.
    out.resize(start + 2 * (n + n / 2 + 3));
    auto *dst = reinterpret_cast<uchar *>(out.data()) + start;
    qsizetype written = 0;
    // The position in thirds of an input sample: 24 kHz steps two thirds of a 16 kHz sample, so
    // every output sample is an input sample or a third or two thirds of the way to the next one,
    // worked out in integers (a third never rounds a half).
    qint64 phase = phase_;
    const qint64 end = 3 * qint64(n);
    while (phase < end) {
        // Division rounds down for negative phases too: -1 and -2 both give i = -1, with k = 2 and
        // k = 1. Plain C++ division would give 0 and a negative k.
        const qint64 i = phase >= 0 ? phase / 3 : -((-phase + 2) / 3);
        const int k = int(phase - 3 * i);
        int value = i < 0 ? lastSample_ : sample(qsizetype(i));
        if (k != 0) {
            // The neighbour lies in the next chunk, so the phase is left where it is and this
            // output sample is made by the next call.
            if (i + 1 >= n) break;
            const int next = sample(qsizetype(i + 1));
            const int thirds = 3 * value + (next - value) * k;  // three times the interpolated value
            value = thirds >= 0 ? (thirds + 1) / 3 : -((-thirds + 1) / 3);  // to the nearest
        }
        qToLittleEndian<qint16>(qint16(value), dst + 2 * written);
        ++written;
        phase += 2;
    }
    out.resize(start + 2 * written);
    lastSample_ = sample(n - 1);
    phase_ = phase - end;
}

QByteArray openAiAppendFrame(const QByteArray &pcm24) {
    static const QByteArray head = QByteArrayLiteral(R"({"type":"input_audio_buffer.append","audio":")");
    QByteArray frame;
    // Base64 takes 4 characters for every 3 bytes begun, and the last 2 are the closing quote and
    // brace. Its alphabet needs no JSON escaping, so the text can be joined in directly.
    frame.reserve(head.size() + (pcm24.size() + 2) / 3 * 4 + 2);
    frame += head;
    frame += pcm24.toBase64();
    frame += "\"}";
    return frame;
}

namespace {

using json = nlohmann::json;

// Absent and null both read as none; a value of another type throws, which makes the whole message
// count as malformed.
std::optional<QString> textMember(const json &object, const char *key) {
    if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::nullopt;
    const json &v = object.at(key);
    if (!v.is_string()) throw std::invalid_argument("member is not text");
    return QString::fromStdString(v.get<std::string>());
}

// The result refers into `object` or to the shared empty object, so the message must outlive it.
const json &objectMember(const json &object, const char *key) {
    static const json empty = json::object();
    if (!object.contains(key) || object.at(key).is_null()) return empty;
    const json &v = object.at(key);
    if (!v.is_object()) throw std::invalid_argument("member is not an object");
    return v;
}

}  // namespace

OpenAiServerEvent parseOpenAiServerEvent(const QByteArray &utf8) {
    const json message = JsonVariant::parseTextOrThrow<json>(utf8);
    if (!message.is_object()) throw std::invalid_argument("message is not an object");
    OpenAiServerEvent out;
    const auto type = textMember(message, "type");
    // A message without a type, like one whose type matches no branch below, comes back as
    // Kind::ignored rather than as an error.
    if (!type) return out;
    const std::string kind = type->toStdString();
    using Kind = OpenAiServerEvent::Kind;
    if (kind == "session.created") {
        out.kind = Kind::sessionCreated;
        out.sessionId = textMember(objectMember(message, "session"), "id");
    } else if (kind == "session.updated") {
        out.kind = Kind::sessionUpdated;
        const json &session = objectMember(message, "session");
        // Goes through text because the event holds an ordered_json while the message was read as
        // a plain json.
        out.session = JsonVariant::parseTextOrThrow(session.dump());
    } else if (kind == "conversation.item.created") {
        out.kind = Kind::itemCreated;
        // Without an "item" the message itself is searched for the role, content and transcript.
        const json &item = message.contains("item") && !message.at("item").is_null() ? objectMember(message, "item")
                                                                                        : message;
        const auto role = item.contains("role") && item.at("role").is_string()
                              ? std::optional<std::string>(item.at("role").get<std::string>())
                              : std::nullopt;
        if (item.contains("content") && item.at("content").is_array()) {
            for (const json &entry : item.at("content")) {
                if (!entry.is_object()) continue;
                const auto transcript = textMember(entry, "transcript");
                if (transcript && !transcript->isEmpty()) {
                    out.text = *transcript;
                    out.foundWhere = QStringLiteral("content item");
                    return out;
                }
                const auto text = textMember(entry, "text");
                // A "transcript" counts whatever the role, but plain "text" needs the role "user",
                // so an assistant's text entry is passed over. The first entry that fits ends the
                // search.
                if (text && !text->isEmpty() && role == "user") {
                    out.text = *text;
                    out.foundWhere = QStringLiteral("user text");
                    return out;
                }
            }
        }
        const auto transcript = textMember(item, "transcript");
        if (transcript && !transcript->isEmpty()) {
            out.text = *transcript;
            out.foundWhere = QStringLiteral("item");
        }
    } else if (kind == "conversation.item.input_audio_transcription.delta") {
        out.kind = Kind::delta;
        out.text = textMember(message, "delta").value_or(QString());
    } else if (kind == "conversation.item.input_audio_transcription.completed") {
        out.kind = Kind::completed;
        // Looked up in the order transcript, item.transcript, text. An empty transcript counts as
        // found and stops the search; only an absent or null one moves on.
        auto transcript = textMember(message, "transcript");
        if (!transcript && message.contains("item") && message.at("item").is_object())
            transcript = textMember(message.at("item"), "transcript");
        if (!transcript) transcript = textMember(message, "text");
        out.text = transcript.value_or(QString());
    } else if (kind == "conversation.item.input_audio_transcription.failed") {
        out.kind = Kind::transcriptionFailed;
        const json &error = objectMember(message, "error");
        out.errorObjectText = QString::fromStdString(error.dump());
        // Reads any JSON type, so a numeric code 429 becomes "429" instead of throwing as
        // textMember would.
        auto any = [&](const char *key) -> std::optional<QString> {
            if (!error.contains(key) || error.at(key).is_null()) return std::nullopt;
            const json &v = error.at(key);
            return QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
        };
        out.errorCode = any("code").value_or(QStringLiteral("TRANSCRIPTION_FAILED"));
        out.errorMessage = any("message").value_or(QStringLiteral("Transcription failed"));
    } else if (kind == "input_audio_buffer.committed") {
        out.kind = Kind::bufferCommitted;
    } else if (kind == "input_audio_buffer.cleared") {
        out.kind = Kind::bufferCleared;
    } else if (kind == "input_audio_buffer.speech_started") {
        out.kind = Kind::speechStarted;
    } else if (kind == "input_audio_buffer.speech_stopped") {
        out.kind = Kind::speechStopped;
    } else if (kind == "error") {
        out.kind = Kind::error;
        const json &error = objectMember(message, "error");
        out.errorKind = textMember(error, "type").value_or(QStringLiteral("unknown"));
        out.errorMessage = textMember(error, "message").value_or(QStringLiteral("Unknown error"));
    }
    return out;
}

// `refusal` is written without a check, so it must point to a string; it is left untouched when a
// text is returned.
std::optional<QString> readOpenAiBatchText(const QByteArray &body, QString *refusal) {
    const std::optional<nlohmann::json> parsed = JsonVariant::parseText<nlohmann::json>(body);
    if (!parsed || !parsed->is_object()) {
        *refusal = QStringLiteral("OpenAI batch response is not a JSON object");
        return std::nullopt;
    }
    const nlohmann::json &decoded = *parsed;
    const auto it = decoded.find("text");
    if (it == decoded.end() || it->is_null()) return QString();
    if (!it->is_string()) {
        *refusal = QStringLiteral("OpenAI batch text is not text");
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>()).trimmed();
}
