// Clean-up batches and answer alignment, stored clean-up checks, and the streamed preview decoder.
#include "core/transcript/transcript_cleanup_batches.h"
#include "core/transcript/transcript_cleanup_preview_decoder.h"

#include "transcript_test_support.h"

#include <random>

using Json = nlohmann::ordered_json;

namespace {

TranscriptTurnList sixTurns() {
    TranscriptTurnList t;
    for (int i = 0; i < 6; ++i) t.push_back(turn(i % 2, "t" + QString::number(i), i, i + 1));
    t[2] = gapTurn("t2");
    return t;
}

QList<QList<int>> batchIndices(const TranscriptTurnList &turns, int budget) {
    QList<QList<int>> out;
    for (const auto &b : buildTranscriptCleanupBatches(turns, budget)) out.push_back(b.turnIndices());
    return out;
}

TEST(AppUtilsTranscriptCleanupBatches, CutByCharacterBudget) {
    const auto t = [](int n) { return turn(0, QString(n, u'a')); };
    EXPECT_EQ(batchIndices({t(40), t(40), t(30)}, 100), (QList<QList<int>>{{0, 1}, {2}}));
    EXPECT_EQ(batchIndices({t(40), t(150), t(30)}, 100), (QList<QList<int>>{{0}, {2}}));  // too long: never sent
    EXPECT_EQ(batchIndices({t(50), t(50)}, 100), (QList<QList<int>>{{0, 1}}));
    EXPECT_EQ(batchIndices({t(150)}, 100), (QList<QList<int>>{}));
    EXPECT_EQ(batchIndices({}, 100), (QList<QList<int>>{}));
    // Budget counts UTF-16 code units.
    EXPECT_EQ(batchIndices({turn(0, QString::fromUtf8("😀😀")), turn(0, "abcd")}, 4), (QList<QList<int>>{{0}, {1}}));
}

TEST(AppUtilsTranscriptCleanupBatches, RequestCarriesNeighboursAsContext) {
    const auto turns = std::make_shared<const TranscriptTurnList>(sixTurns());
    EXPECT_EQ(TranscriptCleanupBatch(turns, {4, 5}).request().dump(),
              R"({"contextBefore":[{"speakerId":1,"text":"t3"}],"turns":[{"id":4,"speakerId":0,"text":"t4"},)"
              R"({"id":5,"speakerId":1,"text":"t5"}],"contextAfter":[]})");
    EXPECT_EQ(TranscriptCleanupBatch(turns, {0, 1}).request().dump(),
              R"({"contextBefore":[],"turns":[{"id":0,"speakerId":0,"text":"t0"},{"id":1,"speakerId":1,"text":"t1"}],)"
              R"("contextAfter":[{"speakerId":-1,"text":"t2"}]})");
}

struct AlignCase {
    const char *name;
    const char *answer;
    QStringList want;  // empty: no alignment
};

const AlignCase kAlignCases[] = {
    {"in_order", R"({"turns":[{"id":2,"text":"A"},{"id":3,"text":"B"}]})", {"A", "B"}},
    {"reverse_order", R"({"turns":[{"id":3,"text":"B"},{"id":2,"text":"A"}]})", {"A", "B"}},
    {"whole_number_double_id", R"({"turns":[{"id":2.0,"text":"A"},{"id":3,"text":"B"}]})", {"A", "B"}},
    {"code_block", "```json\n{\"turns\":[{\"id\":2,\"text\":\"A\"},{\"id\":3,\"text\":\"B\"}]}\n```", {"A", "B"}},
    {"prose_before", "Sure! Here it is: {\"turns\":[{\"id\":2,\"text\":\"A\"},{\"id\":3,\"text\":\"B\"}]} Done.",
     {"A", "B"}},
    {"repeated_id", R"({"turns":[{"id":2,"text":"A"},{"id":2,"text":"B"}]})", {}},
    {"missing_id", R"({"turns":[{"id":2,"text":"A"}]})", {}},
    {"unknown_id", R"({"turns":[{"id":2,"text":"A"},{"id":9,"text":"B"}]})", {}},
    {"fractional_id", R"({"turns":[{"id":2,"text":"A"},{"id":2.5,"text":"B"}]})", {}},
    {"string_id", R"({"turns":[{"id":2,"text":"A"},{"id":"3","text":"B"}]})", {}},
    {"text_not_string", R"({"turns":[{"id":2,"text":"A"},{"id":3,"text":null}]})", {}},
    {"element_not_map", R"({"turns":[{"id":2,"text":"A"},3]})", {}},
    {"no_turns_key", R"({"result":[{"id":2,"text":"A"},{"id":3,"text":"B"}]})", {}},
    {"not_json", "I could not do that.", {}},
};

class AppUtilsTranscriptCleanupAlign : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AppUtilsTranscriptCleanupAlign, NeedsExactlyTheBatchIds) {
    const auto turns = std::make_shared<const TranscriptTurnList>(sixTurns());
    const TranscriptCleanupBatch batch(turns, {2, 3});
    const auto got = batch.tryAlign(QString::fromUtf8(GetParam().answer));
    if (GetParam().want.isEmpty()) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 2);
    // Only the text changes; speaker, times and the timing-gap flag stay.
    EXPECT_EQ((*got)[0], (*turns)[2].withText(GetParam().want[0]));
    EXPECT_EQ((*got)[1], (*turns)[3].withText(GetParam().want[1]));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptCleanupAlign, ::testing::ValuesIn(kAlignCases),
                         [](const auto &info) { return caseName(info.param.name); });

