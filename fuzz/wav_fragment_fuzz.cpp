// A WAV file as the fragment merger and the import reader see it: the input is the file's bytes.
// Reading never throws, warns exactly once when it refuses, and an accepted file is 16-bit PCM
// whose data lies inside the file.
#include "support/quiet_qt.h"

#include "features/capture/wav_fragment_merger.h"

#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    int warnings = 0;
    const auto info = readWavInfo(buffer, bytes.size(), QStringLiteral("fuzz.wav"), [&](const QString &) { ++warnings; });
    if (info) {
        if (warnings != 0) std::abort();
        if (info->format.formatCode != 1 || info->format.bitsPerSample != 16) std::abort();
        if (info->dataOffset < 20 || info->dataSize < 0 || info->dataOffset + info->dataSize > bytes.size()) std::abort();
    } else if (warnings != 1) {
        std::abort();
    }
    return 0;
}
