// The on-device voice's chunk files: any bytes are refused or give at least one 16-bit sample.
#include "features/read_aloud/speech_worker_protocol.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const std::vector<int16_t> samples = speech_worker::readChunkWav(bytes);
        if (samples.empty() || qint64(samples.size()) * 2 > speech_worker::kMaxChunkFileBytes) __builtin_trap();
    } catch (const std::runtime_error &) {
    }
    return 0;
}
