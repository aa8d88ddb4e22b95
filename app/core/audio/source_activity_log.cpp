/*
 * Matches the blocks of a recording to the records of a capture log by comparing audio
 * fingerprints. The path runs from a worker thread through alignSourceActivityWav, which parses
 * the log and hashes the WAV block by block, to alignSourceActivity, which does the matching.
 * Matching first finds anchors, fingerprints that occur once on each side, then discards those out
 * of order, and finally fills the stretches between neighbouring anchors. A block without a
 * trustworthy partner keeps the index -1.
 */
#include "core/audio/source_activity_log.h"

#include "core/audio/wav_fragment_merger.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// The standard 64-bit FNV parameters. The log's fingerprints are compared with hashes made from
// these, so changing either would leave nothing matching.
constexpr quint64 kFnvOffset = 14695981039346656037ull;
constexpr quint64 kFnvPrime = 1099511628211ull;
constexpr qint64 kPieceBytes = 327'680;  // 1,024 blocks

// Reads little-endian values byte by byte, which works at odd offsets and on any host. The quint8
// casts stop a negative char from spreading its sign bit: 0x80 0x3E gives 0x3E80, or 16000.
quint16 u16(const char *p) { return quint16(quint8(p[0]) | (quint16(quint8(p[1])) << 8)); }
quint32 u32(const char *p) { return quint32(u16(p)) | (quint32(u16(p + 2)) << 16); }
quint64 u64(const char *p) { return quint64(u32(p)) | (quint64(u32(p + 4)) << 32); }

// Fingerprint → its only position, or -1 when it occurs more than once. Open addressing over one
// flat table: two of these per alignment, up to 2,880,000 entries each.
class Positions {
public:
    explicit Positions(std::size_t count) {
        // A power of two lets mask_ replace a modulo. At least half the slots stay empty as long
        // as no more than `count` keys are added, and the probe loops rely on an empty slot to
        // end. For 2,880,000 entries the capacity is 8,388,608.
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity <<= 1;
        mask_ = capacity - 1;
        keys_.assign(capacity, 0);
        values_.assign(capacity, kEmpty);
    }
    void add(quint64 key, qint32 position) {
        std::size_t slot = index(key);
        // Occupancy is read from values_, not keys_, so a fingerprint of 0 is an ordinary key.
        while (values_[slot] != kEmpty) {
            if (keys_[slot] == key) {
                // Once marked -1 the key stays so, however often it is added again.
                values_[slot] = -1;
                return;
            }
            slot = (slot + 1) & mask_;
        }
        keys_[slot] = key;
        values_[slot] = position;
    }
    // The position, -1 when not unique, kEmpty when absent.
    qint32 find(quint64 key) const {
        std::size_t slot = index(key);
        while (values_[slot] != kEmpty) {
            if (keys_[slot] == key) return values_[slot];
            slot = (slot + 1) & mask_;
        }
        return kEmpty;
    }
    // Lies apart from -1 and from every position, yet is negative too, so a caller can reject
    // absent and repeated keys with one test for < 0.
    static constexpr qint32 kEmpty = std::numeric_limits<qint32>::min();

private:
    // Multiplying mixes the key, and the shift takes the slot from higher, better mixed bits.
    std::size_t index(quint64 key) const { return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 17) & mask_; }
    std::size_t mask_ = 0;
    std::vector<quint64> keys_;
    std::vector<qint32> values_;
};

}  // namespace

std::optional<SourceActivityLog> SourceActivityLog::parse(QByteArray bytes) {
    const qint64 length = bytes.size();
    // The length is settled before any byte is read, so the fixed header offsets below stay in
    // range. A bare header with no records is accepted.
    if (length < kHeaderBytes || (length - kHeaderBytes) % kRecordBytes != 0 || length > kMaxBytes) return std::nullopt;
    const char *p = bytes.constData();
    if (std::memcmp(p, "KSAL", 4) != 0) return std::nullopt;
    double reference = 0;
    const quint64 referenceBits = u64(p + 16);
    // Copies the bit pattern into a double without an aliasing violation or an alignment demand.
    std::memcpy(&reference, &referenceBits, sizeof reference);
    if (u16(p + 4) != 1 || u16(p + 6) != kRecordBytes || u32(p + 8) != 16000 || u16(p + 12) != kSamplesPerBlock ||
        u16(p + 14) != kHeaderBytes || reference != 0.0025 || u16(p + 24) != 8 || u16(p + 26) != 128 || u32(p + 28) != 0)
        return std::nullopt;
    // Starts at the third byte of the first record, its flags, and steps one record at a time.
    // Values above 63 have one of the two top bits set.
    for (qint64 offset = kHeaderBytes + 2; offset < length; offset += kRecordBytes)
        if (quint8(p[offset]) > 63) return std::nullopt;
    return SourceActivityLog(std::move(bytes));
}

