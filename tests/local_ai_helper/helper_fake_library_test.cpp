// The helper program linked to the scripted fake of the inference library: start arguments,
// protocol violations, and the failures llama.cpp cannot produce on demand.
#include "helper_host.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace rozi::helper_test;
using rozi::helper_test::operator<<;  // found next to the cases, where the printer looks

// The script travels in the child's environment, so each helper process has its own and tests do
// not affect one another through it. An empty script leaves the fake at its defaults, which load
// and generate successfully.
HelperProcessOptions fakeOptions(std::string script = "", std::vector<std::pair<std::string, std::string>> env = {}) {
    HelperProcessOptions o;
    o.executable = ROZI_HELPER_FAKE_EXE;
    env.emplace_back("ROZI_LLAMA_FAKE", std::move(script));
    o.environment = std::move(env);
    return o;
}

// Any readable descriptor stands in for a model file: the fake never reads it.
int dummyModelFd() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// ---- start arguments ------------------------------------------------------------------------

struct ArgumentCase {
    const char *name;
    std::vector<std::string> arguments;
    int wantExit;  // -1: starts and greets
};
class HelperStartArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(HelperStartArguments, DecideWhetherTheHelperStarts) {
    HelperProcessOptions o = fakeOptions();
    // The default arguments are switched off so that the case's own list is all the helper gets.
    o.defaultArguments = false;
    o.arguments = GetParam().arguments;
    // The host stamps its messages with this epoch, and a message with another one ends the helper
    // with 76. The cases that start must therefore settle on 9, or the shutdown below would not
    // end with 0.
    o.helperEpoch = 9;
    HelperHost host(o);
    // A refused start is judged by its exit code alone; there is no greeting to wait for.
    if (GetParam().wantExit >= 0) {
        EXPECT_EQ(host.waitExit(), GetParam().wantExit);
        return;
    }
    auto hello = host.next();
    ASSERT_TRUE(hello) << "the helper did not start";
    EXPECT_EQ((*hello)["helperEpoch"], 9);
    host.send(host.message("shutdown", "control", 0, 0));
    EXPECT_EQ(host.waitExit(), 0);
}

// The descriptor cases surround the accepted range: 2147483648 is one more than a signed 32-bit
// integer holds and is refused as an argument, while 2147483647 passes the parser and fails only
// when it is used, hence 70 instead of 64. For a repeated epoch the last well-formed value counts:
// 7 then 9 gives 9, and 9 then "5x" stays 9.
const ArgumentCase kArgumentCases[] = {
    {"none", {}, 64},
    {"epoch_zero", {"--helper-epoch=0", "--control-fd={fd}"}, 64},
    {"epoch_missing", {"--control-fd={fd}"}, 64},
    {"descriptor_missing", {"--helper-epoch=9"}, 64},
    {"descriptor_not_a_number", {"--helper-epoch=9", "--control-fd=1x"}, 64},
    {"descriptor_too_large", {"--helper-epoch=9", "--control-fd=2147483648"}, 64},
    {"descriptor_negative", {"--helper-epoch=9", "--control-fd=-3"}, 64},
    // The largest number allowed, but no open descriptor: "hello" cannot be sent.
    {"descriptor_not_open", {"--helper-epoch=9", "--control-fd=2147483647"}, 70},
    {"valid", {"--helper-epoch=9", "--control-fd={fd}", "--parent-pid=1"}, -1},
    {"later_epoch_wins", {"--helper-epoch=7", "--helper-epoch=9", "--control-fd={fd}"}, -1},
    {"malformed_later_epoch_is_ignored", {"--helper-epoch=9", "--helper-epoch=5x", "--control-fd={fd}"}, -1},
    {"unknown_arguments_are_ignored", {"--verbose", "--helper-epoch=9", "--control-fd={fd}"}, -1},
};
// The case name becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Helper, HelperStartArguments, ::testing::ValuesIn(kArgumentCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- protocol violations end the helper with 76 ------------------------------------------------

struct ViolationCase {
    const char *name;
    // Builds the bytes to send once hello has arrived.
    std::vector<uint8_t> (*bytes)(const HelperHost &);
};

std::vector<uint8_t> text(const char *s) { return HelperHost::frameOfText(s); }

