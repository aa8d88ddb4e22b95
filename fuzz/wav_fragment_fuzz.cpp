// A WAV file as the fragment merger, the import reader and the compression's length check see
// it: the input is the file's bytes. Reading never throws, warns exactly once when it refuses, and
// an accepted file is 16-bit PCM whose data lies inside the file.
#include "support/quiet_qt.h"

#include "core/audio/wav_fragment_merger.h"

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
    // The samples' duration by the real size: never negative, never longer than the bytes allow.
    if (const auto us = wavSamplesDurationUs(buffer, bytes.size())) {
        if (*us < 0 || *us > qint64(bytes.size()) * 1'000'000) std::abort();
    }
    return 0;
}
