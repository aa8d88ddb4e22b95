// The capture plug-in's source activity log: the reader's rules, the alignment of its records
// with the recording's blocks by fingerprint, the recording read from a real WAV, and the scoring
// that names the app user's label from microphone-only speech.
#include "core/audio/source_activity_log.h"
#include "core/audio/source_activity_scoring.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace {

using Log = SourceActivityLog;

struct Record {
    quint8 mic = 0;
    quint8 system = 0;
    quint8 flags = 0x0F;
    quint64 fingerprint = 0;
};

QByteArray header() {
    QByteArray h(32, '\0');
    std::memcpy(h.data(), "KSAL", 4);
    qToLittleEndian<quint16>(1, h.data() + 4);
    qToLittleEndian<quint16>(11, h.data() + 6);
    qToLittleEndian<quint32>(16000, h.data() + 8);
    qToLittleEndian<quint16>(160, h.data() + 12);
    qToLittleEndian<quint16>(32, h.data() + 14);
    const double reference = 0.0025;
    quint64 bits = 0;
    std::memcpy(&bits, &reference, 8);
    qToLittleEndian<quint64>(bits, h.data() + 16);
    qToLittleEndian<quint16>(8, h.data() + 24);
    qToLittleEndian<quint16>(128, h.data() + 26);
    return h;
}

QByteArray logBytes(const std::vector<Record> &records) {
    QByteArray out = header();
    out.reserve(32 + 11 * qsizetype(records.size()));
    for (const Record &r : records) {
        char rec[11];
        rec[0] = char(r.mic);
        rec[1] = char(r.system);
        rec[2] = char(r.flags);
        qToLittleEndian<quint64>(r.fingerprint, rec + 3);
        out.append(rec, 11);
    }
    return out;
}

quint64 silenceFingerprint() {
    const char zeros[320] = {};
    return sourceActivityFingerprint(zeros, 320);
}

// ---- reader

struct ParseCase {
    const char *name;
    std::function<QByteArray()> bytes;
    bool accepted;
};
const ParseCase kParseCases[] = {
    {"header_only", [] { return header(); }, true},
    {"one_record", [] { return logBytes({{}}); }, true},
    {"one_byte_past_a_record", [] { return logBytes({{}}) + QByteArray(1, '\0'); }, false},
    {"ten_bytes_past_a_record", [] { return logBytes({{}}) + QByteArray(10, '\0'); }, false},
    {"short_header", [] { return header().left(31); }, false},
    {"eight_hours", [] { return header() + QByteArray(11 * 2'880'000, '\0'); }, true},
    {"one_record_more", [] { return header() + QByteArray(11 * 2'880'001, '\0'); }, false},
    {"flags_63", [] { return logBytes({{0, 0, 63, 0}}); }, true},
    {"flags_64_anywhere", [] { return logBytes({{}, {}, {0, 0, 64, 0}, {}}); }, false},
    {"magic", [] { QByteArray b = logBytes({{}}); b[3] = 'X'; return b; }, false},
    {"version", [] { QByteArray b = logBytes({{}}); b[4] = 2; return b; }, false},
    {"sample_rate", [] { QByteArray b = logBytes({{}}); qToLittleEndian<quint32>(48000, b.data() + 8); return b; }, false},
    {"reference_not_exact", [] {
         QByteArray b = logBytes({{}});
         const double near = 0.0025000000000001;
         std::memcpy(b.data() + 16, &near, 8);
         return b;
     }, false},
    {"truncated_flag", [] { QByteArray b = logBytes({{}}); b[28] = 1; return b; }, false},
    {"reserved_byte", [] { QByteArray b = logBytes({{}}); b[31] = 1; return b; }, false},
};
class SourceActivityLogParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SourceActivityLogParse, AcceptsOnlyWhatTheWriterWrites) {
    EXPECT_EQ(Log::parse(GetParam().bytes()).has_value(), GetParam().accepted);
}
INSTANTIATE_TEST_SUITE_P(App, SourceActivityLogParse, ::testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SourceActivityLogParse, ReadsTheRecordFields) {
    const auto log = Log::parse(logBytes({{200, 3, 0x2F, 0x0102030405060708ull}}));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->recordCount(), 1);
    EXPECT_EQ(log->micLevelAt(0), 200);
    EXPECT_EQ(log->systemLevelAt(0), 3);
    EXPECT_EQ(log->flagsAt(0), 0x2F);
    EXPECT_EQ(log->fingerprintAt(0), 0x0102030405060708ull);
    // FNV-1a of no bytes is the offset basis; of "a" the published value.
    EXPECT_EQ(sourceActivityFingerprint("", 0), 14695981039346656037ull);
    EXPECT_EQ(sourceActivityFingerprint("a", 1), 0xaf63dc4c8601ec8cull);
}

