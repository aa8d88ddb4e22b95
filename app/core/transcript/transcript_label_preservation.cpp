/*
 * Compares two turn lists by speaker, timing-gap flag and times, ignoring what the text says. Both
 * lists first pass through decodeStrict, which gives up on the whole list at the first malformed
 * turn. isLabelPreservingEdit then matches the edited turns against runs of the earlier ones,
 * moving only forward.
 */
#include "core/transcript/transcript_label_preservation.h"

#include "core/transcript/stored_transcript_segments.h"

#include <QtGlobal>

#include <cmath>
#include <optional>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

struct StrictTurn {
    qint64 speakerId;
    bool gap;
    double start;
    double end;
};

std::optional<std::vector<StrictTurn>> decodeStrict(const Json &value) {
    Json decoded;
    if (value.is_string()) {
        auto stored = decodeStoredTranscriptJson(value.get_ref<const std::string &>());
        if (!stored) return std::nullopt;
        decoded = std::move(*stored);
    } else {
        decoded = value;
    }
    if (!decoded.is_array() || decoded.empty()) return std::nullopt;
    std::vector<StrictTurn> out;
    out.reserve(decoded.size());
    for (const auto &e : decoded) {
        if (!e.is_object()) return std::nullopt;
        const auto id = e.find("speakerId");
        const auto text = e.find("text");
        const auto name = e.find("speakerName");
        const auto start = e.find("startTime");
        const auto end = e.find("endTime");
        const auto gap = e.find("isTimingGap");
        if (id == e.end() || !id->is_number_integer()) return std::nullopt;
        // is_number_integer also accepts unsigned values, and one above INT64_MAX would not fit
        // the signed id read below.
        if (id->is_number_unsigned() && id->get<quint64>() > quint64(INT64_MAX)) return std::nullopt;
        if (text == e.end() || !text->is_string() || name == e.end() || !name->is_string()) return std::nullopt;
        if (start == e.end() || !start->is_number() || end == e.end() || !end->is_number()) return std::nullopt;
        if (gap != e.end() && !gap->is_boolean()) return std::nullopt;
        StrictTurn t{id->get<qint64>(), gap != e.end() && gap->get<bool>(), start->get<double>(), end->get<double>()};
        if (t.speakerId < -1) return std::nullopt;
        // A timing gap has one valid form: speaker -1, empty name and both times zero. An ordinary
        // turn may have zero length, such as 3 to 3, but its end must be above zero.
        if (t.gap) {
            if (t.speakerId != -1 || !name->get_ref<const std::string &>().empty() || t.start != 0.0 || t.end != 0.0)
                return std::nullopt;
        } else if (!std::isfinite(t.start) || !std::isfinite(t.end) || t.start < 0 || !(t.end > 0) || t.end < t.start) {
            return std::nullopt;
        }
        out.push_back(t);
    }
    return out;
}

}  // namespace

bool isLabelPreservingEdit(const Json &before, const Json &after) {
    const auto a = decodeStrict(before);
    const auto b = decodeStrict(after);
    if (!a || !b) return false;
    // p is the first earlier turn not yet used. With earlier turns A 0-2, A 2-5, B 5-6, an edited
    // A 0-5 matches the first two and sets p to 2, and B 5-6 then matches the third. Earlier turns
    // may be skipped, so deleting a turn still gives true.
    size_t p = 0;
    for (const StrictTurn &t : *b) {
        bool matched = false;
        for (size_t s = p; s < a->size() && !matched; ++s) {
            const auto same = [&t](const StrictTurn &x) { return x.speakerId == t.speakerId && x.gap == t.gap; };
            // Times are compared exactly, without tolerance, so even a rounding difference makes
            // the match fail.
            if (!same((*a)[s]) || (*a)[s].start != t.start) continue;
            for (size_t e = s; e < a->size() && same((*a)[e]); ++e) {
                if ((*a)[e].end == t.end) {
                    p = e + 1;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) return false;
    }
    return true;
}
