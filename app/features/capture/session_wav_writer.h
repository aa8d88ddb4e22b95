#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class WhisperTimingLedger;

// The session recording: a 16 kHz mono 16-bit PCM WAV whose 44-byte header is rewritten after every
// write, so the file on disk is always a complete WAV up to its last write. Bytes are queued and
// written in batches of at least 2 s (or when forced); a failed write keeps its bytes for the next
// one at the same position. Main thread only.
class SessionWavWriter {
public:
    static constexpr qint64 kHeaderBytes = 44;
    static constexpr qint64 kWriteThresholdBytes = 64'000;

    virtual ~SessionWavWriter();

    // The canonical header for `dataBytes` sample bytes; a size that does not fit 32 bits is
    // written as 0xFFFFFFFF (the samples run to the end of the file).
    static QByteArray header(quint64 dataBytes);

    // Creates `path` exclusively (an existing file is an error), runs `onFileCreated`, opens it and
    // writes the empty header. Throws std::runtime_error on failure.
    void create(const QString &path, const std::function<void()> &onFileCreated = {});
    // Reopens an existing WAV for appending after its last whole sample; the data size is the
    // file's length minus the header. Throws std::runtime_error on failure.
    void reopenForAppend(const QString &path);

    bool isOpen() const { return file_ != nullptr; }
    // Changes whenever a different file is opened; lets async callers notice a replaced file.
    quint64 fileGeneration() const { return generation_; }
    const QString &path() const { return path_; }
    qint64 dataBytes() const { return dataBytes_; }
    qint64 pendingBytes() const { return pending_.size(); }

    // Queues `bytes` (an odd count loses its last byte) and writes when 64,000 bytes are pending or
    // `force` is set. Nothing is kept while no file is open. A failed write invalidates `ledger`.
    void write(const QByteArray &bytes, bool force, WhisperTimingLedger *ledger);
    // Writes everything pending; false when a write failed.
    bool drain(WhisperTimingLedger *ledger);
    // Drains, patches the header, closes and checks the file. Answers the path, or nullopt with
    // the reason logged.
    std::optional<QString> finalize();
    // Drains, cuts the file to the counted data (bytes past it from an interrupted write go), writes a
    // fresh header and closes it.
    void truncateAndClose();
    // Closes without writing what is pending (an aborted capture).
    void close();
    void clearPending() { pending_.clear(); }

protected:
    // One positioned write (tests override it to inject failures).
    virtual bool writeAt(QFile &file, qint64 offset, const QByteArray &bytes);

private:
    bool writePending(WhisperTimingLedger *ledger);

    std::unique_ptr<QFile> file_;
    QString writeError_;  // why the last positioned write failed
    QString path_;
    qint64 dataBytes_ = 0;
    QByteArray pending_;
    quint64 generation_ = 0;
};