// ---- alignment

// A recording of `n` blocks: distinct fingerprints (fixed seed) except where `silent` says.
std::vector<quint64> noiseBlocks(std::size_t n, const std::function<bool(std::size_t)> &silent = {}) {
    std::mt19937_64 rng(7);
    std::vector<quint64> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = silent && silent(i) ? silenceFingerprint() : rng();
    return out;
}

std::vector<Record> recordsFor(const std::vector<quint64> &blocks) {
    std::vector<Record> out;
    for (quint64 f : blocks) out.push_back({0, 0, 0x0F, f});
    return out;
}

SourceActivityAlignment align(const std::vector<Record> &records, const std::vector<quint64> &blocks) {
    return alignSourceActivity(*Log::parse(logBytes(records)), blocks);
}

TEST(SourceActivityAlignment, AllSilentHasNoAnchorsAndIsUnavailable) {
    const std::vector<quint64> blocks(500, silenceFingerprint());
    const auto a = align(recordsFor(blocks), blocks);
    EXPECT_EQ(a.anchors, 0);
    EXPECT_EQ(a.matched, 0);
    EXPECT_FALSE(a.available());
}

// Anchors at the given blocks, silence between them: the gap fill bridges the silence.
std::vector<quint64> anchoredAt(std::size_t n, const std::set<std::size_t> &anchors) {
    return noiseBlocks(n, [&anchors](std::size_t i) { return !anchors.count(i); });
}

TEST(SourceActivityAlignment, AvailabilityNeedsEightAnchorsAndEightyPercent) {
    struct Case {
        const char *name;
        std::set<std::size_t> anchors;
        std::size_t logged;  // the log holds the first `logged` blocks
        qint64 matched;
        bool available;
    };
    const Case cases[] = {
        {"seven_anchors_everything_matched", {0, 100, 200, 300, 400, 500, 999}, 1000, 1000, false},
        {"eight_anchors_eighty_percent", {0, 100, 200, 300, 400, 500, 600, 799}, 800, 800, true},
        {"eight_anchors_79_9_percent", {0, 100, 200, 300, 400, 500, 600, 798}, 799, 799, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<quint64> blocks = anchoredAt(1000, c.anchors);
        const std::vector<quint64> logged(blocks.begin(), blocks.begin() + std::ptrdiff_t(c.logged));
        const auto a = align(recordsFor(logged), blocks);
        EXPECT_EQ(a.anchors, qint64(c.anchors.size()));
        EXPECT_EQ(a.matched, c.matched);
        EXPECT_EQ(a.available(), c.available);
    }
}

TEST(SourceActivityAlignment, ABackwardPairDropsFourAndTheirBlocksStayUnfilled) {
    // Ten unique blocks; in the log, the records of blocks 5 and 6 change places.
    const std::vector<quint64> blocks = noiseBlocks(10);
    std::vector<quint64> logged = blocks;
    std::swap(logged[5], logged[6]);
    const auto a = align(recordsFor(logged), blocks);
    EXPECT_EQ(a.anchors, 6);  // pairs of blocks 4, 5, 6 and 7 are dropped
    for (std::size_t b : {4, 5, 6, 7}) EXPECT_EQ(a.logIndexForBlock[b], -1) << b;
    EXPECT_EQ(a.logIndexForBlock[3], 3);
    EXPECT_EQ(a.logIndexForBlock[8], 8);
    EXPECT_EQ(a.matched, 6);
}

TEST(SourceActivityAlignment, RepeatedFingerprintsAreFilledBetweenAnchorsAndDiscontinuitiesNeverMatch) {
    // Blocks 2 and 3 carry the same (non-silent) fingerprint: never anchors, still filled.
    std::vector<quint64> blocks = noiseBlocks(8);
    blocks[3] = blocks[2];
    std::vector<Record> records = recordsFor(blocks);
    records[6].flags |= Log::kFlagDiscontinuity;
    const auto a = align(records, blocks);
    EXPECT_EQ(a.anchors, 6);  // 0, 1, 4, 5, 6, 7: a discontinuity is still an anchor, never a match
    EXPECT_EQ(a.logIndexForBlock[2], 2);
    EXPECT_EQ(a.logIndexForBlock[3], 3);
    EXPECT_EQ(a.logIndexForBlock[6], -1);
    // Lost and moved blocks stay unmatched: a record missing from the log leaves its block out.
    std::vector<Record> lost = recordsFor(blocks);
    lost.erase(lost.begin() + 5);
    const auto b = align(lost, blocks);
    EXPECT_EQ(b.logIndexForBlock[5], -1);
    EXPECT_EQ(b.logIndexForBlock[6], 5);
}

// ---- the recording

QString writeWav(const QString &path, const QByteArray &pcm) {
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + pcm.size()), h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(16000, h.data() + 24);
    qToLittleEndian<quint32>(32000, h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), h.data() + 40);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(h + pcm);
    return path;
}