// Each case breaks one rule. The bytes 01 00 00 01 read as 16777217 in either byte order, one more
// than 2^24, and no payload follows, so the helper must refuse on the length alone. In the UTF-8
// case C3 opens a two-byte character, but 28 cannot continue one. A fresh helper is at model epoch
// 0, which makes 3 a wrong epoch for the probe.
const ViolationCase kViolationCases[] = {
    {"wrong_helper_epoch",
     [](const HelperHost &h) {
         Json m = h.message("health", "control", 0, 0);
         m["helperEpoch"] = h.helperEpoch() + 1;
         return HelperHost::frame(m);
     }},
    {"header_over_the_limit_without_payload",
     [](const HelperHost &) { return std::vector<uint8_t>{0x01, 0x00, 0x00, 0x01}; }},
    {"zero_length", [](const HelperHost &) { return std::vector<uint8_t>{0, 0, 0, 0}; }},
    {"invalid_utf8",
     [](const HelperHost &) { return text("{\"type\":\"health\",\"x\":\"\xC3\x28\"}"); }},
    {"not_json", [](const HelperHost &) { return text("{type: health}"); }},
    {"array_payload", [](const HelperHost &) { return text("[1,2,3]"); }},
    {"number_payload", [](const HelperHost &) { return text("42"); }},
    {"trailing_text",
     [](const HelperHost &h) {
         return HelperHost::frameOfText(h.message("health", "control", 0, 0).dump() + " {}");
     }},
    {"helper_only_type", [](const HelperHost &h) { return HelperHost::frame(h.message("hello", "control", 0, 0)); }},
    {"protocol_error_type",
     [](const HelperHost &h) { return HelperHost::frame(h.message("protocol_error", "control", 0, 0)); }},
    {"load_without_descriptor",
     [](const HelperHost &h) {
         // Epoch 1 is the right one for a first load and the fields are well formed, so the absent
         // descriptor is what breaks the rule.
         return HelperHost::frame(h.message("load", "generation", 1, 1,
                                            {{"nCtx", 8192}, {"nBatch", 512}, {"nGpuLayers", 0}}));
     }},
    {"stale_model_epoch",
     [](const HelperHost &h) { return HelperHost::frame(h.message("generation_probe", "generation", 3, 1)); }},
    {"operation_id_zero",
     [](const HelperHost &h) { return HelperHost::frame(h.message("generation_probe", "generation", 0, 0)); }},
    {"generate_in_the_embedding_role",
     [](const HelperHost &h) {
         return HelperHost::frame(h.message("generate", "embedding", 0, 1, {{"prompt", "x"}, {"maxTokens", 1}}));
     }},
    {"version_two",
     [](const HelperHost &h) {
         Json m = h.message("health", "control", 0, 0);
         m["protocolVersion"] = 2;
         return HelperHost::frame(m);
     }},
    {"good_frame_then_bad_frame_in_one_read",
     [](const HelperHost &h) {
         // Both frames arrive in one write. The test accepts no reply at all, so even the good
         // health request in front must stay unanswered.
         auto bytes = HelperHost::frame(h.message("health", "control", 0, 1));
         auto bad = text("[]");
         bytes.insert(bytes.end(), bad.begin(), bad.end());
         return bytes;
     }},
};

