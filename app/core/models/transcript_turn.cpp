/*
 * Turns speaker turns and the transcript source into stored JSON and back. Both fromJson overloads
 * run the same template, so ordered and unordered maps meet the same checks, and a turn is
 * returned only after its last field has passed; the first bad field throws. The source goes
 * through one table in both directions and falls back to the microphone instead of throwing.
 */
#include "core/models/transcript_turn.h"

#include <array>
#include <utility>

using Json = nlohmann::ordered_json;

namespace {

QString fromStd(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string toStd(const QString &s) { return s.toStdString(); }

// Absent fields keep the defaults of TranscriptTurn and unknown keys are ignored. The gap flag is
// read first because the speaker check further down depends on it.
template <typename J>
TranscriptTurn turnFromJson(const J &map) {
    if (!map.is_object()) throw TranscriptTurnTypeError("turn is not a map");
    const auto field = [&map](const char *key) -> const J * {
        const auto it = map.find(key);
        return it == map.end() ? nullptr : &*it;
    };
    bool gap = false;
    // Unlike the other fields, a null here is an error: it is present but not a boolean.
    if (const J *v = field("isTimingGap")) {
        if (!v->is_boolean()) throw TranscriptTurnFormatError("invalid isTimingGap");
        gap = v->template get<bool>();
    }
    TranscriptTurn turn;
    if (const J *v = field("speakerId"); v && !v->is_null()) {
        if (!v->is_number_integer()) throw TranscriptTurnTypeError("speakerId is not an integer");
        // The library keeps large positive integers as unsigned, and reading 9223372036854775808
        // as qint64 would wrap to a negative id.
        if (v->is_number_unsigned() && v->template get<quint64>() > quint64(INT64_MAX))
            throw TranscriptTurnTypeError("speakerId is out of range");
        turn.speakerId = v->template get<qint64>();
    }
    if (const J *v = field("speakerName"); v && !v->is_null()) {
        if (!v->is_string()) throw TranscriptTurnTypeError("speakerName is not a string");
        turn.speakerName = fromStd(v->template get_ref<const std::string &>());
    }
    // A gap turn with speakerId 0 is refused; one that leaves the speaker out keeps -1 and an
    // empty name, and passes.
    if (gap && (turn.speakerId != -1 || !turn.speakerName.isEmpty()))
        throw TranscriptTurnFormatError("invalid timing gap turn");
    if (const J *v = field("text"); v && !v->is_null()) {
        if (!v->is_string()) throw TranscriptTurnTypeError("text is not a string");
        turn.text = fromStd(v->template get_ref<const std::string &>());
    }
    // Integers and floating-point numbers both pass, so 5 is read as 5.0. Start and end are not
    // compared.
    const auto readTime = [&](const char *key) {
        const J *v = field(key);
        if (!v || v->is_null()) return 0.0;
        if (!v->is_number()) throw TranscriptTurnTypeError(std::string(key) + " is not a number");
        return v->template get<double>();
    };
    turn.startTime = readTime("startTime");
    turn.endTime = readTime("endTime");
    turn.isTimingGap = gap;
    return turn;
}

constexpr std::array<std::pair<TranscriptSource, std::string_view>, 2> kTranscriptSourceText{{
    {TranscriptSource::Microphone, "microphone"},
    {TranscriptSource::Omi, "omi"},
}};

}  // namespace

Json TranscriptTurn::toJson() const {
    Json j = Json::object();
    j["speakerId"] = speakerId;
    j["speakerName"] = toStd(speakerName);
    j["text"] = toStd(text);
    j["startTime"] = double(startTime);
    j["endTime"] = double(endTime);
    // Written only when true, since a missing key reads back as false.
    if (isTimingGap) j["isTimingGap"] = true;
    return j;
}

TranscriptTurn TranscriptTurn::fromJson(const nlohmann::ordered_json &map) { return turnFromJson(map); }
TranscriptTurn TranscriptTurn::fromJson(const nlohmann::json &map) { return turnFromJson(map); }

Json transcriptTurnsToJson(const TranscriptTurnList &turns) {
    Json list = Json::array();
    for (const auto &t : turns) list.push_back(t.toJson());
    return list;
}

std::string_view transcriptSourceStorageValue(TranscriptSource source) {
    for (const auto &[value, text] : kTranscriptSourceText)
        if (value == source) return text;
    // Reached only for a value outside the table; row 0 is the microphone, the same fallback as
    // when reading.
    return kTranscriptSourceText[0].second;
}

TranscriptSource transcriptSourceFromStorageValue(const Json &value) {
    if (value.is_string()) {
        const auto &s = value.get_ref<const std::string &>();
        for (const auto &[source, text] : kTranscriptSourceText)
            if (s == text) return source;
    }
    return TranscriptSource::Microphone;
}
