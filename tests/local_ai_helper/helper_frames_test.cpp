// The helper's frame codec: lengths, envelope and field rules, encoding and Base64.
#include "helper_protocol.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <string>
#include <vector>

namespace {

// Table cases print as their names, so test listings stay short and stable.
template <class Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    // The return type names c.name inside decltype, so this overload drops out for a type that has
    // no such member. The comma makes the result the type of os, so the stream can be chained
    // further.
    return os << c.name;
}

using namespace rozi::local_ai_helper;
using nlohmann::json;

// Puts a four-byte length, highest byte first, in front of the payload. Each cast keeps the low
// eight bits: a text of 300 bytes gets the header 00 00 01 2C. The length counts the payload
// alone, without these four bytes.
std::vector<uint8_t> framed(const std::string &text) {
    std::vector<uint8_t> out(4 + text.size());
    out[0] = uint8_t(text.size() >> 24);
    out[1] = uint8_t(text.size() >> 16);
    out[2] = uint8_t(text.size() >> 8);
    out[3] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 4);
    return out;
}

// A valid set of the common keys for tests to change. The epochs differ from each other (5 and 0),
// and the stream test reads the 5 back from a decoded message.
json envelope(const char *type, const char *role) {
    return {{"type", type}, {"protocolVersion", 3}, {"role", role}, {"helperEpoch", 5}, {"modelEpoch", 0},
            {"operationId", 0}};
}

// Returns the code of the protocol error, or an empty string when decoding throws nothing, which
// covers both complete and still partial input. Decoded messages are dropped. The buffer is the
// caller's own, so a test can look at what is left in it afterwards. An exception of another type
// is not caught here and fails the test.
std::string errorOf(FrameBuffer &buffer, const std::vector<uint8_t> &bytes) {
    try {
        decode_frames(buffer, bytes.data(), bytes.size());
    } catch (const RoziLocalAiProtocolError &e) {
        // The text of the exception has to be the bare code, since either of the two may be read
        // by a caller.
        EXPECT_STREQ(e.what(), e.code().c_str());
        return e.code();
    }
    return "";
}

struct LengthCase {
    const char *name;
    std::array<uint8_t, 4> header;
    const char *error;  // "" = waits for the payload
};
class HelperFrameLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HelperFrameLength, IsDecidedFromTheHeaderAlone) {
    FrameBuffer buffer;
    const auto &h = GetParam().header;
    // Only the four header bytes are sent, so a refusal here cannot depend on the payload. The
    // braces hold two iterators, which makes a vector of the four bytes between them.
    EXPECT_EQ(errorOf(buffer, {h.begin(), h.end()}), GetParam().error);
    if (std::string(GetParam().error).empty()) EXPECT_EQ(buffer.bytes.size(), 4u) << "header stays buffered";
    else EXPECT_TRUE(buffer.bytes.empty()) << "a refused frame leaves nothing behind";
}
// The limit is inclusive: 01 00 00 00 is 16777216 bytes (16 MiB) and is accepted, one more is
// refused. Zero has a code of its own because an empty payload cannot be a JSON message. The
// largest header would turn into -1 if the length were held in a signed 32-bit number.
const LengthCase kLengthCases[] = {
    {"zero", {0, 0, 0, 0}, "invalid_frame_length"},
    {"one_byte", {0, 0, 0, 1}, ""},
    {"at_limit", {0x01, 0, 0, 0}, ""},
    {"one_over", {0x01, 0, 0, 1}, "frame_oversized"},
    {"largest_header", {0xFF, 0xFF, 0xFF, 0xFF}, "frame_oversized"},
};
// GoogleTest wants parameter names that are unique within the suite and made of letters, digits
// and underscores, so a new case needs a name in that form. The other tables below depend on the
// same rule.
INSTANTIATE_TEST_SUITE_P(Helper, HelperFrameLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One buffer is carried through three reads. The first holds two whole frames and three bytes of
// the next, the second ends inside a payload, and the third completes it. The operation ids 1 and
// 2 show that the order is kept.
TEST(HelperFrameStream, KeepsPartialFramesAndDeliversWholeOnesInOrder) {
    FrameBuffer buffer;
    json a = envelope("health", "control");
    a["operationId"] = 1;
    json b = envelope("health", "control");
    b["operationId"] = 2;
    std::vector<uint8_t> bytes = framed(a.dump());
    const auto second = framed(b.dump());
    bytes.insert(bytes.end(), second.begin(), second.end());
    const auto third = framed(envelope("shutdown", "control").dump());
    bytes.insert(bytes.end(), third.begin(), third.begin() + 3);  // one to three header bytes wait

    const auto got = decode_frames(buffer, bytes.data(), bytes.size());
    // An assertion that stops the test, because the lines after it index into the result.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].operationId, 1u);
    EXPECT_EQ(got[1].operationId, 2u);
    EXPECT_EQ(buffer.bytes.size(), 3u);

    // The rest of the third frame, in two more reads.
    EXPECT_TRUE(decode_frames(buffer, third.data() + 3, 5).empty());
    // Eight bytes have been given by now: three and then five, which makes the full header and
    // four bytes of payload. The decoder therefore knows the length but still has to wait for the
    // rest.
    const auto last = decode_frames(buffer, third.data() + 8, third.size() - 8);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].type, kShutdown);
    EXPECT_EQ(last[0].helperEpoch, 5u);
    EXPECT_TRUE(buffer.bytes.empty());
}

