// The App's side of the helper frame codec: envelope checks in their order, the frame splitter's
// limits and buffering, and encode refusing what decode would refuse.
#include "features/local_ai/local_ai_helper_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

QByteArray framed(const std::string &payload) {
    const auto n = uint32_t(payload.size());
    QByteArray bytes;
    bytes.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    bytes.append(payload.data(), qsizetype(payload.size()));
    return bytes;
}

QByteArray header(uint32_t n) {
    QByteArray bytes;
    bytes.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return bytes;
}

Json envelope(const char *type, const char *role) {
    return Json{{"type", type}, {"role", role}, {"protocolVersion", 3}, {"helperEpoch", 1}, {"modelEpoch", 0}, {"operationId", 0}};
}

QString codeOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const LocalAiHelperProtocolException &e) {
        return e.code();
    }
    return QStringLiteral("none");
}

struct EnvelopeCase {
    const char *name;
    std::string payload;  // raw JSON text
    const char *code;     // "none" when valid
};

class LocalAiHelperEnvelope : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(LocalAiHelperEnvelope, DecodesOrNamesTheFirstBrokenRule) {
    const EnvelopeCase &c = GetParam();
    LocalAiHelperFrameDecoder decoder;
    EXPECT_EQ(codeOf([&] { decoder.add(framed(c.payload)); }), QString::fromLatin1(c.code)) << c.payload;
}

const std::string kIds = R"("helperEpoch":1,"modelEpoch":0,"operationId":0)";

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAiHelperEnvelope,
    testing::Values(
        EnvelopeCase{"Hello", R"({"type":"hello","protocolVersion":3,"role":"control",)" + kIds + R"(,"pid":5})", "none"},
        EnvelopeCase{"UnknownTypeBeforeVersion", R"({"type":"bogus","protocolVersion":4,"role":"control",)" + kIds + "}", "unknown_message_type"},
        EnvelopeCase{"TypeNotText", R"({"type":3,"protocolVersion":3,"role":"control",)" + kIds + "}", "unknown_message_type"},
        EnvelopeCase{"OtherVersion", R"({"type":"hello","protocolVersion":4,"role":"control",)" + kIds + "}", "version_mismatch"},
        EnvelopeCase{"VersionAsText", R"({"type":"hello","protocolVersion":"3","role":"control",)" + kIds + "}", "invalid_field"},
        EnvelopeCase{"VersionWithFraction", R"({"type":"hello","protocolVersion":3.0,"role":"control",)" + kIds + "}", "invalid_field"},
        EnvelopeCase{"VersionMissing", R"({"type":"hello","role":"control",)" + kIds + "}", "invalid_field"},
        EnvelopeCase{"TokenAsEmbedding", R"({"type":"token","protocolVersion":3,"role":"embedding",)" + kIds + "}", "invalid_role"},
        EnvelopeCase{"ProgressAsControl", R"({"type":"progress","protocolVersion":3,"role":"control",)" + kIds + "}", "invalid_role"},
        EnvelopeCase{"HelloAsGeneration", R"({"type":"hello","protocolVersion":3,"role":"generation",)" + kIds + "}", "invalid_role"},
        EnvelopeCase{"TokenizeAsEmbedding", R"({"type":"tokenize","protocolVersion":3,"role":"embedding",)" + kIds + "}", "none"},
        EnvelopeCase{"RoleBrokenBeforeIds", R"({"type":"generate","protocolVersion":3,"role":"embedding","helperEpoch":-1})", "invalid_role"},
        EnvelopeCase{"NegativeOperation", R"({"type":"hello","protocolVersion":3,"role":"control","helperEpoch":1,"modelEpoch":0,"operationId":-1})", "invalid_field"},
        EnvelopeCase{"OperationPastInt64", R"({"type":"hello","protocolVersion":3,"role":"control","helperEpoch":1,"modelEpoch":0,"operationId":9223372036854775808})", "invalid_field"},
        EnvelopeCase{"LargestOperation", R"({"type":"hello","protocolVersion":3,"role":"control","helperEpoch":1,"modelEpoch":0,"operationId":9223372036854775807})", "none"},
        EnvelopeCase{"ExtraKeysIgnored", R"({"type":"health","protocolVersion":3,"role":"control",)" + kIds + R"(,"zzz":[1,{}]})", "none"},
        EnvelopeCase{"ArrayPayload", R"([1,2,3])", "malformed_frame"},
        EnvelopeCase{"NotJson", R"({"type":)", "malformed_frame"},
        EnvelopeCase{"TrailingText", R"({"type":"hello"} x)", "malformed_frame"},
        EnvelopeCase{"InvalidUtf8InString", "{\"type\":\"hel\xff\"}", "malformed_frame"}));