class HelperProtocolViolation : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(HelperProtocolViolation, EndsTheHelperWithoutAReply) {
    HelperHost host(fakeOptions());
    ASSERT_TRUE(host.next()) << "no hello";
    // The bytes are built only now because a case may need the running host for its epoch. The
    // greeting was taken off the socket first, so that anything read later would be a reply.
    host.sendBytes(GetParam().bytes(host));
    EXPECT_EQ(host.waitExit(), 76);
    // Read after the exit on purpose: a reply written just before the helper ended would still be
    // waiting in the socket and would be caught here.
    EXPECT_FALSE(host.next(1000).has_value()) << "a violation is never answered";
}
INSTANTIATE_TEST_SUITE_P(Helper, HelperProtocolViolation, ::testing::ValuesIn(kViolationCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HelperConnection, AFrameSplitOverThreeWritesIsAnsweredOnceWhole) {
    HelperHost host(fakeOptions());
    ASSERT_TRUE(host.next());
    const auto bytes = HelperHost::frame(host.message("health", "control", 0, 77));
    // The first cut falls inside the four-byte length and the second inside the payload, so the
    // helper has to keep a partial length as well as a partial body between reads.
    host.sendBytes({bytes.begin(), bytes.begin() + 2});
    host.sendBytes({bytes.begin() + 2, bytes.begin() + 10});
    EXPECT_TRUE(host.silentFor(200)) << "an incomplete frame must not be answered";
    host.sendBytes({bytes.begin() + 10, bytes.end()});
    auto reply = host.next();
    ASSERT_TRUE(reply);
    // The operation id is echoed, which shows that the reply belongs to the reassembled request.
    EXPECT_EQ((*reply)["operationId"], 77);
}

TEST(HelperConnection, ThePeerClosingMidFrameEndsWith74) {
    HelperHost host(fakeOptions());
    ASSERT_TRUE(host.next());
    const auto bytes = HelperHost::frame(host.message("health", "control", 0, 1));
    // Six bytes are the whole length and two bytes of payload, so the helper knows that more is
    // due when the socket closes. That ends with 74, not with the 76 of a malformed frame.
    host.sendBytes({bytes.begin(), bytes.begin() + 6});
    host.closeSocket();
    EXPECT_EQ(host.waitExit(), 74);
}

// ---- operations against the scripted library ---------------------------------------------------

class HelperFake : public ::testing::Test {
protected:
    // Starts a helper with the script and takes its greeting, so the next frame a test reads is
    // the answer to its own first request. It must run before any other method of the fixture,
    // since they all use host_.
    void start(std::string script, std::vector<std::pair<std::string, std::string>> env = {}) {
        // The process id and the test name keep tests that run side by side from writing to the
        // same log.
        logPath_ = ::testing::TempDir() + "fake-llama-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // The fake appends to its log, so lines left by an earlier run would be counted as this
        // run's.
        std::remove(logPath_.c_str());
        env.emplace_back("ROZI_LLAMA_FAKE_LOG", logPath_);
        host_ = std::make_unique<HelperHost>(fakeOptions(std::move(script), std::move(env)));
        ASSERT_TRUE(host_->next());
    }
    // The probe has to come first: a load without one is refused with
    // "local_platform_unsupported". Two operation ids are used, op and op + 1, so after
    // probeAndLoad(1) the next free id is 3.
    Json probeAndLoad(uint64_t op) {
        host_->send(host_->message("generation_probe", "generation", epoch_, op));
        host_->until("generation_probed");
        return load(op + 1);
    }
    // Sends a load for the epoch after the current one and returns its "loaded" frame, or null if
    // no frame came. The progress frames before it are discarded, so a test that needs them sends
    // the load itself.
    Json load(uint64_t op, Json extra = Json::object()) {
        Json fields = {{"nCtx", 8192}, {"nBatch", 512}, {"nGpuLayers", 0}, {"modelFileBytes", 1000}};
        // Fields of the case replace the defaults of the same name, so {"modelFileBytes", 0} turns
        // 1000 into 0.
        fields.update(extra);
        const int fd = dummyModelFd();
        // The helper gets a descriptor of its own with the message, so the one here can be closed
        // right after sending; closing it does not take the model file away from the helper.
        host_->send(host_->message("load", "generation", epoch_ + 1, op, fields), fd);
        ::close(fd);
        auto frames = host_->until("loaded");
        // Only a successful load moves the epoch, as in the helper. After a failure the next load
        // must carry the same number again.
        if (!frames.empty() && frames.back()["success"] == true) epoch_ += 1;
        return frames.empty() ? Json() : frames.back();
    }
    // Fills in only the fields that the case left out, so a deliberate 0 or a value of the wrong
    // type reaches the helper unchanged. Returns all frames up to and including the terminal one.
    std::vector<Json> generate(uint64_t op, Json fields) {
        if (!fields.contains("prompt")) fields["prompt"] = "hello";
        if (!fields.contains("maxTokens")) fields["maxTokens"] = 8;
        if (!fields.contains("availableCapacityBytes")) fields["availableCapacityBytes"] = kGrantedBytes;
        host_->send(host_->message("generate", "generation", epoch_, op, fields));
        return host_->until("terminal");
    }
    // Returns the whole lines that begin with the prefix, in the order of the calls. A log that
    // does not exist gives an empty list.
    std::vector<std::string> logLines(const std::string &prefix) {
        std::ifstream in(logPath_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    std::unique_ptr<HelperHost> host_;
    std::string logPath_;
    // The generation model epoch that the helper is expected to be at: 0 after the start, then one
    // more for each successful load. Tests that load or unload without load() must set it
    // themselves.
    uint64_t epoch_ = 0;
};

struct GenerateFailureCase {
    const char *name;
    const char *script;
    Json fields;
    const char *wantCode;
};
class HelperFakeGenerateFailure : public HelperFake, public ::testing::WithParamInterface<GenerateFailureCase> {};

TEST_P(HelperFakeGenerateFailure, EndsWithOneTerminalNamingTheCause) {
    start(GetParam().script);
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    const auto frames = generate(10, GetParam().fields);
    const Json &terminal = frames.back();
    EXPECT_EQ(terminal["success"], false);
    EXPECT_EQ(terminal["code"], GetParam().wantCode);
    // A failed generation must leave the counts out altogether; a zero could be taken for a real
    // count.
    EXPECT_FALSE(terminal.contains("promptTokens"));
    EXPECT_FALSE(terminal.contains("generatedTokens"));
    // The last progress report, with the phase "terminal", comes directly before the terminal
    // frame.
    EXPECT_EQ(frames[frames.size() - 2]["phase"], "terminal");
    // The helper is idle again: the next operation is accepted.
    host_->send(host_->message("tokenize", "generation", epoch_, 11, {{"prompt", "ab"}}));
    auto count = host_->next();
    ASSERT_TRUE(count);
    // Only the type is checked, because with "tokenize=zero" or "tokenize=invalid" this count
    // meets the same scripted tokenizer as the generation did.
    EXPECT_EQ((*count)["type"], "token_count");
}

// The last two cases use the default training length of 1024 and the 256 tokens that are kept
// free. A prompt of 768 leaves exactly 256 and so nothing to generate with; 767 leaves 257, room
// for one token, and a budget of 2 is refused. The case without memory fails because no context
// exists yet that could be reused.
const GenerateFailureCase kGenerateFailures[] = {
    {"library_too_long", "generate=too_long", Json::object(), "context_too_long"},
    {"library_failure", "generate=fail", Json::object(), "local_native_execution_failed"},
    {"library_cancelled", "generate=cancelled", Json::object(), "local_generation_cancelled"},
    {"tokenizer_fails", "tokenize=zero", Json::object(), "local_native_invalid_input"},
    {"text_cannot_be_tokenised", "tokenize=invalid", Json::object(), "local_native_invalid_input"},
    {"context_creation_fails", "context=fail", Json::object(), "local_capacity_insufficient"},
    {"no_memory_granted", "", Json{{"availableCapacityBytes", 0}}, "local_capacity_insufficient"},
    {"budget_below_one", "", Json{{"maxTokens", 0}}, "local_native_invalid_input"},
    {"temperature_not_a_number", "", Json{{"temperature", "hot"}}, "local_native_invalid_input"},
    {"prompt_leaves_256", "tokenize=768", Json::object(), "context_too_long"},
    {"room_257_budget_2", "tokenize=767", Json{{"maxTokens", 2}}, "context_too_long"},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperFakeGenerateFailure, ::testing::ValuesIn(kGenerateFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// The context sizes in the log show which requests made a new context and which kept the old one.
TEST_F(HelperFake, ContextIsSizedToTheRequestThenGrownNeverShrunk) {
    start("ctx_train=4096,tokenize=100");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    // 100 prompt tokens + 300 to generate + 256 spare = 656, and the expected context is 768, the
    // next multiple of 256.
    auto first = generate(10, {{"maxTokens", 300}});
    ASSERT_EQ(first.back()["success"], true);
    EXPECT_EQ(first.back()["promptTokens"], 100);
    EXPECT_EQ(first.back()["generatedTokens"], 300);
    EXPECT_EQ(first.back()["effectiveMaxTokens"], 300);
    // A later request that fits keeps the context, even with no memory granted.
    auto fits = generate(11, {{"maxTokens", 100}, {"availableCapacityBytes", 0}});
    EXPECT_EQ(fits.back()["success"], true);
    // 100 + 644 + 256 = 1000 needs a larger context, made as a growth.
    auto grown = generate(12, {{"maxTokens", 644}});
    ASSERT_EQ(grown.back()["success"], true);
    bool sawGrow = false;
    for (const Json &f : grown) sawGrow = sawGrow || (f["type"] == "progress" && f["phase"] == "context_grow");
    EXPECT_TRUE(sawGrow);
    // Only two contexts were made, so the request in the middle, which needs 100 + 100 + 256 =
    // 456, ran in the 768 one. The growth to 1024 freed the smaller context, and the larger one is
    // still in use.
    EXPECT_EQ(logLines("context_create"), (std::vector<std::string>{"context_create 768", "context_create 1024"}));
    EXPECT_EQ(logLines("context_free"), (std::vector<std::string>{"context_free 768"}));
}

TEST_F(HelperFake, AnUnlimitedTrainingLengthCutsNothing) {
    // A training length of 0 stands for no limit here. Taken as a real length it would leave no
    // room for even one token.
    start("ctx_train=0,tokenize=10");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    auto frames = generate(10, {{"maxTokens", 5000}});
    ASSERT_EQ(frames.back()["success"], true);
    EXPECT_EQ(frames.back()["effectiveMaxTokens"], 5000);
    // 10 + 5000 + 256 = 5266, and the next multiple of 256 is 21 * 256 = 5376.
    EXPECT_EQ(logLines("context_create"), (std::vector<std::string>{"context_create 5376"}));
}

TEST_F(HelperFake, ABudgetIsCutToTheRoomLeft) {
    start("ctx_train=1024,tokenize=512");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    auto frames = generate(10, {{"maxTokens", 1000}});
    ASSERT_EQ(frames.back()["success"], true);
    // 1024 - 512 - 256 = 256 tokens are left, so the 1000 asked for are cut to that and the
    // request still succeeds.
    EXPECT_EQ(frames.back()["effectiveMaxTokens"], 256);
}

TEST_F(HelperFake, EmptyPiecesAndImpossibleProgressWriteNoFrame) {
    start("pieces=with_empty,progress=odd");
    host_->send(host_->message("generation_probe", "generation", 0, 1));
    host_->until("generation_probed");
    const int fd = dummyModelFd();
    // Sent by hand instead of through load(), which returns only the last frame; this test has to
    // look at the progress frames as well.
    host_->send(host_->message("load", "generation", 1, 2,
                               {{"nCtx", 8192}, {"nBatch", 512}, {"nGpuLayers", 0}, {"modelFileBytes", 1000}}),
                fd);
    ::close(fd);
    auto loadFrames = host_->until("loaded");
    ASSERT_EQ(loadFrames.back()["success"], true);
    // The load above bypassed load(), so the epoch is moved by hand; generate() would otherwise
    // send 0.
    epoch_ = 1;
    for (const Json &f : loadFrames) {
        if (f["type"] != "progress") continue;
        EXPECT_GE(f["completed"].get<int64_t>(), 0);
        EXPECT_LE(f["completed"].get<int64_t>(), f["total"].get<int64_t>());
    }
    // The fake makes five load reports and three of them must vanish. The one with phase 6 says 1
    // of 1, which the range checks above would accept, so only this count shows that it was
    // dropped.
    EXPECT_EQ(loadFrames.size(), 4u) << "model_load 0/100 and 100/100, terminal, loaded";
    auto frames = generate(3, {{"maxTokens", 6}});
    int tokens = 0;
    for (const Json &f : frames) tokens += f["type"] == "token";
    // Six pieces are made and those at indexes 1, 3 and 5 are empty. Three token frames go out,
    // yet all six count as generated.
    EXPECT_EQ(tokens, 3);
    EXPECT_EQ(frames.back()["generatedTokens"], 6);
}

TEST_F(HelperFake, ACancelledGenerationIsAcknowledgedBeforeItsTerminal) {
    start("generate=hang");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    host_->send(host_->message("generate", "generation", 1, 10,
                               {{"prompt", "hi"}, {"maxTokens", 4}, {"availableCapacityBytes", kGrantedBytes}}));
    host_->until("token");  // the library is now inside the call
    // A cancel for another epoch or operation is ignored without a reply.
    host_->send(host_->message("cancel", "generation", 2, 10));
    host_->send(host_->message("cancel", "generation", 1, 11));
    host_->send(host_->message("health", "control", 0, 5));
    auto health = host_->next();
    ASSERT_TRUE(health);
    // The health reply is the first frame to come back, which proves that neither of the two
    // cancels was answered or stopped the generation.
    EXPECT_EQ((*health)["type"], "health_reply");
    host_->send(host_->message("cancel", "generation", 1, 10));
    auto frames = host_->until("terminal");
    // At least the acknowledgement, the last progress report and the terminal frame. The
    // acknowledgement must be first, so it cannot wait until the library has returned.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0]["type"], "cancel_ack");
    EXPECT_EQ(frames[0]["operationId"], 10);
    EXPECT_EQ(countOf(frames, "cancel_ack"), 1);
    EXPECT_EQ(frames.back()["success"], false);
    EXPECT_EQ(frames.back()["code"], "local_generation_cancelled");
    // A cancel for the finished operation produces nothing.
    host_->send(host_->message("cancel", "generation", 1, 10));
    EXPECT_TRUE(host_->silentFor(200));
}

// Requests that come in one write with an operation are answered once it is accepted (the cancel
// ends it), and those that follow its last frame at once, as a host sends its next request, are
// answered too; a shutdown that follows at once still ends the helper cleanly.
TEST_F(HelperFake, RequestsBesideAndRightAfterAnOperationAreAllAnswered) {
    start("generate=hang");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    auto together = [](std::initializer_list<Json> payloads) {
        std::vector<uint8_t> bytes;
        for (const Json &p : payloads) {
            const std::vector<uint8_t> f = HelperHost::frame(p);
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        return bytes;
    };
    // One write carries the operation, a health check and the cancel, so the helper may read the
    // last two before the generation is under way. The cancel must neither be lost nor treated as
    // one for an unknown operation.
    host_->sendBytes(together(
        {host_->message("generate", "generation", 1, 10,
                        {{"prompt", "hi"}, {"maxTokens", 4}, {"availableCapacityBytes", kGrantedBytes}}),
         host_->message("health", "control", 0, 5), host_->message("cancel", "generation", 1, 10)}));
    const std::vector<Json> frames = host_->until("terminal");
    EXPECT_EQ(countOf(frames, "health_reply"), 1);
    EXPECT_EQ(countOf(frames, "cancel_ack"), 1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()["code"], "local_generation_cancelled");
    // Twenty rounds follow without a pause, each sent as soon as the answers to the previous one
    // are in, to hit the moment when the helper is just finishing an operation. A single round
    // could easily miss it.
    for (uint64_t op = 11; op < 31; ++op) {
        host_->sendBytes(together({host_->message("tokenize", "generation", 1, op, {{"prompt", "ab"}}),
                                   host_->message("health", "control", 0, op)}));
        // The health check may be answered before or after the count.
        bool counted = false, healthy = false;
        while (!counted || !healthy) {
            const std::optional<Json> f = host_->next();
            // A frame that never comes fails the test here, with the operation that was left
            // without an answer.
            ASSERT_TRUE(f) << "operation " << op;
            if ((*f)["type"] == "token_count") {
                EXPECT_EQ((*f)["operationId"], op);
                counted = true;
            }
            healthy = healthy || (*f)["type"] == "health_reply";
        }
    }
    // Follows the last answer directly, so the helper has to shut down cleanly while its last
    // operation may still be winding up.
    host_->send(host_->message("shutdown", "control", 0, 0));
    EXPECT_EQ(host_->waitExit(), 0);
}

// Frames that travel together keep the order in which the worker made them.
TEST_F(HelperFake, AGenerationsFramesComeInTheOrderTheyWereMade) {
    start("generate=3");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    std::vector<std::string> seen;
    for (const Json &f : generate(10, {{"prompt", "hi"}, {"maxTokens", 3}})) {
        std::string what = f["type"].get<std::string>();
        if (f["type"] == "progress") what += " " + f["phase"].get<std::string>() + " " + f["completed"].dump();
        // The pieces are "x0", "x1" and "x2", so the second byte is the index and shows the order.
        if (f["type"] == "token") what += " " + std::string(1, char(rozi::helper_test::base64Decode(f["bytes"])[1]));
        seen.push_back(what);
    }
    // "hi" makes 2 + 1 = 3 prompt tokens, hence the 3 in the first and the fifth entry. Each token
    // stands before the decode report for it, as the fake calls them, so batching must not move
    // reports ahead of pieces.
    const std::vector<std::string> want = {
        "progress tokenize 3",  "progress context_plan 1", "progress context_create 0", "progress context_create 1",
        "progress prompt_eval 3", "token 0", "progress decode 1", "token 1", "progress decode 2", "token 2",
        "progress decode 3",    "progress terminal 1",     "terminal"};
    EXPECT_EQ(seen, want);
}

// Pieces that come in a burst may travel together, but those up to the first whole character go
// out at once and none is lost or reordered: what is held goes out before the next frame of
// either thread.
TEST_F(HelperFake, APieceBurstKeepsItsOrderAndItsFirstCharacterIsNotHeldBack) {
    start("generate=burst_hang");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    host_->send(host_->message("generate", "generation", 1, 10,
                               {{"prompt", "hi"}, {"maxTokens", 4}, {"availableCapacityBytes", kGrantedBytes}}));
    // Both halves of the first character come while the library still runs, unasked.
    const auto first = host_->until("token");
    ASSERT_FALSE(first.empty());
    // The fake sends C3 and A9 as separate pieces that form one character only together. Each must
    // arrive in a frame of its own, with its byte unchanged.
    EXPECT_EQ(rozi::helper_test::base64Decode(first.back()["bytes"]), std::vector<uint8_t>{0xC3});
    const auto second = host_->next();
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)["type"], "token");
    EXPECT_EQ(rozi::helper_test::base64Decode((*second)["bytes"]), std::vector<uint8_t>{0xA9});
    // The health reply is made while the generation still runs. "b" and "c" may be held back at
    // this point, and the loop below requires both of them in front of the reply.
    host_->send(host_->message("health", "control", 0, 5));
    std::string rest;
    for (;;) {
        auto f = host_->next();
        ASSERT_TRUE(f);
        if ((*f)["type"] == "health_reply") break;
        ASSERT_EQ((*f)["type"], "token") << f->dump();
        for (uint8_t b : rozi::helper_test::base64Decode((*f)["bytes"])) rest += char(b);
    }
    EXPECT_EQ(rest, "bc");
    host_->send(host_->message("cancel", "generation", 1, 10));
    auto frames = host_->until("terminal");
    EXPECT_EQ(frames.front()["type"], "cancel_ack");
    // All four pieces were delivered before the cancel, so another token here would be one sent
    // twice.
    EXPECT_EQ(countOf(frames, "token"), 0);
    EXPECT_EQ(frames.back()["code"], "local_generation_cancelled");
}

// A fast model that stalls in the middle of a reply: the pieces held back to travel together go
// out within the batching window, not when the model speaks again, and every frame keeps its place.
TEST_F(HelperFake, PiecesHeldWhenTheModelStallsGoOutBeforeTheStallEnds) {
    using Clock = std::chrono::steady_clock;
    start("generate=burst_stall,stall_ms=3000");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    host_->send(host_->message("generate", "generation", 1, 10,
                               {{"prompt", "hi"}, {"maxTokens", 4}, {"availableCapacityBytes", kGrantedBytes}}));
    const auto first = host_->until("token");
    ASSERT_FALSE(first.empty());
    // Time is taken from the arrival of the first piece, which leaves the helper's preparation out
    // of the measurement.
    const Clock::time_point firstAt = Clock::now();
    std::string text(1, char(rozi::helper_test::base64Decode(first.back()["bytes"])[0]));
    std::vector<double> arrivedMs;
    std::vector<std::string> after;
    for (;;) {
        const auto f = host_->next();
        ASSERT_TRUE(f);
        after.push_back((*f)["type"].get<std::string>());
        if ((*f)["type"] == "terminal") break;
        // Progress frames are kept in the list of types but have no bytes to read and no time to
        // record.
        if ((*f)["type"] != "token") continue;
        text += char(rozi::helper_test::base64Decode((*f)["bytes"])[0]);
        arrivedMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - firstAt).count());
    }
    EXPECT_EQ(text, "abcd");
    ASSERT_EQ(arrivedMs.size(), 3u);
    // The window is 2 ms; a third of the stall leaves a loaded machine room.
    EXPECT_LT(arrivedMs[0], 1000) << "the held piece waited for the stall to end";
    EXPECT_LT(arrivedMs[1], 1000);
    // The fourth piece is due about 3000 ms after the others. The lower bound proves that the
    // stall took place; without it the two limits above would show nothing.
    EXPECT_GE(arrivedMs[2], 2000) << "the piece after the stall came early: no stall was shown";
    // In this mode the fake makes no decode reports, so the one progress frame is the final one
    // before the terminal.
    EXPECT_EQ(after, (std::vector<std::string>{"token", "token", "token", "progress", "terminal"}));
}

// The reports of a generation before its first piece travel together, but never wait for a piece
// that is slow to come: each reaches the App within the batching window.
TEST_F(HelperFake, ReportsBeforeASlowFirstPieceStillArriveAtOnce) {
    using Clock = std::chrono::steady_clock;
    start("generate=eval_stall,stall_ms=3000");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    const Clock::time_point sent = Clock::now();
    const auto elapsedMs = [sent] { return std::chrono::duration<double, std::milli>(Clock::now() - sent).count(); };
    host_->send(host_->message("generate", "generation", 1, 10,
                               {{"prompt", "hi"}, {"maxTokens", 4}, {"availableCapacityBytes", kGrantedBytes}}));
    std::vector<std::string> seen;
    for (;;) {
        const auto f = host_->next();
        ASSERT_TRUE(f);
        if ((*f)["type"] == "token") break;
        ASSERT_EQ((*f)["type"], "progress");
        seen.push_back((*f)["phase"].get<std::string>());
        // Each report is timed on its own, so one that is held until the piece comes after the
        // stall fails under its own phase name.
        EXPECT_LT(elapsedMs(), 1000) << seen.back();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"tokenize", "context_plan", "context_create", "context_create",
                                              "prompt_eval"}));
    // The first piece did come late, so the early reports really had a slow piece to wait for.
    EXPECT_GE(elapsedMs(), 2000);
    EXPECT_EQ(host_->until("terminal").back()["success"], true);
}

