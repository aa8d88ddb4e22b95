// Turns and their stored JSON forms, the stored-list reader and the transcript source.
#include "core/models/transcript_turn.h"
#include "runtime/logger.h"
#include "core/transcript/stored_transcript_segments.h"

#include "transcript_test_support.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

enum class Outcome { Ok, FormatError, TypeError };

struct FromJsonCase {
    const char *name;
    const char *json;
    Outcome outcome;
    TranscriptTurn want;  // when Ok
    const char *message;  // when FormatError
};

const FromJsonCase kFromJsonCases[] = {
    {"only_text", R"({"text":"hi"})", Outcome::Ok, {-1, "", "hi", 0.0, 0.0, false}, nullptr},
    {"all_null", R"({"speakerId":null,"speakerName":null,"text":null,"startTime":null,"endTime":null})", Outcome::Ok,
     {-1, "", "", 0.0, 0.0, false}, nullptr},
    {"integer_times_become_doubles", R"({"speakerId":2,"speakerName":"Ana","text":"x","startTime":3,"endTime":4.5})",
     Outcome::Ok, {2, "Ana", "x", 3.0, 4.5, false}, nullptr},
    {"timing_gap_accepted",
     R"({"speakerId":-1,"speakerName":"","text":"x","startTime":0,"endTime":0,"isTimingGap":true})", Outcome::Ok,
     {-1, "", "x", 0.0, 0.0, true}, nullptr},
    {"timing_gap_without_id_or_name", R"({"text":"x","isTimingGap":true})", Outcome::Ok, {-1, "", "x", 0.0, 0.0, true},
     nullptr},
    {"timing_gap_false_is_normal", R"({"speakerId":1,"speakerName":"B","text":"x","isTimingGap":false})", Outcome::Ok,
     {1, "B", "x", 0.0, 0.0, false}, nullptr},
    {"timing_gap_with_minus_two", R"({"speakerId":-2,"speakerName":"","text":"x","isTimingGap":true})",
     Outcome::FormatError, {}, "invalid timing gap turn"},
    {"timing_gap_with_speaker_zero", R"({"speakerId":0,"speakerName":"","text":"x","isTimingGap":true})",
     Outcome::FormatError, {}, "invalid timing gap turn"},
    {"timing_gap_with_name", R"({"speakerId":-1,"speakerName":"Ana","text":"x","isTimingGap":true})",
     Outcome::FormatError, {}, "invalid timing gap turn"},
    {"timing_gap_null", R"({"text":"x","isTimingGap":null})", Outcome::FormatError, {}, "invalid isTimingGap"},
    {"timing_gap_as_text", R"({"text":"x","isTimingGap":"true"})", Outcome::FormatError, {}, "invalid isTimingGap"},
    {"timing_gap_flag_checked_before_id_type", R"({"speakerId":"x","isTimingGap":1})", Outcome::FormatError, {},
     "invalid isTimingGap"},
    {"speaker_id_float", R"({"speakerId":1.0,"text":"x"})", Outcome::TypeError, {}, nullptr},
    {"speaker_id_text", R"({"speakerId":"1","text":"x"})", Outcome::TypeError, {}, nullptr},
    {"name_number", R"({"speakerName":5,"text":"x"})", Outcome::TypeError, {}, nullptr},
    {"text_list", R"({"text":["x"]})", Outcome::TypeError, {}, nullptr},
    {"time_text", R"({"text":"x","startTime":"3"})", Outcome::TypeError, {}, nullptr},
    {"time_bool", R"({"text":"x","endTime":true})", Outcome::TypeError, {}, nullptr},
};

class AppUtilsTranscriptTurnFromJson : public ::testing::TestWithParam<FromJsonCase> {};