// The fingerprint fills bytes 3 to 10 of a record, after the two levels and the flags. The index
// is not range-checked.
quint64 SourceActivityLog::fingerprintAt(qint64 i) const { return u64(bytes_.constData() + kHeaderBytes + kRecordBytes * i + 3); }

quint64 sourceActivityFingerprint(const char *data, std::size_t size) {
    quint64 hash = kFnvOffset;
    for (std::size_t i = 0; i < size; ++i) {
        // XOR before multiply is what makes this the 1a variant. The product wraps modulo 2^64, as
        // unsigned arithmetic defines.
        hash ^= quint8(data[i]);
        hash *= kFnvPrime;
    }
    return hash;
}

SourceActivityAlignment alignSourceActivity(const SourceActivityLog &log, const std::vector<quint64> &blocks) {
    const qint64 records = log.recordCount();
    const qint64 blockCount = qint64(blocks.size());
    Positions logPositions{std::size_t(records)};
    for (qint64 r = 0; r < records; ++r) logPositions.add(log.fingerprintAt(r), qint32(r));
    Positions blockPositions(blocks.size());
    for (qint64 b = 0; b < blockCount; ++b) blockPositions.add(blocks[std::size_t(b)], qint32(b));
    static const quint64 silence = [] {
        const char zeros[SourceActivityLog::kBlockBytes] = {};
        return sourceActivityFingerprint(zeros, sizeof zeros);
    }();

    // Anchor candidates: unique in both streams, not silence, the record not a silent block.
    struct Pair {
        qint32 block;
        qint32 record;
    };
    std::vector<Pair> pairs;
    for (qint64 b = 0; b < blockCount; ++b) {
        const quint64 f = blocks[std::size_t(b)];
        // A lone silent block would count as unique, so silence is excluded by value. For a
        // repeated fingerprint find returns -1, which differs from every b.
        if (f == silence || blockPositions.find(f) != b) continue;
        const qint32 r = logPositions.find(f);
        if (r < 0) continue;  // absent or not unique
        if (log.flagsAt(r) & SourceActivityLog::kFlagSilentBlock) continue;
        pairs.push_back({qint32(b), r});
    }
    // Order check: a record index that does not grow drops the pairs around it.
    std::vector<char> dropped(pairs.size(), 0);
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        if (pairs[i].record > pairs[i - 1].record) continue;
        // Drops up to four pairs, from two before the break to one after, since either side may be
        // the wrong one. Records 10, 11, 50, 12, 13 break at 12, and only 10 survives.
        for (std::size_t k = i >= 2 ? i - 2 : 0; k <= i + 1 && k < pairs.size(); ++k) dropped[k] = 1;
    }
    std::vector<char> droppedBlock;
    std::vector<Pair> kept;
    kept.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!dropped[i]) {
            kept.push_back(pairs[i]);
            continue;
        }
        if (droppedBlock.empty()) droppedBlock.assign(std::size_t(blockCount), 0);
        droppedBlock[std::size_t(pairs[i].block)] = 1;
    }
    // Remembers dropped anchors so that gap filling cannot bring them back. The table is allocated
    // only once something was dropped.
    auto isDroppedBlock = [&droppedBlock](qint64 b) { return !droppedBlock.empty() && droppedBlock[std::size_t(b)]; };

    // The anchor count includes kept pairs whose record carries the discontinuity flag. The next
    // loop leaves those unmatched, yet they still bound a gap.
    SourceActivityAlignment out{log, std::vector<qint32>(std::size_t(blockCount), -1), qint64(kept.size()), 0};
    for (const Pair &p : kept) {
        if (out.logIndexForBlock[std::size_t(p.block)] != -1 || (log.flagsAt(p.record) & SourceActivityLog::kFlagDiscontinuity)) continue;
        out.logIndexForBlock[std::size_t(p.block)] = p.record;
        ++out.matched;
    }
    // Gap fill between consecutive anchors whose distance and every fingerprint agree.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const Pair a = kept[i - 1];
        const Pair b = kept[i];
        const qint64 span = qint64(b.block) - a.block;
        // Anchors 100→103 and 105→108 are both 5 apart, so blocks 101 to 104 are compared with
        // records 104 to 107. Had the second record been 109, something was lost in between and
        // the gap stays open. A record index running backwards fails here too, as the block span
        // is positive.
        if (span != qint64(b.record) - a.record) continue;
        bool same = true;
        // One differing fingerprint rejects the whole gap. This step is what recovers silent and
        // repeated blocks; those before the first anchor or after the last stay at -1.
        for (qint64 k = 1; k < span && same; ++k) same = blocks[std::size_t(a.block + k)] == log.fingerprintAt(a.record + k);
        if (!same) continue;
        for (qint64 k = 1; k < span; ++k) {
            const qint64 block = a.block + k;
            const qint64 record = a.record + k;
            if (isDroppedBlock(block) || out.logIndexForBlock[std::size_t(block)] != -1 ||
                (log.flagsAt(record) & SourceActivityLog::kFlagDiscontinuity))
                continue;
            out.logIndexForBlock[std::size_t(block)] = qint32(record);
            ++out.matched;
        }
    }
    return out;
}