TEST_F(HelperFake, MissedCancelAcknowledgementsAreAFaultSetting) {
    // The fault is chosen by the helper's environment and not by the library script: the library
    // call itself would end soon after a cancel.
    start("generate=hang", {{"ROZI_LOCAL_AI_HELPER_FAULT", "miss_cancel_ack"}});
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    host_->send(host_->message("generate", "generation", 1, 10,
                               {{"prompt", "hi"}, {"maxTokens", 4}, {"availableCapacityBytes", kGrantedBytes}}));
    host_->until("token");
    host_->send(host_->message("cancel", "generation", 1, 10));
    // The silence covers every frame, so a terminal without an acknowledgement would fail the test
    // as well.
    EXPECT_TRUE(host_->silentFor(300));
}

// Counting tokens is an operation just as generating is, and only one may run at a time. A health
// check is a control message and is answered during one.
TEST_F(HelperFake, ASecondOperationWhileOneRunsIsAViolation) {
    start("generate=hang");
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    host_->send(host_->message("generate", "generation", 1, 10,
                               {{"prompt", "hi"}, {"maxTokens", 4}, {"availableCapacityBytes", kGrantedBytes}}));
    host_->until("token");
    host_->send(host_->message("tokenize", "generation", 1, 11, {{"prompt", "x"}}));
    EXPECT_EQ(host_->waitExit(), 76);
}

