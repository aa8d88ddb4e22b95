// The GGUF acceptance check and metadata reader on files the test writes: the two values found
// and the walk stopping, nesting and bounds limits, truncation and foreign files.
#include "core/downloads/gguf_metadata_reader.h"

#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using rozi::test::runTask;

// Writes GGUF bytes: header, then key/value pairs.
class GgufWriter {
public:
    // Lays out 4 bytes of magic, 4 of version, 8 of a zero count and 8 for the number of pairs: 24
    // bytes, with the pair count at offset 16.
    explicit GgufWriter(uint32_t version = 3, uint64_t pairs = 0) {
        bytes_.append("GGUF", 4);
        put(version);
        put(uint64_t(0));
        countAt_ = bytes_.size();
        put(pairs);
    }
    template <typename T>
    GgufWriter &put(T value) {
        bytes_.append(reinterpret_cast<const char *>(&value), sizeof(T));
        return *this;
    }
    // An eight-byte length followed by the raw bytes, with no terminator.
    GgufWriter &string(const QByteArray &text) {
        put(uint64_t(text.size()));
        bytes_.append(text);
        return *this;
    }
    // Writes the name and type only and counts the pair; the caller must append a value that fits
    // the type, or leave it out to make a broken pair.
    GgufWriter &key(const char *name, uint32_t type) {
        ++pairs_;
        string(name);
        return put(type);
    }
    // An array nested `levels` deep around one u8.
    GgufWriter &nested(int levels) {
        // Each outer level is an array header of type 9 with one element; the innermost is an
        // array of type 0. nested(8) therefore writes seven outer headers and then the u8 array.
        // The key before it must have type 9.
        for (int i = 1; i < levels; ++i) put(uint32_t(9)).put(uint64_t(1));
        return put(uint32_t(0)).put(uint64_t(1)).put(uint8_t(7));
    }
    QByteArray bytes() const {
        QByteArray out = bytes_;
        const uint64_t pairs = pairs_;
        // The count is patched into a copy, so the writer can still be extended. With no key()
        // calls, the count given to the constructor stays.
        if (pairs) std::memcpy(out.data() + countAt_, &pairs, 8);
        return out;
    }

private:
    QByteArray bytes_;
    qsizetype countAt_ = 0;
    uint64_t pairs_ = 0;
};

GgufWriter withQuantAndLabel() {
    GgufWriter w;
    w.key("general.file_type", 4).put(uint32_t(15));
    w.key("general.size_label", 8).string("7B");
    return w;
}

// parses false means no metadata at all, while parses true with both values empty means a readable
// file that holds neither.
struct MetadataCase {
    const char *name;
    QByteArray bytes;
    bool parses;
    std::optional<QString> quantization;
    std::optional<QString> sizeLabel;
};

class GgufMetadataTable : public testing::TestWithParam<MetadataCase> {};

TEST_P(GgufMetadataTable, FindsTheTwoValuesOrNothing) {
    const MetadataCase &c = GetParam();
    const auto metadata = parseGgufMetadata(c.bytes);
    // Stops on a mismatch, so that metadata is not dereferenced when it is empty.
    ASSERT_EQ(metadata.has_value(), c.parses);
    if (!metadata) return;
    EXPECT_EQ(metadata->quantization, c.quantization);
    EXPECT_EQ(metadata->sizeLabel, c.sizeLabel);
}

QByteArray stopsAfterBoth() {
    // A broken pair after the two values is never reached.
    GgufWriter w = withQuantAndLabel();
    // The header now announces three pairs, and this one has an unknown type and no value. Parsing
    // can succeed only if the walk ends after the second pair.
    w.key("broken", 99);
    return w.bytes();
}

// Puts one entry in front of the file type. Finding Q4_K_M afterwards proves the reader skipped
// exactly the right number of bytes; finding nothing proves the entry ended the walk.
QByteArray behind(const std::function<void(GgufWriter &)> &first) {
    GgufWriter w;
    first(w);
    w.key("general.file_type", 4).put(uint32_t(15));
    return w.bytes();
}

