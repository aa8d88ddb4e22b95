/*
 * Walks the chunks of RIFF/WAVE files and uses what it finds to join PCM16 fragments, measure
 * playing time and load import audio. readWavInfo locates the format and the sample range without
 * loading the samples. The merge copies those ranges behind one new header into a temporary file,
 * which takes the output's place only once it is fully written. The duration has a walk of its
 * own, because it goes by the file's length and not by the declared data size. Unusable fragments
 * are reported through the callback and left out, while failures during writing are thrown.
 */
#include "wav_fragment_merger.h"

#include "runtime/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace {

// Samples are copied in pieces of this many bytes, so memory use does not grow with the fragment.
constexpr qint64 kCopyPiece = 65'536;
// The RIFF size field holds the data size plus 36 in 32 bits. The merge refuses totals from this
// value on, so the largest accepted one, 4,294,967,259, gives 4,294,967,295, which still fits.
constexpr quint64 kRiffDataLimit = 4'294'967'260ULL;  // 2^32 − 36
constexpr quint32 kSizeToEnd = 0xFFFFFFFFu;

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

void warn(const WavWarn &onWarn, const QString &path, const QString &reason) {
    if (onWarn) onWarn(QStringLiteral("Skipping WAV fragment ") + quoted(path) + QStringLiteral(": ") + reason);
}

// A short read counts as a failure, just like a read error (-1).
bool readExactly(QIODevice &device, char *into, qint64 n) { return device.read(into, n) == n; }

// Builds 12 bytes of RIFF header, a 24-byte fmt chunk and the 8-byte head of the data chunk. The
// RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: for 32,000 bytes of samples it is
// 32,036. The caller must keep dataSize + 36 within 32 bits.
QByteArray header(const WavFormat &f, quint32 dataSize) {
    QByteArray h(44, '\0');
    char *p = h.data();
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(dataSize + 36, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(f.formatCode, p + 20);
    qToLittleEndian<quint16>(f.channels, p + 22);
    qToLittleEndian<quint32>(f.sampleRate, p + 24);
    qToLittleEndian<quint32>(f.byteRate, p + 28);
    qToLittleEndian<quint16>(f.blockAlign, p + 32);
    qToLittleEndian<quint16>(f.bitsPerSample, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, p + 40);
    return h;
}

qint64 micros() { return Clock::instance().now().toMSecsSinceEpoch() * 1000; }

// Reads 16 bytes from `b`, so callers first refuse a fmt chunk shorter than that.
WavFormat formatOf(const char *b) {
    return WavFormat{qFromLittleEndian<quint16>(b), qFromLittleEndian<quint16>(b + 2), qFromLittleEndian<quint32>(b + 4),
                     qFromLittleEndian<quint32>(b + 8), qFromLittleEndian<quint16>(b + 12), qFromLittleEndian<quint16>(b + 14)};
}

}  // namespace