TEST_F(HelperFake, AFailedLoadKeepsTheEpochAndLeavesNoModel) {
    start("load=fail");
    const Json loaded = probeAndLoad(1);
    EXPECT_EQ(loaded["success"], false);
    EXPECT_EQ(loaded["code"], "local_native_load_failed");
    // The reply names the epoch that the load asked for, 1, although the helper stays at 0.
    EXPECT_EQ(loaded["modelEpoch"], 1);
    // No model: generation asks for recovery; the next load reuses epoch 1.
    auto frames = generate(5, Json::object());
    // generate() sends epoch 0 here because the failed load did not move it. The request is valid
    // and gets an answer, not the exit that a wrong epoch causes.
    EXPECT_EQ(frames.back()["code"], "local_helper_recovering");
    EXPECT_EQ(load(6)["code"], "local_native_load_failed");
}

// Counts the entries in the process's descriptor directory under /proc, so it works on Linux only.
// Errors go to ec and do not throw; a directory that cannot be opened gives 0, which the callers
// can tell from a real count.
size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

TEST_F(HelperFake, EveryReleasedOrFailedModelClosesItsDescriptor) {
    start("load=fail");
    // Counted after the greeting, when the helper's own descriptors are open, so any later
    // difference comes from a model file.
    const size_t before = openDescriptors(host_->pid());
    ASSERT_GT(before, 0u);
    // Refused for the platform (no probe yet), then failing in the library twice.
    EXPECT_EQ(load(1)["code"], "local_platform_unsupported");
    EXPECT_EQ(probeAndLoad(2)["code"], "local_native_load_failed");
    EXPECT_EQ(load(4, {{"modelFileBytes", 0}})["code"], "local_capacity_insufficient");
    int fd = dummyModelFd();
    host_->send(host_->message("embedding_load", "embedding", 1, 5, {{"backend", 1}, {"threads", 2}}), fd);
    ::close(fd);
    EXPECT_EQ(host_->until("embedding_loaded").back()["success"], false);
    // Compared once at the end. Descriptors that are not closed add up, so one left by any of the
    // loads would show here.
    EXPECT_EQ(openDescriptors(host_->pid()), before);
}