QString answerOf(const QStringList &texts) {
    Json list = Json::array();
    for (const auto &t : texts) list.push_back(Json::object({{"id", 0}, {"text", t.toStdString()}}));
    return QString::fromStdString(Json::object({{"turns", list}}).dump());
}

TEST(AppUtilsTranscriptCleanupSalvage, JoinsSplitResponsesByWordOverlap) {
    const auto turns = std::make_shared<const TranscriptTurnList>(
        TranscriptTurnList{turn(0, "the quick brown fox jumps", 1, 2), turn(1, "over the lazy dog today", 2, 3)});
    const TranscriptCleanupBatch batch(turns, {0, 1});
    const auto got = batch.salvage(answerOf({"The quick brown", "fox jumps.", "Over the lazy dog today."}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)[0], (*turns)[0].withText("The quick brown fox jumps."));
    EXPECT_EQ((*got)[1], (*turns)[1].withText("Over the lazy dog today."));
    // The split may be on the second turn.
    const auto second = batch.salvage(answerOf({"The quick brown fox jumps.", "Over the lazy", "dog today."}));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)[1].text, "Over the lazy dog today.");
}

TEST(AppUtilsTranscriptCleanupSalvage, RefusesWhatDoesNotFit) {
    const auto turns = std::make_shared<const TranscriptTurnList>(
        TranscriptTurnList{turn(0, "alpha beta gamma delta"), turn(1, "one two three four")});
    const TranscriptCleanupBatch batch(turns, {0, 1});
    EXPECT_FALSE(batch.salvage(answerOf({"alpha beta gamma delta", "one two three four"})).has_value());  // no surplus
    EXPECT_FALSE(batch.salvage(answerOf({"alpha beta gamma delta"})).has_value());                         // fewer
    EXPECT_FALSE(batch.salvage(answerOf({"alpha", "beta", "gamma", "delta", "one", "two", "three four"})).has_value());
    // Enough overlap overall, but the second turn's merged text shares too little with it.
    EXPECT_FALSE(batch.salvage(answerOf({"alpha beta gamma delta", "one two", "xx yy zz ww"})).has_value());
    // Too little overlap overall.
    EXPECT_FALSE(batch.salvage(answerOf({"red", "green", "blue"})).has_value());
    EXPECT_FALSE(batch.salvage(R"({"turns":[{"text":"a"},{"text":5},{"text":"b"}]})").has_value());
    // Up to three surplus responses are assigned.
    const auto four = batch.salvage(answerOf({"alpha", "beta gamma", "delta", "one two", "three four"}));
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ((*four)[0].text, "alpha beta gamma delta");
    EXPECT_EQ((*four)[1].text, "one two three four");
}