// Three frames end in a single call: the one begun earlier, a good one and a bad one. The
// exception takes the place of the return value, so the two good messages are not delivered
// either.
TEST(HelperFrameStream, AnErrorDeliversNothingAndKeepsNoPartialState) {
    FrameBuffer buffer;
    const auto good = framed(envelope("health", "control").dump());
    const auto partial = framed(envelope("health", "control").dump());
    // Six bytes are the header and the first two of the payload, so the failing call starts with a
    // frame already under way.
    ASSERT_TRUE(decode_frames(buffer, partial.data(), 6).empty());
    const size_t before = buffer.bytes.size();
    std::vector<uint8_t> bytes(partial.begin() + 6, partial.end());
    bytes.insert(bytes.end(), good.begin(), good.end());
    // The length is correct and the text is valid JSON, so the refusal comes from the payload not
    // being an object with a type, after the frames before it were complete.
    const auto bad = framed("[1]");
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    EXPECT_EQ(errorOf(buffer, bytes), "unknown_message_type");
    // The buffer goes back to the size it had before the failing call: the earlier six bytes'
    // worth of state is kept, and nothing from the refused read is added to it.
    EXPECT_EQ(buffer.bytes.size(), before);
}

struct RuleCase {
    const char *name;
    std::string payload;
    const char *error;  // "" = valid
};
class HelperFrameRules : public ::testing::TestWithParam<RuleCase> {};

// The header is built from the payload's real size, so each error here comes from the content.
// Where a payload breaks two rules, the expected code fixes the order of the checks: an unknown
// type wins over a wrong version, and a bad operation id wins over a role the type does not allow.
TEST_P(HelperFrameRules, NameTheFirstRuleBroken) {
    FrameBuffer buffer;
    EXPECT_EQ(errorOf(buffer, framed(GetParam().payload)), GetParam().error) << GetParam().payload;
}

// Merges the fields over a valid envelope: a key that exists is replaced, a new one is added. It
// cannot remove a key, so cases with an absent key are written out as raw text.
std::string with(const char *type, const char *role, json fields) {
    json j = envelope(type, role);
    // An empty pair of braces arrives as a JSON null, not as an empty object, and update throws on
    // anything but an object.
    if (fields.is_object()) j.update(fields);
    // dump throws on invalid UTF-8, which is why the cases with broken bytes are spelled as
    // literals and do not pass through here.
    return j.dump();
}

