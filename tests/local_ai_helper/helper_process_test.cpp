// RoziLocalAiHelper with the real inference library, driven over a socketpair that plays the host.
#include "helper_host.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace rozi::helper_test;
using rozi::helper_test::operator<<;  // found next to the cases, where the printer looks
using rozi::test_models::kTinyChat;
using rozi::test_models::kTinyEmbedding;

std::string modelPath(const char *name) {
    // Every name except the chat model's selects the embedding model. Wrapping the chat file name
    // in std::string makes this a comparison of characters, not of pointers.
    return rozi::test_models::ensure_test_model(name == std::string(kTinyChat.fileName) ? kTinyChat : kTinyEmbedding);
}

int64_t fileSize(const std::string &path) {
    struct stat st {};
    // A file that cannot be examined counts as 0 bytes, so the size sent in a load request is then
    // 0 and the test goes on.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

HelperProcessOptions helperOptions(std::vector<std::pair<std::string, std::string>> env = {}) {
    HelperProcessOptions o;
    o.executable = ROZI_HELPER_EXE;
    // Added after the case's own variables, so every helper started through this function gets the
    // same seed setting.
    env.emplace_back("ROZI_LLAMA_SEED", "7");
    o.environment = std::move(env);
    return o;
}

// A started helper whose "hello" has been read.
class HelperSession : public ::testing::Test {
protected:
    // Must run before the other methods, because host_ is null until then. A failed ASSERT leaves
    // only this function, not the test that called it.
    void start(std::vector<std::pair<std::string, std::string>> env = {}) {
        host_ = std::make_unique<HelperHost>(helperOptions(std::move(env)));
        auto hello = host_->next();
        ASSERT_TRUE(hello.has_value()) << "no hello";
        hello_ = *hello;
    }
    // Sends under the current generationEpoch_ and keeps the last frame returned as the answer;
    // the frames before it are dropped.
    void probe(uint64_t op = 1) {
        host_->send(host_->message("generation_probe", "generation", generationEpoch_, op));
        auto frames = host_->until("generation_probed");
        ASSERT_FALSE(frames.empty());
        probed_ = frames.back();
    }
    // Loads the tiny chat model; returns the "loaded" reply.
    Json load(uint64_t op, const std::string &path = modelPath(kTinyChat.fileName)) {
        const int fd = rozi::helper_test::openReadOnly(path);
        EXPECT_GE(fd, 0);
        // The request carries the epoch the model will have if the load works. The first load goes
        // out with 1 while generationEpoch_ is still 0, and the requests after it then use 1.
        host_->send(host_->message("load", "generation", generationEpoch_ + 1, op,
                                   {{"nCtx", 8192}, {"nBatch", 512}, {"nGpuLayers", 99},
                                    {"modelFileBytes", fileSize(path)}, {"availableCapacityBytes", kGrantedBytes}}),
                    fd);
        ::close(fd);
        // Kept whole in a member so that a test can also check the progress frames that came
        // before the reply.
        loadFrames_ = host_->until("loaded");
        Json loaded = loadFrames_.empty() ? Json() : loadFrames_.back();
        // Only a successful load moves the epoch; after a refusal the next attempt carries the
        // same number again.
        if (loaded.value("success", false)) generationEpoch_ += 1;
        return loaded;
    }
    // Returns all frames of the run, with the closing "terminal" reply last. It uses
    // generationEpoch_ as it stands, so a test that wants another epoch sets the member first.
    std::vector<Json> generate(uint64_t op, const std::string &prompt, int maxTokens) {
        host_->send(host_->message("generate", "generation", generationEpoch_, op,
                                   {{"prompt", prompt}, {"maxTokens", maxTokens}, {"temperature", 0.7},
                                    {"availableCapacityBytes", kGrantedBytes}}));
        return host_->until("terminal");
    }

    std::unique_ptr<HelperHost> host_;
    Json hello_;
    Json probed_;
    std::vector<Json> loadFrames_;
    // Epoch of the last successful load, 0 before any. load() sends this value plus one,
    // generate() and probe() send it unchanged.
    uint64_t generationEpoch_ = 0;
};

TEST_F(HelperSession, GreetsWithItsProcessIdAndAnswersHealth) {
    start();
    EXPECT_EQ(hello_["type"], "hello");
    EXPECT_EQ(hello_["role"], "control");
    EXPECT_EQ(hello_["pid"], host_->pid());
    EXPECT_EQ(hello_["jobHandle"], 0);
    EXPECT_EQ(hello_["unsupported"], false);
    EXPECT_EQ(hello_["runtimePoisoned"], false);
    EXPECT_EQ(hello_["helperEpoch"], host_->helperEpoch());
    EXPECT_EQ(hello_["modelEpoch"], 0);
    EXPECT_EQ(hello_["operationId"], 0);
    // Epoch 99 matches no model. The reply must show the helper's own epoch, 0, while the
    // operation id 41 comes back as sent.
    host_->send(host_->message("health", "control", 99, 41));
    auto reply = host_->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["type"], "health_reply");
    EXPECT_EQ((*reply)["healthy"], true);
    EXPECT_EQ((*reply)["operationId"], 41);
    EXPECT_EQ((*reply)["modelEpoch"], 0);
    // Sent while the helper is idle, which gives exit status 0. The same message during a running
    // generation ends in status 76, as the hung worker test shows.
    host_->send(host_->message("shutdown", "control", 0, 0));
    EXPECT_EQ(host_->waitExit(), 0);
}