TEST(AppUtilsTranscriptCleanupWords, CountLowerCasedRunsOfLettersAndDigits) {
    using namespace transcript_cleanup_words;
    const auto counts = wordCounts("Don't stop, DON'T! Ünïcode 2x ünÏcode");
    EXPECT_EQ(counts.value("don"), 2);
    EXPECT_EQ(counts.value("t"), 2);
    EXPECT_EQ(counts.value("stop"), 1);
    EXPECT_EQ(counts.value(QString::fromUtf8("ünïcode")), 2);
    EXPECT_EQ(counts.value("2x"), 1);
    EXPECT_EQ(wordTotal(counts), 8);
    EXPECT_EQ(sharedWords(wordCounts("a a b"), wordCounts("a c")), 1);
    const auto other = wordCounts("ÉCOLE école, Привет ПРИВЕТ! 東京");
    EXPECT_EQ(other.value(QString::fromUtf8("école")), 2);
    EXPECT_EQ(other.value(QString::fromUtf8("привет")), 2);
    EXPECT_EQ(other.value(QString::fromUtf8("東京")), 1);
    EXPECT_EQ(wordTotal(other), 5);
}

TEST(AppUtilsTranscriptCleanedSegments, DecodeOnlyFullyTypedNonEmptyLists) {
    const QString good = R"([{"speakerId":0,"speakerName":"Ana","text":"Hi.","startTime":1,"endTime":2.5},)"
                         R"({"speakerId":-1,"speakerName":"","text":"[gap]","startTime":0,"endTime":0,"isTimingGap":true}])";
    const auto turns = decodeCleanedTranscriptSegments(good);
    ASSERT_TRUE(turns.has_value());
    EXPECT_EQ(*turns, (TranscriptTurnList{{0, "Ana", "Hi.", 1.0, 2.5, false}, {-1, "", "[gap]", 0.0, 0.0, true}}));
    for (const char *bad : {"[]", "{}", "nope", R"([{"speakerId":1.5,"speakerName":"","text":"a","startTime":0,"endTime":1}])",
                            R"([{"speakerId":1,"text":"a","startTime":0,"endTime":1}])",
                            R"([{"speakerId":1,"speakerName":"","text":"a","startTime":"0","endTime":1}])",
                            R"([{"speakerId":1,"speakerName":"","text":"a","startTime":0,"endTime":1,"isTimingGap":null}])"}) {
        EXPECT_FALSE(decodeCleanedTranscriptSegments(QString(bad)).has_value()) << bad;
    }
    EXPECT_FALSE(decodeCleanedTranscriptSegments(std::nullopt).has_value());
}

TEST(AppUtilsTranscriptCleanedSegments, FreshWhileTheTextMatchesTheirProjection) {
    const QString segments = R"([{"speakerId":0,"speakerName":"Ana","text":"Hi there.","startTime":1,"endTime":2},)"
                             R"({"speakerId":-1,"speakerName":"","text":"aside","startTime":0,"endTime":0}])";
    EXPECT_EQ(projectCleanedTranscript(*decodeCleanedTranscriptSegments(segments)), "Ana:\nHi there.\n\naside");
    EXPECT_TRUE(cleanedSegmentsAreFresh(segments, QString("Ana:\nHi there.\n\naside")));
    EXPECT_TRUE(cleanedSegmentsAreFresh(segments, QString("  Ana: Hi   there.\n\n\n aside\t")));
    EXPECT_FALSE(cleanedSegmentsAreFresh(segments, QString("Ana:\nHi there!\n\naside")));
    EXPECT_FALSE(cleanedSegmentsAreFresh(segments, std::nullopt));
    EXPECT_FALSE(cleanedSegmentsAreFresh(QString("[]"), QString("")));
}

