// The image reader of text recognition: the input is an image file handed to "com.rozi.ocr".
// It gives lines or one of the known error codes, never anything else.
#include "ocr_recognizer.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("image"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const OcrOutcome outcome = recognizeImageFile(path);
    static const QStringList known = {QString(), QStringLiteral("unsupported_format"), QStringLiteral("decode_failed"),
                                      QStringLiteral("ocr_unavailable"), QStringLiteral("ocr_failed")};
    if (!known.contains(outcome.error)) __builtin_trap();
    if (!outcome.error.isEmpty() && !outcome.lines.isEmpty()) __builtin_trap();
    return 0;
}