TEST_F(HelperSession, LoadsGeneratesCountsAndUnloadsTheTinyModel) {
    start();
    // A generation load is refused until a probe has been made; the "without_a_probe" case below
    // covers that.
    probe(1);
    EXPECT_EQ(probed_["hasGpu"], true);
    EXPECT_EQ(probed_["unsupported"], false);

    const Json loaded = load(2);
    ASSERT_EQ(loaded["success"], true) << loaded.dump();
    EXPECT_EQ(loaded["modelEpoch"], 1);
    EXPECT_EQ(loaded["operationId"], 2);
    // The request asks for 8192 positions, but the chat model's file declares a context length of
    // 2048, and the smaller number is reported.
    EXPECT_EQ(loaded["maxCtx"], 2048);
    EXPECT_GT(loaded["modelBytes"].get<uint64_t>(), 0u);
    EXPECT_GT(loaded["parameterCount"].get<uint64_t>(), 0u);
    EXPECT_FALSE(loaded.contains("code"));
    // Fatal, because the next line indexes the frame before the last.
    ASSERT_GE(loadFrames_.size(), 2u);
    EXPECT_EQ(loadFrames_[loadFrames_.size() - 2]["phase"], "terminal");
    EXPECT_GE(countOf(loadFrames_, "progress"), 2) << "model_load progress and the terminal progress";

    // The accented letter takes two bytes and the euro sign three, so the prompt is 28 bytes long
    // though it shows only 25 characters.
    const std::string prompt = "Summarise: caf\xC3\xA9 meeting \xE2\x82\xAC";
    const auto frames = generate(3, prompt, 24);
    const Json &terminal = frames.back();
    ASSERT_EQ(terminal["success"], true) << terminal.dump();
    // The vocabulary has one token per byte and no merges, so 28 bytes plus the start token make
    // 29.
    EXPECT_EQ(terminal["promptTokens"], prompt.size() + 1);
    EXPECT_EQ(terminal["effectiveMaxTokens"], 24);
    const int generated = terminal["generatedTokens"];
    // The weights are random, so the model may choose its end token at any step, even the first.
    // Only the range is fixed.
    EXPECT_GE(generated, 0);
    EXPECT_LE(generated, 24);
    int tokenFrames = 0;
    bool sawPlan = false;
    bool sawCreate = false;
    for (const Json &f : frames) {
        EXPECT_EQ(f["operationId"], 3);
        EXPECT_EQ(f["runtimePoisoned"], false) << "every helper frame reports the runtime state";
        if (f["type"] == "token") {
            ++tokenFrames;
            // A token can be a single byte of a longer UTF-8 character, which is not valid text in
            // a JSON string by itself; base64 carries it unchanged.
            EXPECT_FALSE(rozi::helper_test::base64Decode(f["bytes"]).empty());
        }
        if (f["type"] == "progress") {
            sawPlan = sawPlan || f["phase"] == "context_plan";
            sawCreate = sawCreate || f["phase"] == "context_create";
            // Some progress frames may have no numeric total, and the comparison holds only for
            // those that do.
            if (f["total"].is_number()) {
                EXPECT_LE(f["completed"], f["total"]);
            }
        }
    }
    // An upper bound, not an equality: a generated token need not produce a frame of its own.
    EXPECT_LE(tokenFrames, generated);
    EXPECT_TRUE(sawPlan);
    EXPECT_TRUE(sawCreate);
    EXPECT_EQ(frames[frames.size() - 2]["phase"], "terminal");

    // Counting alone must agree with the promptTokens of the generation above, start token
    // included.
    host_->send(host_->message("tokenize", "generation", 1, 4, {{"prompt", prompt}}));
    auto count = host_->next();
    ASSERT_TRUE(count);
    EXPECT_EQ((*count)["type"], "token_count");
    EXPECT_EQ((*count)["tokenCount"], prompt.size() + 1);

    host_->send(host_->message("unload", "generation", 1, 5));
    auto unloadFrames = host_->until("unloaded");
    ASSERT_EQ(unloadFrames.size(), 2u);
    EXPECT_EQ(unloadFrames[0]["phase"], "terminal");
    // After unloading, generation needs a new load.
    generationEpoch_ = 2;
    // Goes out with epoch 2, one above the unloaded model's, so the refusal comes from having no
    // model and not from reusing the old epoch.
    const auto after = generate(6, "x", 4);
    EXPECT_EQ(after.back()["success"], false);
    EXPECT_EQ(after.back()["code"], "local_helper_recovering");
    host_->send(host_->message("shutdown", "control", 0, 0));
    EXPECT_EQ(host_->waitExit(), 0);
}