// `blocks` blocks of noise (fixed seed), blocks [silentFrom, silentTo) zero.
QByteArray noisePcm(int blocks, int silentFrom = 0, int silentTo = 0) {
    std::mt19937 rng(3);
    QByteArray pcm(blocks * 320, '\0');
    for (int i = 0; i < pcm.size(); ++i)
        if (i / 320 < silentFrom || i / 320 >= silentTo) pcm[i] = char(rng());
    return pcm;
}

std::vector<Record> recordsOfPcm(const QByteArray &pcm) {
    std::vector<Record> out;
    for (qsizetype off = 0; off < pcm.size(); off += 320) out.push_back({0, 0, 0x0F, sourceActivityFingerprint(pcm.constData() + off, 320)});
    return out;
}

TEST(SourceActivityWav, AlignsARealRecordingAndRefusesWhatItCannotRead) {
    QTemporaryDir dir;
    const QByteArray pcm = noisePcm(200, 100, 120);
    const QString wav = writeWav(dir.filePath(QStringLiteral("session.wav")), pcm);
    const QByteArray log = logBytes(recordsOfPcm(pcm));
    {
        rozi::test::ScopedLogCapture logs;
        const auto a = rozi::test::runTask(alignAppUserSourceEvidence(log, wav));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->matched, 200);  // the silent stretch is bridged between its two anchors
        EXPECT_TRUE(a->available());
        EXPECT_TRUE(logs->contains(QStringLiteral("[SourceEvidence] anchors=180 matched=200 unknown=0 available=true")));
    }
    // 16,001 frames are no whole number of blocks; a refused log; a file that is not there.
    const QString odd = writeWav(dir.filePath(QStringLiteral("odd.wav")), QByteArray(16'001 * 2, '\1'));
    EXPECT_FALSE(alignSourceActivityWav(log, odd));
    EXPECT_FALSE(alignSourceActivityWav(log.left(40), wav));
    EXPECT_FALSE(alignSourceActivityWav(log, dir.filePath(QStringLiteral("missing.wav"))));
    // A header that promises more than the file holds.
    QByteArray cut;
    {
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        cut = f.readAll();
    }
    cut.chop(320 * 10);
    QFile shortFile(dir.filePath(QStringLiteral("short.wav")));
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    shortFile.write(cut);
    shortFile.close();
    EXPECT_FALSE(alignSourceActivityWav(log, shortFile.fileName()));
}

// ---- scoring

// An alignment of `blocks` records, block i on record i, with `anchors` kept anchors.
SourceActivityAlignment scoredAlignment(const std::vector<Record> &records, qint64 anchors = 8) {
    SourceActivityAlignment a{*Log::parse(logBytes(records)), {}, anchors, qint64(records.size())};
    for (std::size_t i = 0; i < records.size(); ++i) a.logIndexForBlock.push_back(qint32(i));
    return a;
}

TEST(SourceActivityScoring, ClassesFollowTheLevelsAndTheEchoTail) {
    std::vector<Record> records(30, Record{0, 0, 0x0F, 0});
    records[0] = {200, 200, 0x0F, 0};  // both
    records[1] = {0, 200, 0x0F, 0};    // system alone
    for (int i = 2; i < 30; ++i) records[i] = {200, 0, 0x0F, 0};  // microphone alone after system audio
    records[29].flags = 0x07;  // one source not capturing: unknown
    const auto classes = classifySourceActivityBlocks(scoredAlignment(records));
    EXPECT_EQ(classes[0], SourceActivityClass::overlap);
    EXPECT_EQ(classes[1], SourceActivityClass::systemActive);
    EXPECT_EQ(classes[11], SourceActivityClass::systemActive);  // 10 blocks after system audio: echo
    EXPECT_EQ(classes[12], SourceActivityClass::micOnly);
    EXPECT_EQ(classes[29], SourceActivityClass::unknown);
}

TEST(SourceActivityScoring, LocalNeedsASecondOfKnownTimeFortyPercentMicrophoneAndTenPercentAtMost) {
    struct Case {
        const char *name;
        SourceActivityClusterEvidence evidence;
        bool local;
    };
    const Case cases[] = {
        {"just_under_a_second_known", {0.99, 0, 0, 0, 0}, false},
        {"forty_and_ten", {0.4, 0.1, 0, 0.5, 0}, true},
        {"unknown_counts_with_system", {0.45, 0.05, 0, 0.55, 0.05}, true},
        {"unknown_over_the_limit", {0.45, 0.05, 0, 0.55, 0.07}, false},
        {"thirty_nine_nine", {0.399, 0.1, 0, 0.501, 0}, false},
        {"ten_point_one", {0.4, 0.101, 0, 0.499, 0}, false},
        {"nothing", {}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(c.evidence.local(), c.local) << c.name;
}

TEST(SourceActivityScoring, NamesTheOneLocalLabel) {
    // 4 s: 0–2 s microphone alone (after the echo tail), 2–4 s system audio.
    std::vector<Record> records(400, Record{0, 200, 0x0F, 0});
    for (int i = 0; i < 200; ++i) records[i] = {200, 0, 0x0F, 0};
    const SourceActivityAlignment a = scoredAlignment(records);
    const QList<SourceActivitySegment> segments{{0.0, 2.0, 5}, {2.0, 4.0, 9}};
    EXPECT_EQ(scoreAppUserSourceActivity(a, segments, {{5, 0}, {9, 1}}), (std::set<qint64>{0}));
    // Two raw speakers under one label, both local: still that label.
    EXPECT_EQ(scoreAppUserSourceActivity(a, {{0.0, 1.0, 5}, {1.0, 2.0, 6}}, {{5, 2}, {6, 2}}), (std::set<qint64>{2}));
    // Two local labels: nobody.
    EXPECT_TRUE(scoreAppUserSourceActivity(a, {{0.0, 1.0, 5}, {1.0, 2.0, 6}}, {{5, 2}, {6, 3}}).empty());
    // One negative start voids every speaker's evidence.
    EXPECT_TRUE(scoreAppUserSourceActivity(a, {{0.0, 2.0, 5}, {-0.1, 3.0, 9}}, {{5, 0}, {9, 1}}).empty());
    // Speech past the end of the recording is unknown and can push a speaker over the limit.
    EXPECT_TRUE(scoreAppUserSourceActivity(a, {{0.0, 2.0, 5}, {4.0, 4.3, 5}}, {{5, 0}}).empty());
    // A label missing from the map, or an unavailable alignment, names nobody.
    EXPECT_TRUE(scoreAppUserSourceActivity(a, segments, {{9, 1}}).empty());
    EXPECT_TRUE(scoreAppUserSourceActivity(scoredAlignment(records, 7), segments, {{5, 0}, {9, 1}}).empty());
}

TEST(SourceActivityScoring, HugeTimesAreUnknownInsteadOfOverflowing) {
    std::vector<Record> records(400, Record{200, 0, 0x0F, 0});
    const SourceActivityAlignment a = scoredAlignment(records);
    const auto evidence = sourceActivityClusterEvidence(a, {{1e300, 1e300, 0}, {0.5, 1e300, 1}});
    ASSERT_EQ(evidence.size(), 2);
    EXPECT_DOUBLE_EQ(evidence[0].total(), 0.0);
    EXPECT_GT(evidence[1].unknown, 1e299);
    EXPECT_NEAR(evidence[1].micOnly + evidence[1].systemActive, 3.5, 1e-9);
}

}  // namespace
