// The lenient decode of stored turn lists and every reader that goes through it.
#include "core/transcript/live_transcript_segment_sync.h"
#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_cleanup_batches.h"
#include "core/transcript/transcript_label_preservation.h"
#include "core/transcript/transcript_recovery.h"
#include "core/transcript/transcript_turn_edit.h"

#include "transcript_test_support.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

struct EscapeCase {
    const char *name;
    const char *body;  // the JSON string body, without quotes
    const char *want;  // the decoded text (UTF-8)
};

const EscapeCase kEscapeCases[] = {
    {"lone_high_at_the_end", R"(ok \ud83d)", "ok \uFFFD"},
    {"lone_high_upper_case", R"(\uD83Dx)", "\uFFFDx"},
    {"lone_low", R"(\udc00 b)", "\uFFFD b"},
    {"high_before_another_escape", R"(\ud83d\u0041)", "\uFFFDA"},
    {"high_before_a_one_letter_escape", R"(\ud83d\n)", "\uFFFD\n"},
    {"two_highs_then_a_low", R"(\ud83d\ud83d\ude00)", "\uFFFD\U0001F600"},
    {"pair_kept", R"(\ud83d\ude00)", "\U0001F600"},
    {"escaped_backslash_is_no_escape", R"(\\ud83d)", "\\ud83d"},
    {"quote_escape_does_not_end_the_string", R"(\"\ud83d)", "\"\uFFFD"},
};

class AppUtilsTranscriptStoredJsonEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(AppUtilsTranscriptStoredJsonEscapes, UnpairedSurrogatesReadAsReplacementCharacters) {
    const std::string json = std::string(R"([{"text":")") + GetParam().body + R"("}])";
    const auto decoded = decodeStoredTranscriptJson(json);
    ASSERT_TRUE(decoded.has_value()) << json;
    EXPECT_EQ((*decoded)[0]["text"].get<std::string>(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptStoredJsonEscapes, ::testing::ValuesIn(kEscapeCases),
                         [](const auto &info) { return caseName(info.param.name); });

std::string nested(int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }

TEST(AppUtilsTranscriptStoredJson, RefusesWhatIsNotJsonOrNestsTooDeep) {
    EXPECT_FALSE(decodeStoredTranscriptJson(std::string("[{")).has_value());
    EXPECT_FALSE(decodeStoredTranscriptJson(std::string(R"(["\u12"])")).has_value());
    EXPECT_FALSE(decodeStoredTranscriptJson(std::string()).has_value());
    EXPECT_TRUE(decodeStoredTranscriptJson(nested(kStoredTranscriptJsonMaxDepth)).has_value());
    EXPECT_FALSE(decodeStoredTranscriptJson(nested(kStoredTranscriptJsonMaxDepth + 1)).has_value());
    // Brackets inside strings are text, not nesting.
    const std::string brackets = "[\"" + std::string(200, '[') + "\"]";
    EXPECT_TRUE(decodeStoredTranscriptJson(brackets).has_value());
}

// A stored list written by another client: Ana's text ends in half of an emoji.
const QString kStored = QString::fromUtf8(
    R"([{"speakerId":0,"speakerName":"Ana","text":"ok \ud83d","startTime":1.0,"endTime":2.0,"confidence":0.5},)"
    R"({"speakerId":1,"speakerName":"Ben","text":"fine","startTime":2.0,"endTime":3.0}])");
const QString kAnaText = QStringLiteral("ok ") + QChar(0xFFFD);

TEST(AppUtilsTranscriptStoredJson, EveryReaderKeepsAListWithAnUnpairedEscape) {
    const auto shown = decodeStoredTranscriptSegments(kStored);
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->size(), 2);
    EXPECT_EQ(shown->at(0).text, kAnaText);
    EXPECT_EQ(transcriptFromSavedTurns(Json(" "), kStored), "Ana:\n" + kAnaText + "\n\nBen:\nfine");

    const auto editable = editableTranscriptTurns(kStored);
    ASSERT_TRUE(editable.has_value());
    EXPECT_EQ(editable->size(), 2);

    const auto rowMaps = decodePersistedSegmentMaps(kStored);
    ASSERT_TRUE(rowMaps.has_value());
    EXPECT_EQ(rowMaps->size(), 2u);

    EXPECT_EQ(resolveRecoverySeedTurns({}, kStored).size(), 2);

    const auto cleaned = decodeCleanedTranscriptSegments(kStored);
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ(cleaned->at(0).text, kAnaText);
    EXPECT_TRUE(cleanedSegmentsAreFresh(kStored, "Ana:\n" + kAnaText + "\n\nBen:\nfine"));

    const Json storedText(kStored.toStdString());
    EXPECT_TRUE(isLabelPreservingEdit(storedText, storedText));
    // The same list stored as text and as decoded values is the same source: the clean-up stays.
    const Json asList = *decodeStoredTranscriptJson(kStored);
    EXPECT_FALSE(transcriptCleanupSourceChanged(storedText, asList));
    Json merged = Json::object({{"cleaned_transcript", "kept"}});
    const Json previous = Json::object({{"transcript_segments", storedText}});
    const Json incoming = Json::object({{"transcript_segments", asList}});
    clearStaleCleanupAfterSegmentChange(&previous, incoming, merged);
    EXPECT_EQ(merged["cleaned_transcript"], "kept");
}

TEST(AppUtilsTranscriptStoredJson, TheTurnEditorKeepsStoredKeysOfAListWithAnUnpairedEscape) {
    const auto turns = editableTranscriptTurns(kStored);
    ASSERT_TRUE(turns.has_value());
    TranscriptTurnEdit edit(*turns, std::nullopt, kStored);
    ASSERT_EQ(edit.rows().size(), 2);
    edit.updateText(edit.rows()[1].id, "fine, thanks");
    const Json saved = Json::parse(edit.buildResult().transcriptSegments.toStdString());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["confidence"], 0.5);  // Ana's untouched segment as stored
    EXPECT_EQ(saved[1]["text"], "fine, thanks");
}

TEST(AppUtilsTranscriptStoredJson, DeepNestingIsRefusedBeforeAnyoneWalksIt) {
    // Compared as stored text, a list nested far too deep once took the comparison down with it.
    const std::string deep = nested(1'000'000);
    EXPECT_FALSE(decodeStoredTranscriptJson(deep).has_value());
    EXPECT_TRUE(transcriptCleanupSourceChanged(Json(deep), Json(deep + " ")));
    EXPECT_FALSE(isLabelPreservingEdit(Json(deep), Json(deep)));
    EXPECT_FALSE(decodeStoredTranscriptSegments(QString::fromStdString(deep)).has_value());
}

}  // namespace
