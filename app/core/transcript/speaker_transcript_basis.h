#pragma once

// The fingerprint that ties a speaker inference to the transcript it was made from.
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// SHA-256 (64 lowercase hex digits) of a transcript and its structured turns (text or a decoded
// list of objects), which ties a speaker inference to the transcript it was made from. None when
// the turns are not a list of objects or hold a number that is not finite.
std::optional<QString> speakerTranscriptBasis(const QString &transcript, const nlohmann::ordered_json &segments);
