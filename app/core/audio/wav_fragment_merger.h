#pragma once

// RIFF/WAVE files on disk: reading a file's chunk structure (16-bit integer PCM only), joining the
// PCM of several fragments of one recording into one WAV that replaces the output only when
// complete, and the samples of a 16 kHz mono 16-bit import WAV.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

struct WavFormat {
    quint16 formatCode = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    bool operator==(const WavFormat &) const = default;
};

struct WavInfo {
    QString path;
    WavFormat format;
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
};

struct WavFragmentMergeResult {
    bool merged = false;
    QStringList mergedPaths;
};

struct WhisperImportWavInfo {
    qint64 dataOffset = 0;
    qint64 frameCount = 0;
};

// A file that is not the import WAV it should be ("Invalid import PCM WAV", "Truncated import PCM WAV").
class WavFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using WavWarn = std::function<void(const QString &)>;

// The structure of the WAV in `device` (`length` bytes), or nothing with one warning "Skipping WAV
// fragment "<path>": <reason>". Never throws.
std::optional<WavInfo> readWavInfo(QIODevice &device, qint64 length, const QString &path, const WavWarn &onWarn);
std::optional<WavInfo> readWavInfo(const QString &path, const WavWarn &onWarn);

// Joins the fragments' PCM in the given order into `outputPath` (which may be one of them). Refused
// fragments are warned about and left out; fewer than two inputs change nothing. Errors of the
// writing phase are thrown after the temporary file is removed and the output restored.
WavFragmentMergeResult mergePcm16WavFragments(const QStringList &inputPaths, const QString &outputPath, const WavWarn &onWarn = {});

// How long the samples of a WAV play, by the file's real size: from the start of its data chunk to
// the end of the file, whatever the size fields say (an old writer wrapped them past 4 GiB).
// nullopt when the file is not a WAV with a format before its samples.
std::optional<qint64> wavSamplesDurationUs(const QString &path);
std::optional<qint64> wavSamplesDurationUs(QIODevice &device, qint64 length);

std::optional<WhisperImportWavInfo> readWhisperImportWavInfo(const QString &path);
QByteArray readWhisperImportPcm(const QString &path);
