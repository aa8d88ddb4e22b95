// The single-instance hand-over message: the bytes a later launch (or anyone able to reach the
// socket) sends, read as the listening instance reads them, whole and cut short. A complete
// message holds what its own bytes can hold, and its arguments travel again unchanged.
#include "single_instance.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(SingleInstance::kMaxMessageBytes)) return 0;  // the listener refuses these unread
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const HandOverMessage message = SingleInstance::decodeHandOver(bytes);
    (void)SingleInstance::decodeHandOver(bytes.left(bytes.size() / 2));
    if (message.status != HandOverMessage::Status::Complete) return 0;
    if (message.length > bytes.size() || message.arguments.size() > bytes.size() / 4) __builtin_trap();
    const HandOverMessage again = SingleInstance::decodeHandOver(SingleInstance::encodeHandOver(message.arguments));
    if (again.status != HandOverMessage::Status::Complete || again.arguments != message.arguments) __builtin_trap();
    return 0;
}
