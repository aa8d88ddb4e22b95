#pragma once

// The capture plug-in's source activity log ("KSAL": one 11-byte record per 10 ms block of mixed
// audio: microphone level, system-audio level, flags, the block's FNV-1a fingerprint) and its
// alignment with the session recording. The two streams are matched only by the fingerprints of
// the audio itself, so blocks lost, repeated or moved between capture and recording stay unmatched.
// Pure, except the WAV reading and the background run at the end.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class SourceActivityLog {
public:
    static constexpr qint64 kHeaderBytes = 32;
    static constexpr qint64 kRecordBytes = 11;
    static constexpr qint64 kMaxRecords = 2'880'000;  // eight hours of 10 ms blocks
    static constexpr qint64 kMaxBytes = kHeaderBytes + kRecordBytes * kMaxRecords;
    static constexpr int kSamplesPerBlock = 160;
    static constexpr int kBlockBytes = 320;

    static constexpr quint8 kFlagSilentBlock = 0x10;
    static constexpr quint8 kFlagDiscontinuity = 0x20;

    // The log when every rule holds (length, magic, header values, flags of every record); the
    // bytes are shared, not copied. Pure.
    static std::optional<SourceActivityLog> parse(QByteArray bytes);

    qint64 recordCount() const { return (bytes_.size() - kHeaderBytes) / kRecordBytes; }
    quint8 micLevelAt(qint64 i) const { return byteAt(i, 0); }
    quint8 systemLevelAt(qint64 i) const { return byteAt(i, 1); }
    quint8 flagsAt(qint64 i) const { return byteAt(i, 2); }
    quint64 fingerprintAt(qint64 i) const;
    const QByteArray &bytes() const { return bytes_; }

private:
    explicit SourceActivityLog(QByteArray bytes) : bytes_(std::move(bytes)) {}
    quint8 byteAt(qint64 i, int offset) const { return quint8(bytes_.constData()[kHeaderBytes + kRecordBytes * i + offset]); }
    QByteArray bytes_;
};

// 64-bit FNV-1a over `size` bytes (one block: 160 little-endian 16-bit samples).
quint64 sourceActivityFingerprint(const char *data, std::size_t size);

struct SourceActivityAlignment {
    SourceActivityLog log;
    std::vector<qint32> logIndexForBlock;  // the record of each 10 ms block, -1 when none
    qint64 anchors = 0;
    qint64 matched = 0;

    // At least 8 kept anchors, a recording of at least one block and 80 % of its blocks matched.
    bool available() const {
        return anchors >= 8 && !logIndexForBlock.empty() && double(matched) / double(logIndexForBlock.size()) >= 0.8;
    }
};

// Aligns the log with one fingerprint per 10 ms block of the recording, in order. Pure.
SourceActivityAlignment alignSourceActivity(const SourceActivityLog &log, const std::vector<quint64> &blockFingerprints);

// Parses the log and fingerprints the recording at `wavPath` (16 kHz mono 16-bit PCM, a whole
// number of blocks, at most eight hours): none when either is refused or the file is short.
// Throws on a file error; the file is closed on every path. Blocks the calling thread.
std::optional<SourceActivityAlignment> alignSourceActivityWav(const QByteArray &logBytes, const QString &wavPath);

// The same on a short-lived worker thread, with the outcome logged ("[SourceEvidence] anchors=…");
// none (with a warning) when the worker fails. Never fails.
QCoro::Task<std::optional<SourceActivityAlignment>> alignAppUserSourceEvidence(QByteArray logBytes, QString wavPath);