// Numbers are judged by their JSON form as well as their value: 3.0 and 1e2 are refused where an
// integer is wanted. Ids end at 9223372036854775807, the signed 64-bit maximum. Threads run from 1
// to 64, and 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to 32 bits before the
// range check. The nesting case inserts its 300 brackets at index 1, just after the opening brace,
// so the rest of the message stays valid.
const RuleCase kRuleCases[] = {
    {"valid_health", with("health", "control", {}), ""},
    {"extra_keys_ignored", with("health", "control", {{"profileTag", "x"}, {"more", {1, 2}}}), ""},
    {"array_payload", "[1,2]", "unknown_message_type"},
    {"string_payload", "\"health\"", "unknown_message_type"},
    {"not_json", "{\"type\":", "malformed_frame"},
    {"comment", "{/*x*/\"type\":\"health\"}", "malformed_frame"},
    {"trailing_value", with("health", "control", {}) + "{}", "malformed_frame"},
    {"invalid_utf8_in_string", "{\"type\":\"health\",\"x\":\"\xFF\"}", "malformed_frame"},
    {"overlong_utf8", "{\"type\":\"health\",\"x\":\"\xC0\xAF\"}", "malformed_frame"},
    {"nested_past_the_parse_limit", with("health", "control", {}).insert(1, "\"x\":" + std::string(300, '[') + std::string(300, ']') + ","),
     "malformed_frame"},
    {"no_type", R"({"protocolVersion":3})", "unknown_message_type"},
    {"type_not_string", with("health", "control", {{"type", 1}}), "unknown_message_type"},
    {"unknown_type", with("health", "control", {{"type", "status"}}), "unknown_message_type"},
    {"unknown_type_before_version", with("health", "control", {{"type", "x"}, {"protocolVersion", 9}}),
     "unknown_message_type"},
    {"version_float", with("health", "control", {{"protocolVersion", 3.0}}), "invalid_field"},
    {"version_text", with("health", "control", {{"protocolVersion", "3"}}), "invalid_field"},
    {"version_two", with("health", "control", {{"protocolVersion", 2}}), "version_mismatch"},
    {"version_absent", R"({"type":"health","role":"control","helperEpoch":1,"modelEpoch":0,"operationId":0})",
     "invalid_field"},
    {"role_unknown", with("health", "worker", {}), "invalid_role"},
    {"role_absent", R"({"type":"health","protocolVersion":3,"helperEpoch":1,"modelEpoch":0,"operationId":0})",
     "invalid_role"},
    {"generate_as_embedding", with("generate", "embedding", {{"prompt", "x"}, {"maxTokens", 1}}), "invalid_role"},
    {"cancel_as_control", with("cancel", "control", {}), "invalid_role"},
    {"hello_as_generation", with("hello", "generation", {}), "invalid_role"},
    {"tokenize_as_embedding", with("tokenize", "embedding", {{"prompt", "x"}}), ""},
    {"role_and_id_both_wrong_is_the_id", with("health", "generation", {{"operationId", -1}}), "invalid_field"},
    {"operation_id_negative", with("health", "control", {{"operationId", -1}}), "invalid_field"},
    {"operation_id_2_pow_63", R"({"type":"health","protocolVersion":3,"role":"control","helperEpoch":1,"modelEpoch":0,"operationId":9223372036854775808})",
     "invalid_field"},
    {"operation_id_max", R"({"type":"health","protocolVersion":3,"role":"control","helperEpoch":1,"modelEpoch":0,"operationId":9223372036854775807})",
     ""},
    {"epoch_exponent", R"({"type":"health","protocolVersion":3,"role":"control","helperEpoch":1e2,"modelEpoch":0,"operationId":0})",
     "invalid_field"},
    {"progress_total_null", with("progress", "generation", {{"phase", "decode"}, {"completed", 1}, {"total", nullptr}}),
     ""},
    {"progress_total_absent", with("progress", "generation", {{"phase", "decode"}, {"completed", 1}}), ""},
    {"progress_completed_over_total",
     with("progress", "generation", {{"phase", "decode"}, {"completed", 5}, {"total", 3}}), "invalid_field"},
    {"progress_unknown_phase", with("progress", "generation", {{"phase", "warmup"}, {"completed", 0}}),
     "invalid_field"},
    {"embedding_load_threads_zero", with("embedding_load", "embedding", {{"backend", 0}, {"threads", 0}}),
     "invalid_field"},
    {"embedding_load_threads_65", with("embedding_load", "embedding", {{"backend", 0}, {"threads", 65}}),
     "invalid_field"},
    {"embedding_load_threads_wraps_32_bits",
     with("embedding_load", "embedding", {{"backend", 0}, {"threads", 4294967297ll}}), "invalid_field"},
    {"embedding_load_backend_two", with("embedding_load", "embedding", {{"backend", 2}, {"threads", 2}}),
     "invalid_field"},
    {"embedding_load_limits", with("embedding_load", "embedding", {{"backend", 0}, {"threads", 64}}), ""},
    {"token_count_failed_without_count", with("token_count", "generation", {{"success", false}, {"code", "x"}}), ""},
    {"token_count_success_without_count", with("token_count", "generation", {{"success", true}}), "invalid_field"},
    {"loaded_code_not_text", with("loaded", "generation", {{"success", false}, {"code", 5}}), "invalid_field"},
    {"generate_without_prompt", with("generate", "generation", {{"maxTokens", 4}}), "invalid_field"},
    {"generate_budget_fraction", with("generate", "generation", {{"prompt", "x"}, {"maxTokens", 4.5}}),
     "invalid_field"},
    {"load_without_batch", with("load", "generation", {{"nCtx", 1}, {"nGpuLayers", 1}}), "invalid_field"},
    {"load_negative_gpu_layers", with("load", "generation", {{"nCtx", 1}, {"nBatch", 1}, {"nGpuLayers", -1}}), ""},
    {"embed_input_not_text", with("embed", "embedding", {{"input", 3}}), "invalid_field"},
    {"token_without_bytes", with("token", "generation", {}), "invalid_field"},
    {"probed_missing_flag", with("generation_probed", "generation", {{"hasGpu", true}}), "invalid_field"},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperFrameRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HelperFrameEncode, WritesSortedCompactRawUtf8AndOverwritesTheEnvelope) {
    HelperMessage m;
    m.type = kToken;
    m.role = kGeneration;
    m.helperEpoch = 9;
    m.modelEpoch = 2;
    m.operationId = 4;
    // The fields carry a type and a role that contradict the message. The expected text has token
    // and generation, so the envelope must be written over the fields and not the other way round.
    m.fields = {{"type", "hello"}, {"role", "control"}, {"bytes", "w6k="}, {"note", "caf\xC3\xA9"}};
    const auto bytes = encode_frame(m);
    const std::string text(bytes.begin() + 4, bytes.end());
    EXPECT_EQ(text,
              "{\"bytes\":\"w6k=\",\"helperEpoch\":9,\"modelEpoch\":2,\"note\":\"caf\xC3\xA9\",\"operationId\":4,"
              "\"protocolVersion\":3,\"role\":\"generation\",\"type\":\"token\"}");
    // The first three bytes are widened before the shift: a uint8_t would be promoted to a signed
    // int, where a high bit moved up by 24 does not fit.
    EXPECT_EQ((uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]),
              text.size());
    FrameBuffer buffer;
    const auto back = decode_frames(buffer, bytes.data(), bytes.size());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].type, kToken);
    EXPECT_EQ(back[0].modelEpoch, 2u);
}

