// The decode workers over the scripted host functions: status codes, prompts, and the read-back of
// segments and tokens whose UTF-8 is split across segment boundaries.
#include "fake_whisper_host.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "features/speech/engines/whisper_workers.h"

#include <gtest/gtest.h>

using rozi::test::runTask;

namespace {

using fake_whisper::Segment;
using fake_whisper::Token;

class AppWhisperWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        fake_whisper::reset();
        ctx_ = whisper_host::initFromFileWithOptions("/models/fixture.bin", 0, 0);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { whisper_host::free(ctx_); }

    WhisperDecodeParameters params(std::optional<QString> prompt = std::nullopt) {
        return {ctx_, std::vector<float>(1600, 0.0f), QStringLiteral("en"), std::move(prompt)};
    }

    whisper_host::Context ctx_ = nullptr;
    rozi::test::ScopedLogCapture logs_;
};

TEST_F(AppWhisperWorkers, StatusCodesAndPrompts) {
    EXPECT_EQ(runTask(whisperFullWorker({nullptr, {1.0f}, "en", {}})), -1);
    EXPECT_EQ(runTask(whisperFullShortWorker({ctx_, {}, "en", {}})), -2);
    EXPECT_EQ(fake_whisper::calls().size(), 1u);  // only the init: neither reached the host

    fake_whisper::queueDecode({7, {}});
    EXPECT_EQ(runTask(whisperFullWorker(params())), 7);
    EXPECT_EQ(fake_whisper::calls().back(), "full #1 n=1600 lang=en prompt=");
    EXPECT_TRUE(logs_->contains(QStringLiteral("whisper_full returned: 7")));
    EXPECT_FALSE(logs_->contains(QStringLiteral("with prompt")));

    EXPECT_EQ(runTask(whisperFullShortWorker(params(QString()))), 0);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Starting whisper_full_short processing with prompt")));
    EXPECT_EQ(runTask(whisperFullWorker(params(QStringLiteral("term")))), 0);
    EXPECT_EQ(fake_whisper::calls().back(), "full #1 n=1600 lang=en prompt=term");
}

TEST_F(AppWhisperWorkers, TimedResultJoinsSplitCharactersAndDropsSpecialTokens) {
    // "日" = E6 97 A5, split between segments 1 and 2; segment 2's interval ends the joined one.
    fake_whisper::queueDecode({0,
                               {{std::string(" a"), 0, 50, {{std::string(" a"), 0, 50}, {std::string("[_BEG_]"), 0, 0, true}}},
                                {std::string(" \xe6"), 50, 80, {{std::string(" \xe6"), 50, 80}}},
                                {std::string("\x97\xa5"), 80, 120, {{std::string("\x97\xa5"), 80, 120}}}}});
    const WhisperTimedResult r = whisperTimedBody(params());
    ASSERT_EQ(r.segments.size(), 2);
    EXPECT_EQ(r.text, QString::fromUtf8(" a 日"));
    EXPECT_EQ(r.segments[0].tokens.size(), 1);  // the special token is left out
    EXPECT_EQ(r.segments[1].text, QString::fromUtf8(" 日"));
    EXPECT_DOUBLE_EQ(r.segments[1].start, 0.5);
    EXPECT_DOUBLE_EQ(r.segments[1].end, 1.2);
    EXPECT_EQ(r.segments[1].tokens.size(), 2);
}

TEST_F(AppWhisperWorkers, TimedResultEdges) {
    // An invalid interval of the carrying segment stays with the joined one.
    fake_whisper::queueDecode({0, {{std::string("\xe6"), 90, 10, {{std::string("\xe6"), 90, 10}}},
                                   {std::string("\x97\xa5"), 100, 120, {{std::string("\x97\xa5"), 100, 120}}}}});
    WhisperTimedResult r = whisperTimedBody(params());
    ASSERT_EQ(r.segments.size(), 1);
    EXPECT_DOUBLE_EQ(r.segments[0].start, 0.9);
    EXPECT_DOUBLE_EQ(r.segments[0].end, 0.1);

    // An unfinished character at the very end is cut from the text and from the last tokens.
    fake_whisper::queueDecode({0, {{std::string(" ok\xe6\x97"), 0, 100, {{std::string(" ok"), 0, 50}, {std::string("\xe6\x97"), 50, 100}}}}});
    r = whisperTimedBody(params());
    ASSERT_EQ(r.segments.size(), 1);
    EXPECT_EQ(r.text, QStringLiteral(" ok"));
    EXPECT_EQ(r.segments[0].tokens.size(), 1);

    // A last segment made only of such bytes is not emitted.
    fake_whisper::queueDecode({0, {{std::string("\xe6\x97"), 0, 100, {{std::string("\xe6\x97"), 0, 100}}}}});
    EXPECT_TRUE(whisperTimedBody(params()).segments.isEmpty());

    fake_whisper::queueDecode({0, {}});
    EXPECT_EQ(whisperTimedBody(params()), WhisperTimedResult{});

    fake_whisper::queueDecode({0, {{std::nullopt, 0, 10, {}}}});
    EXPECT_THROW(whisperTimedBody(params()), std::runtime_error);
    fake_whisper::queueDecode({3, {}});
    try {
        whisperTimedBody(params());
        ADD_FAILURE() << "a failed decode must throw";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Whisper timed decode failed: 3");
    }
}

TEST_F(AppWhisperWorkers, AByteThatCanNoLongerBeCompletedDoesNotHoldBackTheSegmentsAfterIt) {
    // " a" then the lead byte of a character the next segment does not finish: the first two
    // segments join with one U+FFFD, and the third stands alone with its own interval.
    const fake_whisper::Decode decode{0,
                                      {{std::string(" a\xe6"), 0, 50, {{std::string(" a"), 0, 40}, {std::string("\xe6"), 40, 50}}},
                                       {std::string(" b"), 50, 80, {{std::string(" b"), 50, 80}}},
                                       {std::string(" c"), 80, 120, {{std::string(" c"), 80, 120}}}}};
    fake_whisper::queueDecode(decode);
    const WhisperTimedResult r = whisperTimedBody(params());
    ASSERT_EQ(r.segments.size(), 2);
    EXPECT_EQ(r.segments[0].text, QStringLiteral(" a\uFFFD b"));
    EXPECT_DOUBLE_EQ(r.segments[0].end, 0.8);
    EXPECT_EQ(r.segments[1].text, QStringLiteral(" c"));
    EXPECT_DOUBLE_EQ(r.segments[1].start, 0.8);

    fake_whisper::queueDecode(decode);
    whisper_host::full(ctx_, nullptr, 0, "en", "");
    EXPECT_EQ(whisperTranscriptBody(ctx_, nullptr), QStringLiteral(" a\uFFFD b  c"));
}

TEST_F(AppWhisperWorkers, TranscriptSkipsNullSegmentsAndCutsTheTail) {
    fake_whisper::queueDecode({0, {{std::string(" one"), 0, 1, {}}, {std::nullopt, 0, 1, {}}, {std::string(" two\xe6\x97"), 0, 1, {}}}});
    whisper_host::full(ctx_, nullptr, 0, "en", "");
    QStringList warnings;
    EXPECT_EQ(whisperTranscriptBody(ctx_, &warnings), QStringLiteral(" one  two"));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Segment 1 returned null text pointer - skipping")});
}

}  // namespace