TEST_F(HelperSession, GenerationRefusesAPromptThatLeavesNoRoom) {
    start();
    probe(1);
    ASSERT_EQ(load(2)["success"], true);
    // 1791 bytes + the start token leave exactly 256 of the 2048 trained positions.
    const auto frames = generate(3, std::string(1791, 'q'), 8);
    // A budget of 8 tokens would fit into 256 free positions, so the budget does not decide this.
    // One prompt byte less leaves 257, and the second request passes.
    EXPECT_EQ(frames.back()["success"], false);
    EXPECT_EQ(frames.back()["code"], "context_too_long");
    EXPECT_FALSE(frames.back().contains("promptTokens"));
    // 257 left and a budget of 1 fits.
    const auto fits = generate(4, std::string(1790, 'q'), 1);
    EXPECT_EQ(fits.back()["success"], true) << fits.back().dump();
    EXPECT_EQ(fits.back()["effectiveMaxTokens"], 1);
}

// The embedding side counts its own epochs: load, embed, tokenize and unload all carry 1, and the
// request after the unload carries 2. Unlike a generation load, this one needs no probe first.
TEST_F(HelperSession, EmbedsWithTheWideModel) {
    start();
    const std::string path = modelPath(kTinyEmbedding.fileName);
    const int fd = rozi::helper_test::openReadOnly(path);
    ASSERT_GE(fd, 0);
    host_->send(host_->message("embedding_load", "embedding", 1, 1, {{"backend", 1}, {"threads", 2}}), fd);
    ::close(fd);
    auto loaded = host_->until("embedding_loaded");
    ASSERT_FALSE(loaded.empty());
    ASSERT_EQ(loaded.back()["success"], true) << loaded.back().dump();
    EXPECT_EQ(loaded.back()["dimension"], 768);

    host_->send(host_->message("embed", "embedding", 1, 2, {{"input", "action items for the launch"}}));
    auto embedded = host_->next();
    ASSERT_TRUE(embedded);
    EXPECT_EQ((*embedded)["type"], "embedded");
    ASSERT_EQ((*embedded)["success"], true);
    // One vector for the whole input, as long as the model's width of 768, however many tokens the
    // input has.
    ASSERT_EQ((*embedded)["vector"].size(), 768u);
    for (const auto &v : (*embedded)["vector"]) EXPECT_TRUE(v.is_number());

    host_->send(host_->message("tokenize", "embedding", 1, 3, {{"prompt", "abc"}}));
    auto count = host_->next();
    ASSERT_TRUE(count);
    EXPECT_EQ((*count)["role"], "embedding");
    EXPECT_EQ((*count)["tokenCount"], 5);  // the bytes between a start and an end token

    host_->send(host_->message("embedding_unload", "embedding", 1, 4));
    auto unloaded = host_->next();
    ASSERT_TRUE(unloaded);
    EXPECT_EQ((*unloaded)["type"], "embedding_unloaded");
    EXPECT_EQ((*unloaded)["success"], true);
    host_->send(host_->message("embed", "embedding", 2, 5, {{"input", "again"}}));
    auto again = host_->next();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["code"], "local_helper_recovering");
}