TEST_F(HelperFake, AnUnloadedModelLeavesNoDescriptorBehind) {
    start("");
    const size_t before = openDescriptors(host_->pid());
    ASSERT_EQ(probeAndLoad(1)["success"], true);
    // This one extra descriptor also shows that the count notices a model file at all, which the
    // comparison after the unload depends on.
    EXPECT_EQ(openDescriptors(host_->pid()), before + 1) << "the model file stays open while loaded";
    host_->send(host_->message("unload", "generation", 1, 3));
    host_->until("unloaded");
    EXPECT_EQ(openDescriptors(host_->pid()), before);
}

struct LoadFailureCase {
    const char *name;
    const char *script;
    Json fields;
    const char *wantCode;
};
class HelperFakeLoadFailure : public HelperFake, public ::testing::WithParamInterface<LoadFailureCase> {};
TEST_P(HelperFakeLoadFailure, RefusesWithTheCode) {
    start(GetParam().script);
    // The lambda is called on the spot, so the probe and the load run as one step and the result
    // can be const.
    const Json loaded = [&] {
        host_->send(host_->message("generation_probe", "generation", 0, 1));
        host_->until("generation_probed");
        return load(2, GetParam().fields);
    }();
    EXPECT_EQ(loaded["success"], false);
    EXPECT_EQ(loaded["code"], GetParam().wantCode);
}
// The first two cases spoil the request and the others what the library reports about the model.
// In the heads case 8 exceeds 4. All must end in a refusal with a code, not in a division by zero
// or a size of nothing.
const LoadFailureCase kLoadFailures[] = {
    {"no_file_size", "", Json{{"modelFileBytes", 0}}, "local_capacity_insufficient"},
    {"file_size_not_a_number", "", Json{{"modelFileBytes", "big"}}, "local_capacity_insufficient"},
    {"no_weights", "size=0", Json::object(), "local_capacity_insufficient"},
    {"more_kv_heads_than_heads", "heads=4,heads_kv=8", Json::object(), "local_capacity_insufficient"},
    {"no_layers", "layers=0", Json::object(), "local_capacity_insufficient"},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperFakeLoadFailure, ::testing::ValuesIn(kLoadFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HelperFake, UnloadWithNothingLoadedStillAdvancesTheEpoch) {
    start("");
    host_->send(host_->message("unload", "generation", 0, 1));
    auto frames = host_->until("unloaded");
    // One progress frame and the "unloaded" frame: an unload without a model is still a whole
    // operation.
    ASSERT_EQ(frames.size(), 2u);
    // The unload moved the helper's epoch without a load, so the fixture is brought into step by
    // hand; the probe below would otherwise carry the old epoch.
    epoch_ = 1;
    host_->send(host_->message("health", "control", 0, 2));
    auto health = host_->next();
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["modelEpoch"], 1);
    EXPECT_EQ(probeAndLoad(3)["modelEpoch"], 2);
}