TEST(LocalAiHelperFrameDecoder, LimitsApplyAsSoonAsTheHeaderIsComplete) {
    LocalAiHelperFrameDecoder atLimit;
    EXPECT_TRUE(atLimit.add(header(16u * 1024 * 1024)).empty());  // waits for its payload
    EXPECT_EQ(atLimit.pendingBytes(), 4);
    LocalAiHelperFrameDecoder over;
    EXPECT_EQ(codeOf([&] { over.add(header(16u * 1024 * 1024 + 1)); }), "frame_oversized");
    LocalAiHelperFrameDecoder zero;
    EXPECT_EQ(codeOf([&] { zero.add(header(0)); }), "invalid_frame_length");
}

TEST(LocalAiHelperFrameDecoder, SplitsAndJoinsFramesAcrossChunks) {
    const QByteArray one = LocalAiHelperProtocol::encode(envelope("health", "control"));
    const QByteArray two = LocalAiHelperProtocol::encode(envelope("hello", "control"));
    LocalAiHelperFrameDecoder decoder;
    // A frame over three chunks: two header bytes, the rest of the header and half the payload, the rest.
    EXPECT_TRUE(decoder.add(one.left(2)).empty());
    EXPECT_TRUE(decoder.add(one.mid(2, 2 + (one.size() - 4) / 2)).empty());
    auto frames = decoder.add(one.mid(4 + (one.size() - 4) / 2));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, LocalAiHelperMessageType::health);
    // Two whole frames and the first byte of a third in one chunk.
    frames = decoder.add(one + two + one.left(1));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].type, LocalAiHelperMessageType::hello);
    frames = decoder.add(one.mid(1));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(decoder.add(QByteArray()).empty());
    EXPECT_EQ(decoder.pendingBytes(), 0);
}

TEST(LocalAiHelperFrameDecoder, AFailedChunkDeliversNothingAndKeepsThePendingBytes) {
    const QByteArray good = LocalAiHelperProtocol::encode(envelope("health", "control"));
    LocalAiHelperFrameDecoder decoder;
    decoder.add(good.left(3));
    EXPECT_EQ(codeOf([&] { decoder.add(good.mid(3) + framed("[]")); }), "malformed_frame");
    EXPECT_EQ(decoder.pendingBytes(), 3);
}

TEST(LocalAiHelperProtocol, EncodeChecksTheEnvelopeAndTheSize) {
    EXPECT_EQ(codeOf([] { LocalAiHelperProtocol::encode(envelope("generate", "embedding")); }), "invalid_role");
    Json big = envelope("generate", "generation");
    big["prompt"] = std::string(16u * 1024 * 1024, 'a');
    EXPECT_EQ(codeOf([&] { LocalAiHelperProtocol::encode(big); }), "frame_oversized");

    Json message = envelope("tokenize", "generation");
    message["prompt"] = "h\xc3\xa9llo";
    LocalAiHelperFrameDecoder decoder;
    const auto frames = decoder.add(LocalAiHelperProtocol::encode(message));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].fields["prompt"], "h\xc3\xa9llo");
    EXPECT_EQ(frames[0].role, LocalAiHelperRole::generation);
    EXPECT_EQ(frames[0].helperEpoch, 1);
}

TEST(LocalAiHelperProtocol, ExceptionTextNamesTheCode) {
    EXPECT_STREQ(LocalAiHelperProtocolException(QStringLiteral("pid_mismatch")).what(),
                 "Local AI helper protocol error: pid_mismatch");
}

}  // namespace
