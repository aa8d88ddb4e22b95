// The capture plug-in's source activity log as the reader takes it: any bytes up to the eight-hour
// bound are parsed, and an accepted log is aligned with block fingerprints taken from its own
// records (some repeated, some moved) and scored. Every matched block points at a record of the
// log, and the counts agree with the table.
#include "core/audio/source_activity_log.h"
#include "core/audio/source_activity_scoring.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<SourceActivityLog> log = SourceActivityLog::parse(bytes);
    if (!log) return 0;
    if (log->recordCount() != (qint64(size) - 32) / 11) __builtin_trap();
    // The recording: the log's own fingerprints, every third one repeated from two records back.
    const qint64 records = std::min<qint64>(log->recordCount(), 20'000);
    std::vector<quint64> blocks;
    for (qint64 i = 0; i < records; ++i) blocks.push_back(i % 3 == 2 && i >= 2 ? log->fingerprintAt(i - 2) : log->fingerprintAt(i));
    const SourceActivityAlignment alignment = alignSourceActivity(*log, blocks);
    qint64 matched = 0;
    for (qint32 r : alignment.logIndexForBlock) {
        if (r < -1 || r >= log->recordCount()) __builtin_trap();
        matched += r >= 0;
    }
    if (matched != alignment.matched || alignment.logIndexForBlock.size() != blocks.size()) __builtin_trap();
    QList<SourceActivitySegment> segments;
    for (qint64 i = 0; i + 1 < records && i < 8; i += 2)
        segments.append({double(log->micLevelAt(i)) / 10.0, double(log->micLevelAt(i) + log->systemLevelAt(i)) / 10.0, i % 3});
    QHash<qint64, qint64> labels{{0, 0}, {1, 1}, {2, 1}};
    if (scoreAppUserSourceActivity(alignment, segments, labels).size() > 1) __builtin_trap();
    return 0;
}