// Type and role are plain ints, so a case can hold a number that has no name, such as 99 or 7.
struct EncodeRefusal {
    const char *name;
    int type;
    int role;
    json fields;
    const char *error;
};
class HelperFrameEncodeRefusal : public ::testing::TestWithParam<EncodeRefusal> {};
// Encoding has to fail with a protocol error that carries the same kind of code as decoding. A
// normal return is reported as a failure by hand, because without that the test would pass with
// nothing checked.
TEST_P(HelperFrameEncodeRefusal, NeverProducesAFrameTheHelperWouldRefuse) {
    HelperMessage m;
    m.type = GetParam().type;
    m.role = GetParam().role;
    m.fields = GetParam().fields;
    try {
        encode_frame(m);
        ADD_FAILURE() << "encoded";
    } catch (const RoziLocalAiProtocolError &e) {
        EXPECT_EQ(e.code(), GetParam().error);
    }
}
// The last text is exactly 16 MiB, which is the limit for the whole payload, so the envelope and
// the quotes around it are what push the frame over. In the progress cases, 7 of 3 and -1 of 3
// break the range from either side.
const EncodeRefusal kEncodeRefusals[] = {
    {"type_without_name", 99, kControl, json::object(), "unknown_message_type"},
    {"role_without_name", kHealth, 7, json::object(), "invalid_role"},
    {"role_rule", kToken, kEmbedding, {{"bytes", "AA=="}}, "invalid_role"},
    {"progress_over_total", kProgress, kGeneration, {{"phase", "decode"}, {"completed", 7}, {"total", 3}},
     "invalid_field"},
    {"progress_negative", kProgress, kGeneration, {{"phase", "decode"}, {"completed", -1}, {"total", 3}},
     "invalid_field"},
    {"invalid_utf8", kHealthReply, kControl, {{"healthy", true}, {"x", "\xFF"}}, "malformed_frame"},
    {"over_the_limit", kHealthReply, kControl, {{"x", std::string(16u * 1024 * 1024, 'a')}}, "frame_oversized"},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperFrameEncodeRefusal, ::testing::ValuesIn(kEncodeRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// The array is dropped without an error and the frame holds just the six envelope keys. The
// expected zeros also fix the defaults of the epochs and the operation id, which this test leaves
// unset.
TEST(HelperFrameEncode, ANonObjectFieldValueBecomesAnEmptyObject) {
    HelperMessage m;
    m.type = kHealth;
    m.role = kControl;
    m.fields = json::array({1, 2});
    const auto bytes = encode_frame(m);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.end()),
              R"({"helperEpoch":0,"modelEpoch":0,"operationId":0,"protocolVersion":3,"role":"control","type":"health"})");
}

