// The capture plug-in's channel value codec: one message of the method channel decoded as the
// plug-in decodes a call. Whatever decodes encodes again, and that encoding is stable: decoding
// and encoding it once more gives the same bytes.
#include "channel_value.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto value = zuv::StandardCodec::decode(data, size);
    if (!value) return 0;
    (void)value->get("method");
    const std::vector<uint8_t> once = zuv::StandardCodec::encode(*value);
    const auto back = zuv::StandardCodec::decode(once.data(), once.size());
    if (!back) __builtin_trap();
    if (zuv::StandardCodec::encode(*back) != once) __builtin_trap();
    return 0;
}