// Walks to the end of the file even after both chunks are found. A later fmt or data chunk
// therefore replaces an earlier one, and a chunk that overruns the file refuses it even when it
// lies behind the samples.
std::optional<WavInfo> readWavInfo(QIODevice &device, qint64 length, const QString &path, const WavWarn &onWarn) {
    try {
        if (length < 12) {
            warn(onWarn, path, QStringLiteral("corrupt WAV header."));
            return std::nullopt;
        }
        char riff[12];
        if (!device.seek(0) || !readExactly(device, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
            warn(onWarn, path, QStringLiteral("corrupt RIFF/WAVE header."));
            return std::nullopt;
        }
        std::optional<WavFormat> format;
        std::optional<std::pair<qint64, qint64>> data;
        qint64 position = 12;
        // A chunk head takes 8 bytes; a shorter tail is ignored.
        while (length - position >= 8) {
            char chunk[8];
            // A failed read only ends the walk; the checks after the loop decide whether enough
            // was found.
            if (!device.seek(position) || !readExactly(device, chunk, 8)) break;
            const QString id = QString::fromLatin1(chunk, 4);
            const qint64 body = position + 8;
            const quint32 declared = qFromLittleEndian<quint32>(chunk + 4);
            // A data size that does not fit 32 bits is written as all ones: in a file that holds
            // more than that, the samples run to its end (in a shorter one it is a corrupt chunk).
            const bool toEnd = declared == kSizeToEnd && std::memcmp(chunk, "data", 4) == 0 && length - body > qint64(kSizeToEnd);
            const qint64 size = toEnd ? length - body : qint64(declared);
            // In a file of 1,000 bytes with its data body at 44, a declared size of 956 just fits
            // and 957 is refused.
            if (body + size > length) {
                warn(onWarn, path, QStringLiteral("corrupt chunk ") + quoted(id) + QLatin1Char('.'));
                return std::nullopt;
            }
            if (id == QStringLiteral("fmt ")) {
                // The lower bound is what formatOf reads, the upper one limits the buffer
                // allocated from a size the file declares. Bytes after the first 16 are read but
                // not used.
                if (size < 16 || size > 4096) {
                    warn(onWarn, path, QStringLiteral("unsupported fmt chunk."));
                    return std::nullopt;
                }
                QByteArray bytes(int(size), '\0');
                // The device already stands at the body, since the chunk head was read just
                // before. The exception is caught below and becomes a warning.
                if (!readExactly(device, bytes.data(), size)) throw std::runtime_error("short read");
                format = formatOf(bytes.constData());
            } else if (id == QStringLiteral("data")) {
                data = std::make_pair(body, size);
            }
            // Chunks start at even distances, so an odd size is followed by one padding byte: a
            // body at 20 with size 5 puts the next chunk at 26.
            position = body + size + (size % 2);
        }
        if (!format || !data) {
            warn(onWarn, path, QStringLiteral("missing fmt or data chunk."));
            return std::nullopt;
        }
        // Format code 1 is plain integer PCM; a file using the extensible code is refused even if
        // its samples are 16-bit PCM.
        if (format->formatCode != 1 || format->bitsPerSample != 16) {
            warn(onWarn, path, QStringLiteral("only PCM16 WAV is supported."));
            return std::nullopt;
        }
        return WavInfo{path, *format, data->first, data->second};
    } catch (const std::exception &e) {
        warn(onWarn, path, QStringLiteral("corrupt WAV (") + QString::fromUtf8(e.what()) + QStringLiteral(")."));
        return std::nullopt;
    }
}

std::optional<WavInfo> readWavInfo(const QString &path, const WavWarn &onWarn) {
    if (!QFileInfo::exists(path)) {
        warn(onWarn, path, QStringLiteral("file is missing."));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(onWarn, path, file.errorString() + QLatin1Char('.'));
        return std::nullopt;
    }
    return readWavInfo(file, file.size(), path, onWarn);
}

namespace {

// Copies just the sample range, so neither the fragment's header nor chunks behind its samples end
// up between the joined samples.
void appendDataChunk(const WavInfo &info, QFile &output) {
    QFile in(info.path);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(info.dataOffset))
        throw std::runtime_error(("Unexpected EOF while reading WAV data: " + info.path).toStdString());
    qint64 left = info.dataSize;
    QByteArray piece;
    while (left > 0) {
        piece = in.read(std::min(left, kCopyPiece));
        // An empty piece means end of file or a read error. Without this check `left` would stop
        // shrinking and the loop would not end.
        if (piece.isEmpty()) throw std::runtime_error(("Unexpected EOF while reading WAV data: " + info.path).toStdString());
        if (output.write(piece) != piece.size()) throw std::runtime_error(("Cannot write " + output.fileName()).toStdString());
        left -= piece.size();
    }
}

void replaceOutputWithTemp(const QString &outputPath, const QString &tempPath) {
    // rename(2) replaces an existing file atomically.
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(outputPath).constData()) == 0) return;
    // QFile::rename does not overwrite, so the fallback first moves the old output aside. The
    // backup is deleted only after the new file is in place.
    const QString backup = outputPath + QStringLiteral(".merge-backup-") + QString::number(micros());
    const bool backedUp = QFileInfo::exists(outputPath) && QFile::rename(outputPath, backup);
    if (QFile::rename(tempPath, outputPath)) {
        if (backedUp) QFile::remove(backup);
        return;
    }
    // Puts the old output back, but only while nothing else stands at its path.
    if (backedUp && !QFileInfo::exists(outputPath)) QFile::rename(backup, outputPath);
    throw std::runtime_error(("Cannot replace " + outputPath).toStdString());
}

}  // namespace