// The helper writes its phase reports with a fixed-shape writer: the bytes must be the general
// encoder's, and it must refuse what the general encoder refuses.
struct ProgressFrameCase {
    const char *name;
    // Unsigned, so that a case can hold 2^63, one above the largest id the protocol accepts.
    uint64_t helperEpoch, modelEpoch, operationId;
    int role;
    const char *phase;
    int64_t completed, total;
    bool poisoned;
};
class HelperProgressFrame : public ::testing::TestWithParam<ProgressFrameCase> {};
// The table states no expected result: the general encoder is run first and its outcome is the
// standard, both for whether a frame is written and for its bytes. A change to the progress rules
// or to the JSON layout therefore has to be made in both writers.
TEST_P(HelperProgressFrame, IsTheGeneralEncodersFrameOrNothing) {
    const ProgressFrameCase &c = GetParam();
    HelperMessage m;
    m.type = kProgress;
    m.role = c.role;
    m.helperEpoch = c.helperEpoch;
    m.modelEpoch = c.modelEpoch;
    m.operationId = c.operationId;
    m.fields = {{"phase", c.phase}, {"completed", c.completed}, {"total", c.total}, {"runtimePoisoned", c.poisoned}};
    // Stays empty when the encoder throws. A real frame has at least its four header bytes, so
    // empty can stand for refused.
    std::string general;
    try {
        const auto bytes = encode_frame(m);
        general.assign(bytes.begin(), bytes.end());
    } catch (const RoziLocalAiProtocolError &) {
    }
    // Starts with text in it to show that the writer replaces the old content and does not append,
    // and that it clears the string when it refuses.
    std::string fast = "left over";
    const bool written = encode_progress_frame(fast, c.helperEpoch, c.modelEpoch, c.operationId, c.role, c.phase,
                                               c.completed, c.total, c.poisoned);
    EXPECT_EQ(written, !general.empty());
    // Covers the length header too, since the general frame was copied whole.
    EXPECT_EQ(fast, general);
}
// The pairs sit on the edges of the rules: 69 of 69 and 0 of 100 are valid counts, 7 of 3 is not.
// INT64_MAX and the value one above it test the id range from both sides, and the largest ids and
// counts also give the longest numbers to print.
const ProgressFrameCase kProgressFrames[] = {
    {"decode", 7, 1, 42, kGeneration, "decode", 16, 128, false},
    {"prompt_eval_poisoned", 1, 0, 1, kGeneration, "prompt_eval", 69, 69, true},
    {"embedding_role", 3, 5, 9, kEmbedding, "model_load", 0, 100, false},
    {"largest_ids", uint64_t(INT64_MAX), uint64_t(INT64_MAX), uint64_t(INT64_MAX), kGeneration, "terminal", INT64_MAX,
     INT64_MAX, false},
    {"id_above_the_signed_range", uint64_t(INT64_MAX) + 1, 1, 1, kGeneration, "decode", 1, 1, false},
    {"count_below_zero", 7, 1, 1, kGeneration, "tokenize", -1, 3, false},
    {"total_below_count", 7, 1, 1, kGeneration, "decode", 7, 3, false},
    {"unknown_phase", 7, 1, 1, kGeneration, "warming", 1, 1, false},
    {"control_role", 7, 1, 1, kControl, "decode", 1, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperProgressFrame, ::testing::ValuesIn(kProgressFrames),
                         [](const auto &info) { return std::string(info.param.name); });

// The successful end of a generation has a fixed-shape writer too: where it writes, the bytes are
// the general encoder's; what it leaves (a count below zero, which the general encoder still
// writes, or an id it refuses) it leaves empty.
struct TerminalFrameCase {
    const char *name;
    uint64_t helperEpoch, modelEpoch, operationId;
    int64_t promptTokens, generatedTokens, effectiveMaxTokens;
    bool poisoned;
    // Given for each case because the general encoder's outcome does not decide it: with -1
    // generated tokens that encoder returns a frame while this writer declines.
    bool written;
};
class HelperTerminalFrame : public ::testing::TestWithParam<TerminalFrameCase> {};
TEST_P(HelperTerminalFrame, IsTheGeneralEncodersFrameOrNothing) {
    const TerminalFrameCase &c = GetParam();
    HelperMessage m;
    m.type = kTerminal;
    m.role = kGeneration;
    m.helperEpoch = c.helperEpoch;
    m.modelEpoch = c.modelEpoch;
    m.operationId = c.operationId;
    // Success and the generation role are constants here because the fixed-shape writer has no
    // parameter for either. The three counts and the flag must match its output key for key.
    m.fields = {{"success", true},
                {"promptTokens", c.promptTokens},
                {"generatedTokens", c.generatedTokens},
                {"effectiveMaxTokens", c.effectiveMaxTokens},
                {"runtimePoisoned", c.poisoned}};
    std::string general;
    try {
        const auto bytes = encode_frame(m);
        general.assign(bytes.begin(), bytes.end());
    } catch (const RoziLocalAiProtocolError &) {
    }
    std::string fast = "left over";
    EXPECT_EQ(encode_terminal_frame(fast, c.helperEpoch, c.modelEpoch, c.operationId, c.promptTokens,
                                    c.generatedTokens, c.effectiveMaxTokens, c.poisoned),
              c.written);
    // A declined frame must leave the string empty even where the general encoder produced one, so
    // a caller can fall back on that encoder without stale bytes.
    EXPECT_EQ(fast, c.written ? general : std::string());
}
// Zero generated tokens is a valid count and is written; the boundary lies between 0 and -1. The
// id case puts 2^63 in the model epoch, while the progress table puts it in the helper epoch.
const TerminalFrameCase kTerminalFrames[] = {
    {"budget_reached", 7, 1, 42, 19, 16, 16, false, true},
    {"poisoned_no_tokens", 1, 0, 1, 1, 0, 128, true, true},
    {"largest", uint64_t(INT64_MAX), uint64_t(INT64_MAX), uint64_t(INT64_MAX), INT64_MAX, INT64_MAX, INT64_MAX, false,
     true},
    {"count_below_zero", 7, 1, 42, 19, -1, 16, false, false},
    {"id_above_the_signed_range", 7, uint64_t(INT64_MAX) + 1, 42, 19, 16, 16, false, false},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperTerminalFrame, ::testing::ValuesIn(kTerminalFrames),
                         [](const auto &info) { return std::string(info.param.name); });

// The count constant itself is refused, so it is an exclusive upper bound, and -1 tests the lower
// end. Both throw the protocol error and return no placeholder name.
TEST(HelperFrameNames, TurnNumbersBackIntoNames) {
    EXPECT_EQ(message_type_name(kHello), "hello");
    EXPECT_EQ(message_type_name(kGenerationProbed), "generation_probed");
    EXPECT_EQ(message_type_name(kEmbeddingUnloaded), "embedding_unloaded");
    EXPECT_THROW(message_type_name(kMessageTypeCount), RoziLocalAiProtocolError);
    EXPECT_THROW(message_type_name(-1), RoziLocalAiProtocolError);
}

// A std::string holds the input because it keeps its own length, so a zero byte can be part of the
// data.
struct Base64Case {
    const char *name;
    std::string bytes;
    const char *want;
};
class HelperBase64 : public ::testing::TestWithParam<Base64Case> {};
TEST_P(HelperBase64, PadsTheLastGroup) {
    const auto &b = GetParam().bytes;
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t *>(b.data()), b.size()), GetParam().want);
}
// One byte left over gives two characters and two padding signs: E2 is 11100010, split into 111000
// (56, '4') and 10 filled up to 100000 (32, 'g'). The high_bits case yields the values 62 and 63,
// which fixes '+' and '/' as the last two letters of the alphabet. The string with zero bytes
// passes its length of 4, as the literal alone would end at the first zero.
const Base64Case kBase64Cases[] = {
    {"three_bytes", "abc", "YWJj"},
    {"two_bytes", "\xC3\xA9", "w6k="},
    {"one_byte", "\xE2", "4g=="},
    {"high_bits", std::string("\xFB\xFF\xBF", 3), "+/+/"},
    {"with_nul", std::string("a\0b\0", 4), "YQBiAA=="},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperBase64, ::testing::ValuesIn(kBase64Cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