// Entries the reader can step over leave parses true even when a value is unusable, while entries
// whose size can't be trusted make it false. The float array claims 2^40 elements and the string
// 2^62 bytes, with no data behind either. "Truncated" keeps 40 bytes: the 24-byte header, the key
// length and 8 of the 17 letters of the first key.
INSTANTIATE_TEST_SUITE_P(
    Cases, GgufMetadataTable,
    testing::Values(
        MetadataCase{"QuantAndLabel", withQuantAndLabel().bytes(), true, "Q4_K_M", "7B"},
        MetadataCase{"WalkStopsWhenBothAreKnown", stopsAfterBoth(), true, "Q4_K_M", "7B"},
        MetadataCase{"EmptyMetadata", GgufWriter().bytes(), true, std::nullopt, std::nullopt},
        MetadataCase{"VersionTwo", GgufWriter(2).bytes(), false, std::nullopt, std::nullopt},
        MetadataCase{"ForeignMagic", QByteArray("GGML") + GgufWriter().bytes().mid(4), false, std::nullopt, std::nullopt},
        MetadataCase{"SignedFileTypeIsSkipped",
                     [] {
                         GgufWriter w;
                         // Type 5 is a signed 32-bit integer. The number would map to Q4_K_M as
                         // type 4, but here it is passed over and the file still parses.
                         w.key("general.file_type", 5).put(int32_t(15));
                         return w.bytes();
                     }(),
                     true, std::nullopt, std::nullopt},
        MetadataCase{"UnmappedFileType",
                     [] {
                         GgufWriter w;
                         // A well-formed value without a quantisation name leaves the field empty
                         // rather than failing the file.
                         w.key("general.file_type", 4).put(uint32_t(6));
                         return w.bytes();
                     }(),
                     true, std::nullopt, std::nullopt},
        MetadataCase{"LongLabelIsCut",
                     [] {
                         GgufWriter w;
                         // The label is valid but too long: 100 characters go in and the first 64
                         // come back.
                         w.key("general.size_label", 8).string(QByteArray(100, 'x'));
                         return w.bytes();
                     }(),
                     true, std::nullopt, QString(64, QLatin1Char('x'))},
        MetadataCase{"EightLevelsAreSkipped", behind([](GgufWriter &w) { w.key("deep", 9).nested(8); }), true, "Q4_K_M",
                     std::nullopt},
        MetadataCase{"NineLevelsFail", behind([](GgufWriter &w) { w.key("deep", 9).nested(9); }), false, std::nullopt,
                     std::nullopt},
        MetadataCase{"FixedArrayBeyondThePrefix",
                     behind([](GgufWriter &w) { w.key("scores", 9).put(uint32_t(6)).put(uint64_t(1) << 40); }), false,
                     std::nullopt, std::nullopt},
        MetadataCase{"StringLongerThanTheBuffer",
                     behind([](GgufWriter &w) { w.key("name", 8).put(uint64_t(1) << 62); }), false, std::nullopt,
                     std::nullopt},
        MetadataCase{"InvalidUtf8Key",
                     [] {
                         GgufWriter w;
                         // A two-byte key made of 0xff and 0xfe, which never occur in UTF-8, then
                         // type 0 and its one-byte value, so only the key's text is wrong.
                         w.put(uint64_t(2)).put(uint8_t(0xff)).put(uint8_t(0xfe)).put(uint32_t(0)).put(uint8_t(1));
                         QByteArray b = w.bytes();
                         const uint64_t one = 1;
                         // The key was written without key(), so the pair count is still 0 and the
                         // reader would see an empty file. Setting it to 1 at offset 16 makes the
                         // reader reach the bad key.
                         std::memcpy(b.data() + 16, &one, 8);
                         return b;
                     }(),
                     false, std::nullopt, std::nullopt},
        MetadataCase{"UnknownType", behind([](GgufWriter &w) { w.key("odd", 13); }), false, std::nullopt, std::nullopt},
        MetadataCase{"Truncated", withQuantAndLabel().bytes().left(40), false, std::nullopt, std::nullopt}));

