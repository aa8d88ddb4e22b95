#include "session_wav_writer.h"

#include "runtime/logger.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {
void putU32(QByteArray &b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }
void putU16(QByteArray &b, int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); }
// A size past 32 bits is written as all ones, never wrapped: readers then take the samples to the
// end of the file, where a wrapped size would cut hours off the recording.
quint32 sizeField(quint64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : quint32(v); }
}  // namespace

SessionWavWriter::~SessionWavWriter() = default;

QByteArray SessionWavWriter::header(quint64 dataBytes) {
    QByteArray h(kHeaderBytes, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    putU32(h, 4, sizeField(dataBytes + 36));
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putU32(h, 16, 16);
    putU16(h, 20, 1);
    putU16(h, 22, 1);
    putU32(h, 24, 16000);
    putU32(h, 28, 32000);
    putU16(h, 32, 2);
    putU16(h, 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    putU32(h, 40, sizeField(dataBytes));
    return h;
}

void SessionWavWriter::create(const QString &path, const std::function<void()> &onFileCreated) {
    const QByteArray native = QFile::encodeName(path);
    // Exclusive creation: never follows or reuses something already at the path.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Cannot create WAV file: " + path.toStdString());
    ::close(fd);
    if (onFileCreated) onFileCreated();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadWrite)) throw std::runtime_error("Cannot open WAV file: " + path.toStdString());
    if (file->write(header(0)) != kHeaderBytes || !file->flush()) throw std::runtime_error("Cannot write WAV header: " + path.toStdString());
    file_ = std::move(file);
    path_ = path;
    dataBytes_ = 0;
    ++generation_;
    logger().i(QStringLiteral("Initialized WAV file at: %1").arg(path));
}

void SessionWavWriter::reopenForAppend(const QString &path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadWrite)) throw std::runtime_error("Cannot reopen WAV file: " + path.toStdString());
    const qint64 data = std::max<qint64>(0, file->size() - kHeaderBytes);
    file_ = std::move(file);
    path_ = path;
    dataBytes_ = data - data % 2;
    ++generation_;
}

bool SessionWavWriter::writeAt(QFile &file, qint64 offset, const QByteArray &bytes) {
    // Positioned writes straight to the descriptor: no seek, and nothing held back in QFile's
    // buffer, so the header after each batch costs one system call.
    const int fd = file.handle();
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(left), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeError_ = n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("nothing was written");
            return false;
        }
        data += n;
        offset += n;
        left -= n;
    }
    return true;
}

bool SessionWavWriter::writePending(WhisperTimingLedger *ledger) {
    const qint64 n = pending_.size() - pending_.size() % 2;
    if (n == 0) {
        logger().w(QStringLiteral("No valid complete samples to write"));
        return true;
    }
    const qint64 newSize = dataBytes_ + n;
    writeError_.clear();
    const bool ok = writeAt(*file_, kHeaderBytes + dataBytes_, QByteArray::fromRawData(pending_.constData(), n)) &&
                    writeAt(*file_, 0, header(static_cast<quint64>(newSize)));
    if (!ok) {
        if (ledger) ledger->invalidate(QStringLiteral("wav_write_failed"));
        logger().e(QStringLiteral("Error writing audio data to file"), LogError(writeError_.isEmpty() ? file_->errorString() : writeError_));
        return false;
    }
    dataBytes_ = newSize;
    pending_.remove(0, n);
    return true;
}

void SessionWavWriter::write(const QByteArray &bytes, bool force, WhisperTimingLedger *ledger) {
    if (!file_) return;
    if (bytes.size() % 2 != 0) {
        logger().w(QStringLiteral("Received odd number of bytes (%1), truncating").arg(bytes.size()));
        pending_.append(bytes.constData(), bytes.size() - 1);
    } else {
        pending_.append(bytes);
    }
    if (force || pending_.size() >= kWriteThresholdBytes) writePending(ledger);
}

bool SessionWavWriter::drain(WhisperTimingLedger *ledger) {
    if (!file_ || pending_.isEmpty()) return true;
    return writePending(ledger);
}

std::optional<QString> SessionWavWriter::finalize() {
    if (!file_ || path_.isEmpty()) {
        logger().e(QStringLiteral("Cannot finalize WAV: _wavFile or _currentFilePath is null."));
        return std::nullopt;
    }
    const QString path = path_;
    try {
        drain(nullptr);
        if (pending_.size() > 1) throw std::runtime_error("Cannot finalize WAV with unwritten PCM.");
        pending_.clear();
        if (!writeAt(*file_, 0, header(static_cast<quint64>(dataBytes_))) || !file_->flush()) {
            throw std::runtime_error("Cannot write the final WAV header" +
                                     (writeError_.isEmpty() ? std::string() : ": " + writeError_.toStdString()));
        }
        file_->close();
        file_.reset();
        logger().i(QStringLiteral("Updated final WAV header, size: %1 for path: %2").arg(dataBytes_).arg(path));
        const QFileInfo info(path);
        if (!info.exists()) {
            logger().e(QStringLiteral("Finalized WAV file not found at path: %1!").arg(path));
            throw std::runtime_error(QStringLiteral("WAV file not found: %1").arg(path).toStdString());
        }
        if (info.size() < kHeaderBytes) {
            logger().e(QStringLiteral("Finalized WAV file is too small: %1 bytes at path: %2").arg(info.size()).arg(path));
            throw std::runtime_error(QStringLiteral("WAV file too small: %1").arg(info.size()).toStdString());
        }
        logger().i(QStringLiteral("WAV file finalized successfully at: %1, Size: %2 bytes").arg(path).arg(info.size()));
        return path;
    } catch (const std::exception &e) {
        if (file_) {
            file_->close();
            file_.reset();
        }
        logger().e(QStringLiteral("Error finalizing WAV file only at path: %1").arg(path), LogError(e));
        return std::nullopt;
    }
}

void SessionWavWriter::truncateAndClose() {
    if (!file_) return;
    drain(nullptr);
    file_->resize(kHeaderBytes + dataBytes_);
    writeAt(*file_, 0, header(static_cast<quint64>(dataBytes_)));
    file_->flush();
    file_->close();
    file_.reset();
}

void SessionWavWriter::close() {
    if (!file_) return;
    file_->close();
    file_.reset();
}