TEST_F(HelperFake, TheProbeAsksTheLibraryOnce) {
    start("", {{"ROZI_LLAMA_GPU", "0"}});
    // The second probe has a new operation id and must get the same answer from what the first one
    // found out. The log then shows a single call to the library.
    for (uint64_t op = 1; op <= 2; ++op) {
        host_->send(host_->message("generation_probe", "generation", 0, op));
        auto frames = host_->until("generation_probed");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]["hasGpu"], false);
        EXPECT_EQ(frames[0]["unsupported"], false);
    }
    EXPECT_EQ(logLines("has_gpu").size(), 1u);
}

struct EmbedFailureCase {
    const char *name;
    const char *script;
    const char *wantCode;
};
class HelperFakeEmbedFailure : public HelperFake, public ::testing::WithParamInterface<EmbedFailureCase> {};
TEST_P(HelperFakeEmbedFailure, AnswersWithoutAVector) {
    start(GetParam().script);
    const int fd = dummyModelFd();
    host_->send(host_->message("embedding_load", "embedding", 1, 1, {{"backend", 1}, {"threads", 2}}), fd);
    ::close(fd);
    // The load has to succeed first, so the failure that follows belongs to the embed call and not
    // to a missing model.
    ASSERT_EQ(host_->until("embedding_loaded").back()["success"], true);
    host_->send(host_->message("embed", "embedding", 1, 2, {{"input", "x"}}));
    auto reply = host_->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["success"], false);
    EXPECT_EQ((*reply)["code"], GetParam().wantCode);
    // Even when the library has filled the buffer, as it does for the two spoiled vectors, nothing
    // of it may be sent.
    EXPECT_FALSE(reply->contains("vector"));
}
const EmbedFailureCase kEmbedFailures[] = {
    {"nan_in_vector", "embed=nan", "local_native_execution_failed"},
    {"infinity_in_vector", "embed=inf", "local_native_execution_failed"},
    {"too_long", "embed=too_long", "context_too_long"},
    {"library_failure", "embed=fail", "local_native_execution_failed"},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperFakeEmbedFailure, ::testing::ValuesIn(kEmbedFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HelperFake, AnEmbedCancelledMidCallIsAcknowledgedAndReportsCancelled) {
    start("embed=hang");
    const int fd = dummyModelFd();
    host_->send(host_->message("embedding_load", "embedding", 1, 1, {{"backend", 0}, {"threads", 64}}), fd);
    ::close(fd);
    ASSERT_EQ(host_->until("embedding_loaded").back()["success"], true);
    // The thread count of the request reaches the library unchanged, even one as high as 64.
    EXPECT_EQ(logLines("embedding_context_create"), (std::vector<std::string>{"embedding_context_create 64"}));
    // The cancel is sent without waiting for a sign that the call has begun, since an embedding
    // has no token to wait for. The result must be the same wherever the cancel meets it.
    host_->send(host_->message("embed", "embedding", 1, 2, {{"input", "x"}}));
    host_->send(host_->message("cancel", "embedding", 1, 2));
    auto frames = host_->until("embedded");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["type"], "cancel_ack");
    EXPECT_EQ(frames[0]["role"], "embedding");
    EXPECT_EQ(frames[1]["code"], "local_generation_cancelled");
}