TEST(GgufMetadataReader, ReadsOnlyTheFirstMebibyteOfAFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Model.gguf");
    GgufWriter w;
    w.key("tokens", 9).put(uint32_t(8)).put(uint64_t(1));  // one string that runs past the first MiB
    // 2 << 20 is 2,097,152 bytes, twice the prefix that is read. The file itself is complete and
    // correct, so the missing result comes from the read limit alone.
    w.string(QByteArray(2 << 20, 'a'));
    w.key("general.file_type", 4).put(uint32_t(15));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(w.bytes());
    // Closing flushes the buffered bytes before the reader opens the same path.
    file.close();
    EXPECT_FALSE(runTask(readGgufMetadata(path)).has_value());
    // A file that can't be opened gives an empty result, not an exception.
    EXPECT_FALSE(runTask(readGgufMetadata(dir.filePath("missing.gguf"))).has_value());

    QFile good(dir.filePath("good.gguf"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write(withQuantAndLabel().bytes());
    good.close();
    const auto metadata = runTask(readGgufMetadata(good.fileName()));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->quantization, "Q4_K_M");
}

TEST(GgufAcceptanceCheck, NamesWhatIsWrongWithAFile) {
    QTemporaryDir dir;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // The name is copied out before the local QFile is destroyed, which closes and flushes it,
        // so the returned path is ready to be read.
        return file.fileName();
    };
    const QString v2 = write("v2.gguf", GgufWriter(2).bytes());
    EXPECT_TRUE(validateGgufFile(v2).isValid);  // the version is not examined here
    EXPECT_EQ(validateGgufFile(dir.filePath("none")).errorMessage, "File does not exist.");
    EXPECT_EQ(validateGgufFile(write("short", "GG")).errorMessage, "File too small to be a GGUF model.");
    // Eight bytes get past the size check, so this reaches the check of the magic.
    EXPECT_EQ(validateGgufFile(write("ggml", "lmgg0000")).errorMessage, "Invalid GGUF magic. File is not a valid GGUF model.");
    // The header alone, 24 bytes. A minimum of 25 is refused with both numbers in the message, and
    // a minimum of exactly 24 is accepted.
    const qint64 size = GgufWriter(2).bytes().size();
    EXPECT_EQ(validateGgufFile(v2, size + 1).errorMessage,
              QStringLiteral("File size %1 bytes is below expected minimum %2 bytes.").arg(size).arg(size + 1));
    EXPECT_TRUE(validateGgufFile(v2, size).isValid);
}

TEST(GgufBitDepth, LabelsFromTheQuantisationName) {
    EXPECT_EQ(quantizationBitDepthLabel("Q4_K_M"), "4-bit");
    EXPECT_EQ(quantizationBitDepthLabel("F16"), "16-bit");
    EXPECT_EQ(quantizationBitDepthLabel("IQ4_XS"), "4-bit");
    // The 16 alone is not enough: F16 gets a label, but the BF prefix gets none.
    EXPECT_EQ(quantizationBitDepthLabel("BF16"), std::nullopt);
    EXPECT_EQ(quantizationBitDepthLabel(""), std::nullopt);
}

}  // namespace

namespace {

// The vector length is the architecture's own "embedding_length", whichever order the keys come in;
// another architecture's, a wrong type or a missing key gives none.
TEST(GgufEmbeddingLength, IsTheArchitecturesOwnKey) {
    // The writer methods return an lvalue reference to the temporary, so std::move lets each case
    // take over its bytes instead of copying them. The lengths cover type 4 (32 bits) and type 10
    // (64 bits), both accepted, and type 8, text, which is not.
    const struct {
        const char *name;
        GgufWriter writer;
        std::optional<qint64> expected;
    } cases[] = {
        {"architecture_first",
         std::move(GgufWriter().key("general.architecture", 8).string("gemma-embedding").key("gemma-embedding.embedding_length", 4).put(uint32_t(768))),
         768},
        {"length_first_u64",
         std::move(GgufWriter().key("bert.embedding_length", 10).put(uint64_t(1024)).key("general.architecture", 8).string("bert")),
         1024},
        {"another_architectures_length",
         std::move(GgufWriter().key("general.architecture", 8).string("bert").key("llama.embedding_length", 4).put(uint32_t(4096))),
         std::nullopt},
        {"length_as_text",
         std::move(GgufWriter().key("general.architecture", 8).string("bert").key("bert.embedding_length", 8).string("768")),
         std::nullopt},
        {"no_architecture", std::move(GgufWriter().key("bert.embedding_length", 4).put(uint32_t(768))), std::nullopt},
        {"version_2", std::move(GgufWriter(2).key("general.architecture", 8).string("bert").key("bert.embedding_length", 4).put(uint32_t(768))),
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGgufEmbeddingLength(c.writer.bytes()), c.expected);
    }
    // Cut anywhere before the length's value, the bytes give none and never read past their end.
    const QByteArray whole = GgufWriter().key("general.architecture", 8).string("bert").key("bert.embedding_length", 4).put(uint32_t(768)).bytes();
    // The value fills the last four of the 105 bytes, so cuts at 101 to 104 fall inside it. 768 is
    // stored as 0, 3, 0, 0 on a little-endian machine: a reader that accepted a short value could
    // still arrive at 768 with the last byte gone. Length 0 covers empty input.
    for (qsizetype n = 0; n < whole.size(); ++n) EXPECT_EQ(parseGgufEmbeddingLength(whole.left(n)), std::nullopt) << n;
    EXPECT_EQ(parseGgufEmbeddingLength(whole), 768);
}

}  // namespace