WavFragmentMergeResult mergePcm16WavFragments(const QStringList &inputPaths, const QString &outputPath, const WavWarn &onWarn) {
    // The result is empty here, so even a single valid input is not listed in mergedPaths.
    if (inputPaths.size() < 2) return {};
    const bool outputIsInput = inputPaths.contains(outputPath);
    std::vector<WavInfo> accepted;
    WavFragmentMergeResult result;
    for (const QString &path : inputPaths) {
        auto info = readWavInfo(path, onWarn);
        if (!info) continue;
        // The first readable fragment sets the format. Of inputs at 16, 48 and 16 kHz, the first
        // and third are joined and the second is left out.
        if (!accepted.empty() && !(info->format == accepted.front().format)) {
            warn(onWarn, path, QStringLiteral("format mismatch with first valid fragment."));
            continue;
        }
        accepted.push_back(*info);
        result.mergedPaths << path;
    }
    // The output's own samples would be lost if the merge replaced it without having read them, so
    // a refused output stops the merge.
    if (outputIsInput && !result.mergedPaths.contains(outputPath)) {
        if (onWarn) onWarn(QStringLiteral("Skipping WAV fragment merge for ") + quoted(outputPath) + QStringLiteral(": output WAV could not be merged."));
        return result;
    }
    // mergedPaths can hold a path although nothing was written; `merged` alone tells whether the
    // output was replaced.
    if (accepted.size() < 2) return result;
    quint64 total = 0;
    for (const WavInfo &i : accepted) total += quint64(i.dataSize);
    if (total >= kRiffDataLimit) {
        if (onWarn) onWarn(QStringLiteral("Skipping WAV fragment merge for ") + quoted(outputPath) + QStringLiteral(": merged WAV exceeds RIFF size limits."));
        return result;
    }
    // The temporary file sits beside the output, so the final rename stays within one directory.
    const QString tempPath = outputPath + QStringLiteral(".merge-") + QString::number(micros()) + QStringLiteral(".tmp");
    QFile temp(tempPath);
    try {
        // NewOnly makes the open fail when the name is already taken.
        if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw std::runtime_error(("Cannot create " + tempPath).toStdString());
        const QByteArray h = header(accepted.front().format, quint32(total));
        if (temp.write(h) != h.size()) throw std::runtime_error(("Cannot write " + tempPath).toStdString());
        // The output is still untouched here, which lets it be one of the fragments being read.
        for (const WavInfo &i : accepted) appendDataChunk(i, temp);
        // Flushing before the close brings out a failed write of buffered bytes while the output
        // can still be kept.
        if (!temp.flush()) throw std::runtime_error(("Cannot write " + tempPath).toStdString());
        temp.close();
        replaceOutputWithTemp(outputPath, tempPath);
    } catch (...) {
        if (temp.isOpen()) temp.close();
        QFile::remove(tempPath);
        throw;
    }
    result.merged = true;
    return result;
}

std::optional<qint64> wavSamplesDurationUs(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return wavSamplesDurationUs(file, file.size());
}

std::optional<qint64> wavSamplesDurationUs(QIODevice &file, qint64 length) {
    char riff[12];
    if (!file.seek(0) || !readExactly(file, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return std::nullopt;
    std::optional<WavFormat> format;
    // Only the chunks before the samples are walked: past a wrapped data size lie samples, not chunks.
    for (qint64 position = 12; length - position >= 8;) {
        char chunk[8];
        if (!file.seek(position) || !readExactly(file, chunk, 8)) return std::nullopt;
        const qint64 size = qFromLittleEndian<quint32>(chunk + 4);
        const qint64 body = position + 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            // The samples' length means nothing without a format, so fmt has to come first; a byte
            // rate of zero would divide by zero.
            if (!format || format->byteRate == 0) return std::nullopt;
            // With 32,000 bytes per second, 64,000 bytes after the chunk head give 2,000,000
            // microseconds.
            return (length - body) * 1'000'000 / format->byteRate;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > 4096 || body + size > length) return std::nullopt;
            QByteArray bytes(int(size), '\0');
            if (!readExactly(file, bytes.data(), size)) return std::nullopt;
            format = formatOf(bytes.constData());
        }
        position = body + size + (size % 2);
    }
    return std::nullopt;
}

// The empty callback keeps refusals silent. readWavInfo has already ensured PCM16, so what is left
// is one channel at 16,000 frames of 2 bytes, or 32,000 bytes per second.
std::optional<WhisperImportWavInfo> readWhisperImportWavInfo(const QString &path) {
    const auto info = readWavInfo(path, {});
    if (!info) return std::nullopt;
    const WavFormat &f = info->format;
    if (f.channels != 1 || f.sampleRate != 16000 || f.blockAlign != 2 || f.byteRate != 32000) return std::nullopt;
    // A frame is two bytes, so an empty or odd-sized data chunk is refused; 64,000 bytes are
    // 32,000 frames.
    if (info->dataSize <= 0 || info->dataSize % 2 != 0) return std::nullopt;
    return WhisperImportWavInfo{info->dataOffset, info->dataSize / 2};
}

QByteArray readWhisperImportPcm(const QString &path) {
    const auto info = readWhisperImportWavInfo(path);
    if (!info) throw WavFormatError("Invalid import PCM WAV");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw WavFormatError("Invalid import PCM WAV");
    const QByteArray all = file.readAll();
    const qint64 end = info->dataOffset + 2 * info->frameCount;
    // The file is opened a second time and may have shrunk since its header was read; mid() would
    // then quietly return fewer samples.
    if (all.size() < end) throw WavFormatError("Truncated import PCM WAV");
    return all.mid(int(info->dataOffset), int(2 * info->frameCount));
}