struct RefusalCase {
    const char *name;
    // Handed to start(), which adds the seed to it.
    std::vector<std::pair<std::string, std::string>> env;
    bool probeFirst;
    // Expected in both the "unsupported" and the "runtimePoisoned" field of the hello. A load is
    // refused in every case, whatever this says.
    bool wantUnsupported;
};
// HelperSession already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in Test a second time.
class HelperLoadRefusal : public HelperSession, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HelperLoadRefusal, AnswersPlatformUnsupportedAndClosesNothingItShouldKeep) {
    start(GetParam().env);
    // An unsupported runtime is announced in the hello, before any request. A missing GPU or probe
    // shows only when the load is refused.
    EXPECT_EQ(hello_["unsupported"], GetParam().wantUnsupported);
    EXPECT_EQ(hello_["runtimePoisoned"], GetParam().wantUnsupported);
    if (GetParam().probeFirst) probe(1);
    const Json loaded = load(2);
    EXPECT_EQ(loaded["success"], false);
    EXPECT_EQ(loaded["code"], "local_platform_unsupported");
    EXPECT_FALSE(loaded.contains("maxCtx"));
    // The epoch did not move: the next load carries the same one.
    host_->send(host_->message("health", "control", 0, 3));
    auto health = host_->next();
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["modelEpoch"], 0);
}

// Each row has one reason for the refusal: the first skips the probe, the second probes with the
// GPU switched off, the third probes with the runtime marked unsupported.
const RefusalCase kRefusalCases[] = {
    {"without_a_probe", {}, false, false},
    {"no_gpu", {{"ROZI_LLAMA_GPU", "0"}}, true, false},
    {"runtime_unsupported", {{"ROZI_LLAMA_UNSUPPORTED", "1"}}, true, true},
};
// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Helper, HelperLoadRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HelperSession, ADescriptorThatCameWithHealthServesTheNextLoad) {
    start();
    probe(1);
    const std::string path = modelPath(kTinyChat.fileName);
    const int fd = rozi::helper_test::openReadOnly(path);
    // The descriptor rides on a message that has no use for it. Passing it over the socket gives
    // the helper its own copy, so ours can be closed straight after.
    host_->send(host_->message("health", "control", 0, 0), fd);
    ::close(fd);
    ASSERT_TRUE(host_->next());
    // No descriptor goes with this load. It can succeed only if the helper kept the one that
    // arrived earlier.
    host_->send(host_->message("load", "generation", 1, 2,
                               {{"nCtx", 8192}, {"nBatch", 512}, {"nGpuLayers", 0}, {"modelFileBytes", fileSize(path)}}));
    auto frames = host_->until("loaded");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()["success"], true);
}

TEST_F(HelperSession, AHungWorkerStillAnswersHealthAndAcknowledgesCancel) {
    start({{"ROZI_LOCAL_AI_HELPER_FAULT", "decode"}});
    probe(1);
    ASSERT_EQ(load(2)["success"], true);
    host_->send(host_->message("generate", "generation", 1, 3,
                               {{"prompt", "hello"}, {"maxTokens", 8}, {"availableCapacityBytes", kGrantedBytes}}));
    // The worker makes its context, then hangs on entering the decode phase.
    std::optional<Json> f;
    // Ends on the frame that reports the context as made, or when no further frame comes. In the
    // second case f is empty and the ASSERT below reports it.
    while ((f = host_->next()) && !((*f)["phase"] == "context_create" && (*f)["completed"] == 1)) {
    }
    ASSERT_TRUE(f) << "the context was never made";
    // Three rounds with ids 100, 101 and 102, so a reply left over from an earlier round cannot
    // pass for the current one.
    for (int i = 0; i < 3; ++i) {
        host_->send(host_->message("health", "control", 0, 100 + i));
        std::optional<Json> reply;
        // Skips frames the worker sent before it hung; they may still be waiting ahead of the
        // reply.
        while ((reply = host_->next()) && (*reply)["type"] != "health_reply") {
        }
        ASSERT_TRUE(reply) << "health not answered while the worker hangs";
        EXPECT_EQ((*reply)["operationId"], 100 + i);
        EXPECT_EQ((*reply)["modelEpoch"], 1);
    }
    // Names the operation to cancel by its id, 3. The acknowledgement means that the request was
    // taken, not that the worker has stopped.
    host_->send(host_->message("cancel", "generation", 1, 3));
    std::optional<Json> ack;
    while ((ack = host_->next()) && (*ack)["type"] != "cancel_ack") {
    }
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["operationId"], 3);
    EXPECT_EQ((*ack)["modelEpoch"], 1);
    EXPECT_EQ((*ack)["role"], "generation");
    // Still busy: shutdown is a protocol violation now.
    host_->send(host_->message("shutdown", "control", 0, 0));
    EXPECT_EQ(host_->waitExit(), 76);
}

}  // namespace