std::optional<SourceActivityAlignment> alignSourceActivityWav(const QByteArray &logBytes, const QString &wavPath) {
    const std::optional<SourceActivityLog> log = SourceActivityLog::parse(logBytes);
    if (!log) return std::nullopt;
    const std::optional<WhisperImportWavInfo> info = readWhisperImportWavInfo(wavPath);
    if (!info || info->frameCount % SourceActivityLog::kSamplesPerBlock != 0) return std::nullopt;
    const qint64 blockCount = info->frameCount / SourceActivityLog::kSamplesPerBlock;
    // Bounds the memory for the fingerprints and keeps every block index within qint32.
    if (blockCount > SourceActivityLog::kMaxRecords) return std::nullopt;

    QFile file(wavPath);  // closed when it goes, on every path
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("The recording could not be opened");
    if (!file.seek(info->dataOffset)) throw std::runtime_error("The recording could not be read");
    std::vector<quint64> blocks(static_cast<std::size_t>(blockCount));
    QByteArray piece(int(kPieceBytes), Qt::Uninitialized);
    qint64 done = 0;
    while (done < blockCount) {
        const qint64 want = std::min<qint64>(kPieceBytes / SourceActivityLog::kBlockBytes, blockCount - done) * SourceActivityLog::kBlockBytes;
        qint64 filled = 0;
        // A read may return less than asked, so the piece is filled completely before hashing;
        // otherwise a block could be split. 2500 blocks arrive as pieces of 1024, 1024 and 452.
        while (filled < want) {
            const qint64 n = file.read(piece.data() + filled, want - filled);
            if (n < 0) throw std::runtime_error("The recording could not be read");
            if (n == 0) return std::nullopt;  // shorter than its header says
            filled += n;
        }
        for (qint64 off = 0; off < want; off += SourceActivityLog::kBlockBytes)
            blocks[std::size_t(done++)] = sourceActivityFingerprint(piece.constData() + off, SourceActivityLog::kBlockBytes);
    }
    return alignSourceActivity(*log, blocks);
}

QCoro::Task<std::optional<SourceActivityAlignment>> alignAppUserSourceEvidence(QByteArray logBytes, QString wavPath) {
    struct Outcome {
        std::optional<SourceActivityAlignment> alignment;
        std::optional<QString> failure;
        AsyncEvent done;
    };
    // Shared by the coroutine and the worker, so it stays alive until the last of them lets go.
    auto outcome = std::make_shared<Outcome>();
    QThread *worker = QThread::create([outcome, logBytes, wavPath]() mutable {
        std::optional<SourceActivityAlignment> alignment;
        std::optional<QString> failure;
        // An exception leaving the thread function would end the process, so every kind is turned
        // into a failure text here.
        try {
            alignment = alignSourceActivityWav(logBytes, wavPath);
        } catch (const std::exception &e) {
            failure = LogError::typeNameOf(e);
        } catch (...) {
            failure = QStringLiteral("unknown");
        }
        // The result is written by a queued call on the application object's thread, and the event
        // is set last, so the waiting coroutine finds both fields filled.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [outcome, alignment = std::move(alignment), failure = std::move(failure)]() mutable {
                outcome->alignment = std::move(alignment);
                outcome->failure = std::move(failure);
                outcome->done.set();
            },
            Qt::QueuedConnection);
    });
    // The thread object frees itself after finishing; nothing here waits for or deletes it.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    co_await outcome->done;
    if (outcome->failure) {
        logger().w(QStringLiteral("[SourceEvidence] alignment unavailable (%1)").arg(*outcome->failure));
        co_return std::nullopt;
    }
    // A refused log or recording gives neither failure nor alignment and returns none without a
    // log line. An alignment that is not available() is still returned, so the caller has to test
    // it.
    if (outcome->alignment) {
        const SourceActivityAlignment &a = *outcome->alignment;
        logger().i(QStringLiteral("[SourceEvidence] anchors=%1 matched=%2 unknown=%3 available=%4")
                       .arg(a.anchors)
                       .arg(a.matched)
                       .arg(qint64(a.logIndexForBlock.size()) - a.matched)
                       .arg(a.available() ? QStringLiteral("true") : QStringLiteral("false")));
    }
    std::optional<SourceActivityAlignment> result = std::move(outcome->alignment);
    co_return result;
}
