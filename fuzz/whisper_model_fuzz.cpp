// A Whisper model file as the host checks it before whisper.cpp may load it: any bytes, whole and
// cut short. The check never reads past the end, and a file it accepts is refused once its last
// byte is gone.
#include "ggml_model_check.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::istringstream whole(bytes);
    const bool accepted = !rozi::whisper_host::checkWhisperModel(whole, bytes.size()).has_value();
    if (!accepted || size == 0) return 0;
    // An accepted file ends with tensor data: without its last byte that tensor is short.
    std::istringstream cut(bytes.substr(0, size - 1));
    if (!rozi::whisper_host::checkWhisperModel(cut, size - 1).has_value()) __builtin_trap();
    return 0;
}