TEST_P(AppUtilsTranscriptTurnFromJson, ReadsOrRejects) {
    const auto &c = GetParam();
    const Json j = Json::parse(c.json);
    switch (c.outcome) {
    case Outcome::Ok: EXPECT_EQ(TranscriptTurn::fromJson(j), c.want); break;
    case Outcome::FormatError:
        try {
            TranscriptTurn::fromJson(j);
            FAIL() << "accepted";
        } catch (const TranscriptTurnFormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        break;
    case Outcome::TypeError: EXPECT_THROW(TranscriptTurn::fromJson(j), TranscriptTurnTypeError); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptTurnFromJson, ::testing::ValuesIn(kFromJsonCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptTurnJson, WritesKeysInOrderAndTimesAsDoubles) {
    const TranscriptTurn t{0, "Speaker 1", "hi", 0.0, 3.0, false};
    EXPECT_EQ(t.toJson().dump(), R"({"speakerId":0,"speakerName":"Speaker 1","text":"hi","startTime":0.0,"endTime":3.0})");
    // An integer time read from storage is written back as a double.
    const auto reread = TranscriptTurn::fromJson(Json::parse(R"({"text":"a","startTime":3,"endTime":12})"));
    EXPECT_EQ(reread.toJson().dump(), R"({"speakerId":-1,"speakerName":"","text":"a","startTime":3.0,"endTime":12.0})");
    EXPECT_EQ(gapTurn("x").toJson().dump(),
              R"({"speakerId":-1,"speakerName":"","text":"x","startTime":0.0,"endTime":0.0,"isTimingGap":true})");
    // Non-ASCII text is written as UTF-8, not escaped.
    const TranscriptTurn named{1, "Zoë", "你好", 1.5, 2.25, false};
    EXPECT_EQ(named.toJson().dump(),
              "{\"speakerId\":1,\"speakerName\":\"Zoë\",\"text\":\"你好\",\"startTime\":1.5,\"endTime\":2.25}");
}

TEST(AppUtilsTranscriptTurnJson, RoundTripsThroughStoredText) {
    const TranscriptTurnList turns{turn(0, "Hello", 0.5, 2), gapTurn("unheard"), turn(3, "Bye", 7, 9.75, "Ana")};
    const QString stored = QString::fromStdString(transcriptTurnsToJson(turns).dump());
    const Json back = Json::parse(stored.toStdString());
    TranscriptTurnList read;
    for (const auto &e : back) read.push_back(TranscriptTurn::fromJson(e));
    EXPECT_EQ(read, turns);
}

struct DecodeCase {
    const char *name;
    const char *json;
    int wantTurns;  // -1 for nullopt
};

const DecodeCase kDecodeCases[] = {
    {"empty_text", "", -1},
    {"empty_object", "{}", -1},
    {"empty_list", "[]", -1},
    {"only_blank_text", R"([{"text":"  "}])", -1},
    {"list_of_number", "[1]", -1},
    {"not_json", "[{", -1},
    {"json_string", R"("text")", -1},
    {"one_bad_element_spoils_the_list",
     R"([{"speakerId":0,"speakerName":"A","text":"a","startTime":1,"endTime":2},{"text":"b","isTimingGap":null}])", -1},
    {"rejected_timing_gap", R"([{"speakerId":-2,"text":"b","isTimingGap":true}])", -1},
    {"coalesces_same_speaker",
     R"([{"speakerId":0,"speakerName":"A","text":"a","startTime":1,"endTime":2},{"speakerId":0,"speakerName":"A","text":"b","startTime":2,"endTime":3},{"speakerId":1,"speakerName":"B","text":"c","startTime":3,"endTime":4}])",
     2},
    {"unknown_keys_ignored", R"([{"text":"a","confidence":0.9,"words":[]}])", 1},
};

class AppUtilsTranscriptStoredSegments : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AppUtilsTranscriptStoredSegments, DecodeWithoutThrowing) {
    const auto &c = GetParam();
    std::optional<TranscriptTurnList> got;
    EXPECT_NO_THROW(got = decodeStoredTranscriptSegments(QString::fromUtf8(c.json)));
    if (c.wantTurns < 0) EXPECT_FALSE(got.has_value());
    else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), c.wantTurns);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptStoredSegments, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptStoredSegmentsLog, WarnsWithTheKindOfError) {
    QStringList lines;
    logger().setPrinter([&lines](const QString &line) { lines << line; });
    EXPECT_FALSE(decodeStoredTranscriptSegments("[1]").has_value());
    EXPECT_FALSE(decodeStoredTranscriptSegments("[{").has_value());
    EXPECT_FALSE(decodeStoredTranscriptSegments(R"([{"isTimingGap":"yes"}])").has_value());
    EXPECT_FALSE(decodeStoredTranscriptSegments("[]").has_value());  // empty, not malformed: no warning
    logger().setPrinter(nullptr);
    const QString all = lines.join(u'\n');
    EXPECT_EQ(all.count("Stored transcript segments failed to decode (TypeError)"), 1) << all.toStdString();
    EXPECT_EQ(all.count("Stored transcript segments failed to decode (FormatException)"), 2) << all.toStdString();
}

TEST(AppUtilsTranscriptSavedTurns, RebuildsOnlyABlankTextTranscript) {
    const QString segments = QString::fromUtf8(
        R"([{"speakerId":0,"speakerName":"Ana","text":"Hello.","startTime":1,"endTime":2},)"
        R"({"speakerId":0,"speakerName":"Ana","text":"How are you","startTime":2,"endTime":3},)"
        R"({"speakerId":1,"speakerName":"Ben","text":"Fine","startTime":3,"endTime":4}])");
    EXPECT_EQ(transcriptFromSavedTurns(Json("   "), segments),
              std::optional<QString>("Ana:\nHello.\n\nHow are you\n\nBen:\nFine"));
    EXPECT_EQ(transcriptFromSavedTurns(Json(""), segments).has_value(), true);
    EXPECT_FALSE(transcriptFromSavedTurns(Json("kept"), segments).has_value());
    EXPECT_FALSE(transcriptFromSavedTurns(Json(), segments).has_value());
    EXPECT_FALSE(transcriptFromSavedTurns(Json(5), segments).has_value());
    EXPECT_FALSE(transcriptFromSavedTurns(Json::array({"a"}), segments).has_value());
    EXPECT_FALSE(transcriptFromSavedTurns(Json(" "), "[1]").has_value());
    EXPECT_FALSE(transcriptFromSavedTurns(Json(" "), "").has_value());
}

TEST(AppUtilsTranscriptSource, ReadsStoredTextAndFallsBackToMicrophone) {
    for (TranscriptSource s : {TranscriptSource::Microphone, TranscriptSource::Omi})
        EXPECT_EQ(transcriptSourceFromStorageValue(Json(std::string(transcriptSourceStorageValue(s)))), s);
    EXPECT_NE(transcriptSourceStorageValue(TranscriptSource::Microphone), transcriptSourceStorageValue(TranscriptSource::Omi));
    EXPECT_EQ(transcriptSourceFromStorageValue(Json()), TranscriptSource::Microphone);
    EXPECT_EQ(transcriptSourceFromStorageValue(Json("OMI")), TranscriptSource::Microphone);
    EXPECT_EQ(transcriptSourceFromStorageValue(Json(1)), TranscriptSource::Microphone);
}

}  // namespace
