// What the OCR worker process writes on its standard output, read by the host's channel: the
// recognised lines, or the error the worker named. Any bytes give a list of texts or a
// PlatformException; nothing else may escape.
#include "ocr_channel.h"

#include "runtime/method_channel.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024 * 1024) return 0;
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        for (const QVariant &line : OcrChannel::linesOfReply(reply))
            if (line.typeId() != QMetaType::QString) __builtin_trap();
    } catch (const PlatformException &) {
    }
    return 0;
}
