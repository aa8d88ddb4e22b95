// The voice detection entries of the stored Whisper configuration: any text ends in a usable
// setting (on or off, a threshold of 0.4–0.8), never in a crash.
#include "features/speech/models/speech_options.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(size, 1 << 16)));
    const speech_options::WhisperVadSetting setting = speech_options::parseWhisperVadConfig(text);
    if (!(setting.threshold >= 0.4 && setting.threshold <= 0.8)) __builtin_trap();
    if (setting.error && (!setting.enabled || setting.threshold != 0.4)) __builtin_trap();
    return 0;
}
