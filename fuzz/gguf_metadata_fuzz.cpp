// The GGUF metadata reader over the first MiB of a model file a user picked: any bytes end in
// metadata or nothing, never in a crash, a hang or an unbounded allocation; the same of the
// vector length the embedding service reads.
#include "core/downloads/gguf_metadata_reader.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray prefix(reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(size, 1 << 20)));
    if (const auto metadata = parseGgufMetadata(prefix)) {
        if (metadata->sizeLabel && metadata->sizeLabel->size() > 64) __builtin_trap();
    }
    if (const auto length = parseGgufEmbeddingLength(prefix); length && *length < 0) __builtin_trap();
    return 0;
}