TEST(AppUtilsTranscriptCleanupSource, ComparesContentNotForm) {
    const Json list = Json::parse(R"([{"speakerId":0,"text":"a","startTime":1}])");
    EXPECT_FALSE(transcriptCleanupSourceChanged(Json(list.dump()), list));
    EXPECT_FALSE(transcriptCleanupSourceChanged(Json(R"([{"startTime":1.0,"text":"a","speakerId":0}])"), list));
    EXPECT_FALSE(transcriptCleanupSourceChanged(Json("same"), Json("same")));
    EXPECT_TRUE(transcriptCleanupSourceChanged(Json(R"([{"speakerId":0,"text":"b","startTime":1}])"), list));
    EXPECT_TRUE(transcriptCleanupSourceChanged(Json("[{"), list));
    EXPECT_TRUE(transcriptCleanupSourceChanged(Json("[]"), list));
    EXPECT_TRUE(transcriptCleanupSourceChanged(Json(R"([{"speakerId":0,"text":"a","startTime":1,"x":1}])"), list));
    EXPECT_TRUE(transcriptCleanupSourceChanged(Json(), list));
}

TEST(AppUtilsTranscriptCleanupSource, StaleCleanupIsClearedOrReplacedAfterASegmentChange) {
    const Json previous = Json::object({{"transcript_segments", R"([{"text":"a"}])"}});
    const Json changedEmpty = Json::object({{"transcript_segments", R"([{"text":"b"}])"}, {"cleaned_transcript", ""}});
    Json merged = Json::object({{"title", "t"}, {"cleaned_transcript", "old"}, {"cleaned_at", 5}});
    clearStaleCleanupAfterSegmentChange(&previous, changedEmpty, merged);
    EXPECT_EQ(merged.dump(), R"({"title":"t","cleaned_transcript":null,"cleaned_at":null,"cleaned_transcript_segments":null})");

    const Json changedWithCleanup = Json::object({{"transcript_segments", R"([{"text":"b"}])"},
                                                  {"cleaned_transcript", "new"},
                                                  {"cleaned_transcript_segments", "[]"}});
    Json merged2 = Json::object({{"title", "t"}});
    clearStaleCleanupAfterSegmentChange(&previous, changedWithCleanup, merged2);
    EXPECT_EQ(merged2.dump(),
              R"({"title":"t","cleaned_transcript":"new","cleaned_transcript_segments":"[]","cleaned_at":null})");

    const Json untouched = Json::object({{"cleaned_transcript", "keep"}});
    for (const Json *prev : {static_cast<const Json *>(nullptr), &previous}) {
        Json m = untouched;
        clearStaleCleanupAfterSegmentChange(prev, Json::object({{"transcript_segments", R"([{"text":"a"}])"}}), m);
        EXPECT_EQ(m, untouched);
        clearStaleCleanupAfterSegmentChange(prev, Json::object({{"cleaned_transcript", ""}}), m);
        EXPECT_EQ(m, untouched);
    }
}

// ---- streamed preview ----

QList<TranscriptCleanupPreviewTurn> decodeWhole(const QString &answer) {
    TranscriptCleanupPreviewDecoder d;
    d.addChunk(answer);
    return d.turns();
}

QList<TranscriptCleanupPreviewTurn> decodeByUnits(const QString &answer) {
    TranscriptCleanupPreviewDecoder d;
    for (qsizetype i = 0; i < answer.size(); ++i) d.addChunk(QStringView(answer).sliced(i, 1));
    return d.turns();
}

using Preview = QList<TranscriptCleanupPreviewTurn>;

}  // namespace

void PrintTo(const TranscriptCleanupPreviewTurn &t, std::ostream *os) {
    *os << "{" << (t.id ? std::to_string(*t.id) : std::string("null")) << ", \"" << t.text.toStdString() << "\"}";
}