TEST_F(HelperFake, AFailedEmbeddingLoadStillAdvancesTheEmbeddingEpoch) {
    // The library loads the model but reports 512 dimensions. With the default of 768 the same
    // request succeeds, so the dimension alone makes this load fail.
    start("dim=512");
    int fd = dummyModelFd();
    host_->send(host_->message("embedding_load", "embedding", 1, 1, {{"backend", 1}, {"threads", 2}}), fd);
    ::close(fd);
    auto first = host_->until("embedding_loaded");
    EXPECT_EQ(first.back()["success"], false);
    EXPECT_EQ(first.back()["code"], "local_native_load_failed");
    EXPECT_FALSE(first.back().contains("dimension"));
    host_->send(host_->message("embed", "embedding", 1, 2, {{"input", "x"}}));
    // Epoch 1 is accepted as current although its load failed, so the answer is a request for
    // recovery. A failed generation load, in contrast, leaves its epoch where it was.
    EXPECT_EQ(host_->next().value_or(Json())["code"], "local_helper_recovering");
    // The next load must carry epoch 2; carrying 1 again is a violation.
    fd = dummyModelFd();
    host_->send(host_->message("embedding_load", "embedding", 1, 3, {{"backend", 1}, {"threads", 2}}), fd);
    ::close(fd);
    EXPECT_EQ(host_->waitExit(), 76);
}

}  // namespace
