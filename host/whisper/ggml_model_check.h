#pragma once

// A structural check of a ggml Whisper model file before whisper.cpp loads it: whisper.cpp reads
// past the end of a truncated file and keeps going, so a damaged file must be refused here.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace rozi::whisper_host {

// The reason the stream (of `size` bytes) is not a complete ggml Whisper model, or none when its
// header, vocabulary and every tensor record are consistent and end exactly at the end.
std::optional<std::string> checkWhisperModel(std::istream &in, uint64_t size);
std::optional<std::string> checkWhisperModelFile(const std::string &path);

}  // namespace rozi::whisper_host