namespace {

TranscriptCleanupPreviewTurn pt(std::optional<qint64> id, const char *text) { return {id, QString::fromUtf8(text)}; }

struct PreviewCase {
    const char *name;
    const char *answer;
    Preview want;
};

const PreviewCase kPreviewCases[] = {
    {"two_turns", R"({"turns":[{"id":3,"text":"Hello."},{"id":4,"text":"Bye"}]})", {pt(3, "Hello."), pt(4, "Bye")}},
    {"id_after_text", R"({"turns":[{"text":"hi","id":12}]})", {pt(12, "hi")}},
    {"escapes", R"({"turns":[{"id":0,"text":"say \"hi\"\n\ttab \\ \/ \u00e9 \ud83d\ude00"}]})",
     {pt(0, "say \"hi\"\n\ttab \\ / é 😀")}},
    {"unicode_escaped_key", R"({"\u0074urns":[{"id":1,"text":"x"}]})", {pt(1, "x")}},
    {"other_keys_first", R"({"note":"a [b] {c}","count":2,"ok":true,"turns":[{"id":1,"text":"x"}]})", {pt(1, "x")}},
    {"turns_as_string", R"({"turns":"[{\"id\":1,\"text\":\"x\"}]"})", {}},
    {"turns_as_object", R"({"turns":{"id":1,"text":"x"}})", {}},
    {"turns_as_number_then_array", R"({"turns":5,"more":[{"id":1,"text":"x"}]})", {}},
    {"outer_text_key", R"({"text":"x","id":1})", {}},
    {"prose_and_fence", "Here you go:\n```json\n{\"turns\":[{\"id\":1,\"text\":\"x\"}]}\n```", {pt(1, "x")}},
    {"string_id", R"({"turns":[{"id":"1","text":"x"}]})", {pt(std::nullopt, "x")}},
    {"fractional_id", R"({"turns":[{"id":2.5,"text":"x"}]})", {pt(std::nullopt, "x")}},
    {"exponent_id", R"({"turns":[{"id":1e1,"text":"x"}]})", {pt(10, "x")}},
    {"nested_id_ignored", R"({"turns":[{"meta":{"id":5},"text":"x"}]})", {pt(std::nullopt, "x")}},
    {"nested_text_ignored", R"({"turns":[{"id":1,"meta":{"text":"no"},"text":"yes"}]})", {pt(1, "yes")}},
    {"turn_without_text_hidden", R"({"turns":[{"id":1},{"id":2,"text":"b"}]})", {pt(2, "b")}},
    {"second_turns_replaces", R"({"turns":[{"id":1,"text":"a"}],"turns":[{"id":2,"text":"b"}]})", {pt(2, "b")}},
    {"truncated_mid_text", R"({"turns":[{"id":1,"text":"partial te)", {pt(1, "partial te")}},
    {"truncated_mid_escape", R"({"turns":[{"id":1,"text":"ab\u00)", {pt(1, "ab")}},
};

