// The reader of the stored self-test outcome: any bytes in the cache file end in a record or
// nothing; an accepted record writes out and reads back the same.
#include "features/local_ai/local_ai_device_test.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto record = LocalAiDeviceTestRecord::tryParse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!record) return 0;
    const auto again = LocalAiDeviceTestRecord::tryParse(QByteArray::fromStdString(record->toJson()));
    if (!again || again->status != record->status || again->promptTokens != record->promptTokens) __builtin_trap();
    return 0;
}
