// The single-instance hand-over message: the bytes a later launch (or anyone able to reach the
// socket) sends, read as the listening instance reads them, whole and cut short. A complete
// message holds what its own bytes can hold, and its arguments travel again unchanged.
#include "single_instance.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(SingleInstance::kMaxMessageBytes)) return 0;  // the listener refuses these unread
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList arguments;
    const auto status = SingleInstance::decode(bytes, arguments);
    QStringList half;
    (void)SingleInstance::decode(bytes.left(bytes.size() / 2), half);
    if (status != SingleInstance::DecodeStatus::Complete) return 0;
    if (arguments.size() > bytes.size() / 4) __builtin_trap();
    const auto encoded = SingleInstance::encode(arguments);
    if (!encoded) __builtin_trap();  // what fitted in coming fits going again
    QStringList again;
    if (SingleInstance::decode(*encoded, again) != SingleInstance::DecodeStatus::Complete || again != arguments)
        __builtin_trap();
    return 0;
}