class AppUtilsTranscriptPreviewDecoder : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(AppUtilsTranscriptPreviewDecoder, DecodesTheSameWholeOrOneUnitAtATime) {
    const QString answer = QString::fromUtf8(GetParam().answer);
    EXPECT_EQ(decodeWhole(answer), GetParam().want);
    EXPECT_EQ(decodeByUnits(answer), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptPreviewDecoder, ::testing::ValuesIn(kPreviewCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptPreviewStream, PiecesCutAnywhereGiveTheSameTurns) {
    const QString answer = QString::fromUtf8(
        "Sure.\n```json\n{\"turns\":[{\"id\":3,\"text\":\"He said \\\"no\\\" \\u00e9\"},"
        "{\"text\":\"tail \\ud83d\\ude00 end\",\"id\":4}]}\n```");
    const auto whole = decodeWhole(answer);
    ASSERT_EQ(whole.size(), 2);
    EXPECT_EQ(whole[0], pt(3, "He said \"no\" é"));
    EXPECT_EQ(whole[1], pt(4, "tail 😀 end"));
    for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
        TranscriptCleanupPreviewDecoder d;
        d.addChunk(QStringView(answer).first(cut));
        // Every prefix previews a prefix of the final text.
        const auto partial = d.turns();
        ASSERT_LE(partial.size(), whole.size());
        for (qsizetype i = 0; i < partial.size(); ++i) EXPECT_TRUE(whole[i].text.startsWith(partial[i].text)) << cut;
        d.addChunk(QStringView(answer).sliced(cut));
        EXPECT_EQ(d.turns(), whole) << "cut at " << cut;
    }
}

TEST(AppUtilsTranscriptPreviewStream, TheIdBecomesVisibleOnceTheNumberEnds) {
    TranscriptCleanupPreviewDecoder d;
    d.addChunk(uR"({"turns":[{"id":3,"te)");
    EXPECT_TRUE(d.turns().isEmpty());
    d.addChunk(uR"(xt":"abc)");
    EXPECT_EQ(d.turns(), (Preview{pt(3, "abc")}));

    TranscriptCleanupPreviewDecoder late;
    late.addChunk(uR"({"turns":[{"text":"hi","id":12)");
    EXPECT_EQ(late.turns(), (Preview{pt(std::nullopt, "hi")}));
    late.addChunk(u" ");
    EXPECT_EQ(late.turns(), (Preview{pt(12, "hi")}));

    TranscriptCleanupPreviewDecoder escape;
    escape.addChunk(uR"({"turns":[{"id":0,"text":"say \)");
    escape.addChunk(uR"("hi\" more)");
    EXPECT_EQ(escape.turns(), (Preview{pt(0, "say \"hi\" more")}));
}

TEST(AppUtilsTranscriptPreviewStream, GarbageNeverThrowsAndStaysChunkingIndependent) {
    std::mt19937 rng(1234);
    const QString alphabet = QStringLiteral("{}[]\":,\\ u0123456789abcdeftnrxturnsidtext\n-.e+") + QChar(0xD83D);
    for (int round = 0; round < 300; ++round) {
        QString s = (round % 3 == 0) ? QStringLiteral("{\"turns\":[{") : QString();
        const int len = int(rng() % 80);
        for (int i = 0; i < len; ++i) s.append(alphabet[qsizetype(rng() % alphabet.size())]);
        Preview whole, units;
        EXPECT_NO_THROW(whole = decodeWhole(s));
        EXPECT_NO_THROW(units = decodeByUnits(s));
        EXPECT_EQ(whole, units) << s.toStdString();
    }
}

TEST(AppUtilsTranscriptPreviewStream, ProjectsLabelsOnlyForKnownBatchTurns) {
    TranscriptCleanupPreviewDecoder d;
    d.addChunk(uR"({"turns":[{"id":1,"text":"x"},{"id":2,"text":"y"},{"id":3,"text":"z"},{"text":"w"},)"
               uR"({"id":9,"text":"v"},{"id":0,"text":"u"}]})");
    const TranscriptTurnList all{turn(1, "a", 0, 0, "Bo"), turn(0, "b", 0, 0, "Speaker 1"), gapTurn("c"),
                                 turn(1, "d", 0, 0, "Speaker 2")};
    const TranscriptSpeakerLabels map(std::map<qint64, TranscriptSpeakerLabelEntry>{{1, {QString("Ana"), {}, false}}});
    EXPECT_EQ(d.project({0, 1, 2, 9}, all, map), "Ana:\nx\n\ny\n\nz\n\nw\n\nv\n\nBo:\nu");
}

TEST(AppUtilsTranscriptPreviewStream, DecodesStringBodies) {
    using transcript_preview::decodeJsonStringBody;
    EXPECT_EQ(decodeJsonStringBody("plain"), QString("plain"));
    EXPECT_EQ(decodeJsonStringBody(R"(\u0074urns)"), QString("turns"));
    EXPECT_EQ(decodeJsonStringBody(R"(a\nb)"), QString("a\nb"));
    EXPECT_FALSE(decodeJsonStringBody(R"(bad\x)").has_value());
    EXPECT_FALSE(decodeJsonStringBody(R"(\u12g4)").has_value());
}

}  // namespace
