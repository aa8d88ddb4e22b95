// The session speaker map: its stored form (strict decoding, exact encoding), the name rules, the
// update rules of renames, merges, reaffirmations, inferences, cloud snapshots and invalidation,
// and the label sets of structured turns.
#include "core/models/session_speaker_map.h"

#include <gtest/gtest.h>

#include <string>

using Json = nlohmann::ordered_json;

namespace {

SpeakerMapTime at(const char *iso) { return *SessionSpeakerMap::parseTime(QString::fromLatin1(iso)); }

SessionSpeakerMap mapOf(const char *json) { return SessionSpeakerMap::decode(Json(std::string(json))); }

std::string errorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const SpeakerMapFormatError &e) {
        return e.what();
    }
    return "no error";
}

const SpeakerLabelSet kLabels{1, 2, 3, 4};

}  // namespace

// ---------------------------------------------------------------- stored form

struct DecodeCase {
    const char *name;
    Json value;
    const char *want;  // the normal JSON text, or "error"
};

class SpeakerMapDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SpeakerMapDecode, AcceptsOnlyTheStrictStoredForm) {
    const DecodeCase &c = GetParam();
    const auto decoded = SessionSpeakerMap::tryDecode(c.value);
    if (std::string(c.want) == "error") {
        EXPECT_FALSE(decoded.has_value());
        EXPECT_EQ(errorOf([&] { SessionSpeakerMap::decode(c.value); }), "Invalid speaker map");
    } else {
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->toJsonString(), c.want);
    }
}

const std::string kDeep = std::string(5000, '[') + std::string(5000, ']');

INSTANTIATE_TEST_SUITE_P(
    Models, SpeakerMapDecode,
    ::testing::Values(
        DecodeCase{"null", Json(nullptr), "{}"},
        DecodeCase{"empty_text", Json(""), "{}"},
        DecodeCase{"blank_text", Json("  \n"), "{}"},
        DecodeCase{"empty_object_text", Json("{}"), "{}"},
        DecodeCase{"list", Json("[]"), "error"},
        DecodeCase{"number", Json("5"), "error"},
        DecodeCase{"not_json", Json("{\"1\":"), "error"},
        DecodeCase{"deep_nesting", Json(kDeep), "error"},
        DecodeCase{"leading_zero_key", Json(R"({"01":{"name":"Ada","source":"inferred"}})"), "error"},
        DecodeCase{"signed_key", Json(R"({"+1":{"name":"Ada","source":"inferred"}})"), "error"},
        DecodeCase{"zero_key", Json(R"({"0":{"name":"Ada","source":"inferred"}})"), "error"},
        DecodeCase{"spaced_key", Json(R"({" 1":{"name":"Ada","source":"inferred"}})"), "error"},
        DecodeCase{"name_and_alias", Json(R"({"1":{"name":"Ada","source":"inferred"},"2":{"name":"Bo","aliasOf":1,"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})"), "error"},
        DecodeCase{"neither_name_nor_alias", Json(R"({"1":{"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})"), "error"},
        DecodeCase{"inferred_with_time", Json(R"({"1":{"name":"Ada","source":"inferred","updatedAt":"2024-05-01T10:00:00Z"}})"), "error"},
        DecodeCase{"inferred_quarantined", Json(R"({"1":{"name":"Ada","source":"inferred","quarantined":true}})"), "error"},
        DecodeCase{"quarantined_false", Json(R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00Z","quarantined":false}})"), "error"},
        DecodeCase{"user_without_zone", Json(R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00"}})"), "error"},
        DecodeCase{"user_without_time", Json(R"({"1":{"name":"Ada","source":"user"}})"), "error"},
        DecodeCase{"unknown_source", Json(R"({"1":{"name":"Ada","source":"bot"}})"), "error"},
        DecodeCase{"unknown_key", Json(R"({"1":{"name":"Ada","source":"inferred","note":1}})"), "error"},
        DecodeCase{"alias_as_double", Json(R"({"1":{"name":"Ada","source":"inferred"},"2":{"aliasOf":1.0,"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})"), "error"},
        DecodeCase{"alias_to_missing_label", Json(R"({"2":{"aliasOf":1,"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})"), "error"},
        DecodeCase{"alias_chain", Json(R"({"1":{"name":"Ada","source":"inferred"},"2":{"aliasOf":1,"source":"user","updatedAt":"2024-05-01T10:00:00Z"},"3":{"aliasOf":2,"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})"), "error"},
        DecodeCase{"name_with_tab", Json("{\"1\":{\"name\":\"A\\tda\",\"source\":\"inferred\"}}"), "error"},
        DecodeCase{"offset_converted_to_utc", Json(R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00+02:00"}})"),
                   R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T08:00:00.000Z"}})"},
        DecodeCase{"microseconds_kept", Json(R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.123456Z"}})"),
                   R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.123456Z"}})"},
        DecodeCase{"reserved_name_kept_when_stored", Json(R"({"1":{"name":"Speaker 5","source":"inferred"}})"),
                   R"({"1":{"name":"Speaker 5","source":"inferred"}})"},
        DecodeCase{"name_trimmed", Json(R"({"1":{"name":"  Ada ","source":"inferred"}})"), R"({"1":{"name":"Ada","source":"inferred"}})"},
        DecodeCase{"decoded_object", Json::parse(R"({"10":{"name":"Lin","source":"inferred"},"2":{"name":"Bo","source":"inferred"}})"),
                   R"({"2":{"name":"Bo","source":"inferred"},"10":{"name":"Lin","source":"inferred"}})"},
        DecodeCase{"quarantined_alias_needs_no_target", Json(R"({"2":{"aliasOf":1,"source":"user","updatedAt":"2024-05-01T10:00:00Z","quarantined":true}})"),
                   R"({"2":{"source":"user","updatedAt":"2024-05-01T10:00:00.000Z","quarantined":true,"aliasOf":1}})"}),
    [](const auto &info) { return std::string(info.param.name); });

// Stored and cloud texts are parsed with at most 64 arrays and objects open at once, counted as
// every bounded parse in the App counts them.
TEST(SpeakerMapJson, NestingStopsAtSixtyFourLevels) {
    const auto nested = [](int levels, const std::string &inner) {
        return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
    };
    const struct {
        const char *name;
        std::string text;
        bool parsed;
    } cases[] = {
        {"64 levels around a value", nested(64, "1"), true},
        {"64 levels, the innermost empty", nested(63, "[]"), true},
        // Let through before the bound was shared: the 65th level opened but held nothing.
        {"65 levels, the innermost empty", nested(64, "[]"), false},
        {"65 levels around a value", nested(65, "1"), false},
        {"brackets in a string are text", "[\"" + std::string(100, '[') + "\"]", true},
    };
    for (const auto &c : cases) EXPECT_EQ(parseSpeakerMapJson(c.text).has_value(), c.parsed) << c.name;
}

TEST(SpeakerMapEncode, WritesKeysInLabelOrderAndEntryFieldsInTheirOrder) {
    SessionSpeakerMap map = SessionSpeakerMap::empty();
    map = map.apply(SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":3,"name":"Cy"},{"id":1,"name":"Ann"}])"), kLabels));
    map = map.apply(SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-01T10:00:00.5Z"), kLabels));
    map = map.apply(SpeakerMapUpdate::userMerge(2, 1, at("2024-05-01T10:00:01.000001Z"), kLabels));
    EXPECT_EQ(map.toJsonString(),
              R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.500Z"},)"
              R"("2":{"source":"user","updatedAt":"2024-05-01T10:00:01.000001Z","aliasOf":1},)"
              R"("3":{"name":"Cy","source":"inferred"}})");
    // What is written reads back as the same map.
    EXPECT_EQ(SessionSpeakerMap::decode(Json(map.toJsonString())), map);
    EXPECT_EQ(SessionSpeakerMap::decode(map.toFirestoreMap()), map);
    EXPECT_EQ(map.resolveLabelNumber(2), QStringLiteral("Ada"));
    EXPECT_EQ(map.resolveSpeakerId(2), QStringLiteral("Cy"));
    EXPECT_FALSE(map.resolveLabelNumber(4).has_value());
}

// ---------------------------------------------------------------- names

struct NameCase {
    const char *name;
    QString raw;
    const char *want;  // the stored name, or "error"
};

class SpeakerMapRenameName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SpeakerMapRenameName, FollowsTheUpdateNameRule) {
    const NameCase &c = GetParam();
    const auto rename = [&] {
        return SessionSpeakerMap::empty().apply(SpeakerMapUpdate::userRename(2, c.raw, at("2024-05-01T10:00:00Z"), kLabels));
    };
    if (std::string(c.want) == "error") {
        EXPECT_EQ(errorOf([&] { rename(); }), "Invalid speaker name");
    } else {
        EXPECT_EQ(rename().resolveLabelNumber(2), QString::fromUtf8(c.want));
    }
}

// "e" + combining acute: one user-perceived character, two code units.
const QString kAcute = QStringLiteral("e\u0301");

INSTANTIATE_TEST_SUITE_P(
    Models, SpeakerMapRenameName,
    ::testing::Values(NameCase{"plain", QStringLiteral("Ada Lovelace"), "Ada Lovelace"},
                      NameCase{"trimmed", QStringLiteral("\u00a0 Ada \u3000"), "Ada"},
                      NameCase{"trimmed_spaces_and_bom", QStringLiteral("\ufeff\u2000Ada\u205f\u1680"), "Ada"},
                      NameCase{"zero_width_space_is_no_space", QStringLiteral("\u200bAda"), "\xE2\x80\x8B" "Ada"},
                      NameCase{"blank", QStringLiteral("   "), "error"},
                      NameCase{"tab_inside", QStringLiteral("Ada\tL"), "error"},
                      NameCase{"line_break_at_end", QStringLiteral("Ada\n"), "error"},
                      NameCase{"c1_control", QStringLiteral("Ada\u0085"), "error"},
                      NameCase{"line_separator", QStringLiteral("Ada\u2028"), "error"},
                      NameCase{"eighty_one_graphemes", kAcute.repeated(81), "error"},
                      NameCase{"anonymous_label", QStringLiteral("Speaker 5"), "error"},
                      NameCase{"anonymous_label_joined", QStringLiteral("speaker2"), "error"},
                      NameCase{"anonymous_label_tab_upper", QStringLiteral("SPEAKER\t7"), "error"},
                      NameCase{"label_word_with_more", QStringLiteral("Speaker 5b"), "Speaker 5b"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SpeakerMapRenameName, EightyGraphemesAreKeptWhole) {
    const auto map = SessionSpeakerMap::empty().apply(SpeakerMapUpdate::userRename(1, kAcute.repeated(80), at("2024-05-01T10:00:00Z"), kLabels));
    EXPECT_EQ(map.resolveLabelNumber(1), kAcute.repeated(80));
}

// ---------------------------------------------------------------- user updates

TEST(SpeakerMapUserUpdates, RenameRefusesLabelsOutsideTheTranscriptAndReplacesWhatTheLabelHeld) {
    const SessionSpeakerMap map = mapOf(R"({"1":{"name":"Ann","source":"inferred"},"2":{"aliasOf":1,"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})");
    EXPECT_EQ(errorOf([&] { map.apply(SpeakerMapUpdate::userRename(5, QStringLiteral("Eve"), at("2024-05-02T00:00:00Z"), kLabels)); }),
              "Invalid speaker label");
    EXPECT_EQ(errorOf([&] { map.apply(SpeakerMapUpdate::userRename(0, QStringLiteral("Eve"), at("2024-05-02T00:00:00Z"), {0, 1})); }),
              "Invalid speaker label");
    // Renaming the alias target keeps the alias pointing at it.
    const SessionSpeakerMap renamed = map.apply(SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-02T00:00:00Z"), kLabels));
    EXPECT_EQ(renamed.resolveLabelNumber(2), QStringLiteral("Ada"));
    EXPECT_EQ(renamed.entries().at(1).source, SessionSpeakerSource::User);
    // Renaming the alias itself turns it into a named entry.
    const SessionSpeakerMap split = map.apply(SpeakerMapUpdate::userRename(2, QStringLiteral("Bo"), at("2024-05-02T00:00:00Z"), kLabels));
    EXPECT_EQ(split.canonicalLabelNumber(2), 2);
    EXPECT_EQ(split.resolveLabelNumber(2), QStringLiteral("Bo"));
}

struct MergeCase {
    const char *name;
    const char *map;
    qint64 from;
    qint64 into;
    const char *want;  // the resulting map's text, or "error"
};

class SpeakerMapMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(SpeakerMapMerge, PointsAtTheCanonicalLabelOrIsRefused) {
    const MergeCase &c = GetParam();
    const auto merge = [&] { return mapOf(c.map).apply(SpeakerMapUpdate::userMerge(c.from, c.into, at("2024-05-03T00:00:00Z"), kLabels)); };
    if (std::string(c.want) == "error") {
        EXPECT_EQ(errorOf([&] { merge(); }), "Invalid speaker merge");
    } else {
        EXPECT_EQ(merge().toJsonString(), c.want);
    }
}

constexpr const char *kAdaAndAlias =
    R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00Z"},"2":{"aliasOf":1,"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})";

INSTANTIATE_TEST_SUITE_P(
    Models, SpeakerMapMerge,
    ::testing::Values(
        MergeCase{"into_an_alias_goes_to_its_target", kAdaAndAlias, 3, 2,
                  R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.000Z"},)"
                  R"("2":{"source":"user","updatedAt":"2024-05-01T10:00:00.000Z","aliasOf":1},)"
                  R"("3":{"source":"user","updatedAt":"2024-05-03T00:00:00.000Z","aliasOf":1}})"},
        MergeCase{"target_without_name", R"({"2":{"name":"Bo","source":"inferred"}})", 2, 3, "error"},
        MergeCase{"into_itself", kAdaAndAlias, 3, 3, "error"},
        MergeCase{"into_its_own_canonical_label", kAdaAndAlias, 2, 1, "error"},
        MergeCase{"label_outside_transcript", kAdaAndAlias, 5, 1, "error"},
        // Aliases of the merged label follow it to the new target.
        MergeCase{"aliases_follow",
                  R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00Z"},"3":{"name":"Cy","source":"inferred"},)"
                  R"("4":{"aliasOf":3,"source":"user","updatedAt":"2024-05-01T10:00:00Z"}})",
                  3, 1,
                  R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.000Z"},)"
                  R"("3":{"source":"user","updatedAt":"2024-05-03T00:00:00.000Z","aliasOf":1},)"
                  R"("4":{"source":"user","updatedAt":"2024-05-03T00:00:00.000Z","aliasOf":1}})"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SpeakerMapUserUpdates, ReaffirmConfirmsGuessesAndAddsNamesOnlyForNewLabels) {
    const SessionSpeakerMap map = mapOf(R"({"1":{"name":"Ann","source":"inferred"},"3":{"name":"Cy","source":"inferred"}})");
    const auto time = at("2024-05-04T00:00:00Z");
    // Label 3 is no longer in the edited transcript: its guess stays a guess.
    const SessionSpeakerMap confirmed = map.apply(SpeakerMapUpdate::userReaffirm({{2, QStringLiteral(" Bo ")}}, time, {1, 2}));
    EXPECT_EQ(confirmed.toJsonString(), R"({"1":{"name":"Ann","source":"user","updatedAt":"2024-05-04T00:00:00.000Z"},)"
                                        R"("2":{"name":"Bo","source":"user","updatedAt":"2024-05-04T00:00:00.000Z"},)"
                                        R"("3":{"name":"Cy","source":"inferred"}})");
    EXPECT_EQ(errorOf([&] { map.apply(SpeakerMapUpdate::userReaffirm({{1, QStringLiteral("Ada")}}, time, {1, 2})); }),
              "Invalid new speaker label");
    EXPECT_EQ(errorOf([&] { map.apply(SpeakerMapUpdate::userReaffirm({{4, QStringLiteral("Di")}}, time, {1, 2})); }),
              "Invalid new speaker label");
    EXPECT_EQ(errorOf([&] { SpeakerMapUpdate::userReaffirm({{2, QStringLiteral("Speaker 2")}}, time, {1, 2}); }), "Invalid speaker name");
}

// ---------------------------------------------------------------- inferences

struct InferenceParseCase {
    const char *name;
    const char *bindings;
    SpeakerMapInferenceValidation want;
};

class SpeakerMapInferenceParse : public ::testing::TestWithParam<InferenceParseCase> {};

TEST_P(SpeakerMapInferenceParse, IsMalformedAsSoonAsOneBindingFails) {
    const auto &c = GetParam();
    const auto update = SpeakerMapUpdate::inference(std::nullopt, Json::parse(c.bindings), {1, 2, 3});
    EXPECT_EQ(update.validateInferenceForCurrentLabels(SpeakerLabelSet{1, 2, 3}), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SpeakerMapInferenceParse,
    ::testing::Values(InferenceParseCase{"valid", R"([{"id":1,"name":"Ann"},{"id":3,"name":"Cy"}])", SpeakerMapInferenceValidation::Valid},
                      InferenceParseCase{"empty_list", "[]", SpeakerMapInferenceValidation::Valid},
                      InferenceParseCase{"third_key", R"([{"id":1,"name":"Ann"},{"id":2,"name":"Bo","why":"x"}])", SpeakerMapInferenceValidation::Malformed},
                      InferenceParseCase{"id_not_in_labels", R"([{"id":4,"name":"Di"}])", SpeakerMapInferenceValidation::Malformed},
                      InferenceParseCase{"id_as_text", R"([{"id":"1","name":"Ann"}])", SpeakerMapInferenceValidation::Malformed},
                      InferenceParseCase{"same_id_twice", R"([{"id":1,"name":"Ann"},{"id":1,"name":"Bo"}])", SpeakerMapInferenceValidation::Malformed},
                      InferenceParseCase{"anonymous_name", R"([{"id":1,"name":"speaker 1"}])", SpeakerMapInferenceValidation::Malformed},
                      InferenceParseCase{"not_a_list", R"({"id":1,"name":"Ann"})", SpeakerMapInferenceValidation::Malformed}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SpeakerMapInference, ValidatesAgainstTheCurrentLabels) {
    const auto update = SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":3,"name":"Cy"}])"), {1, 2, 3});
    EXPECT_EQ(update.validateInferenceForCurrentLabels(std::nullopt), SpeakerMapInferenceValidation::CurrentLabelsUnavailable);
    EXPECT_EQ(update.validateInferenceForCurrentLabels(SpeakerLabelSet{1, 2}), SpeakerMapInferenceValidation::LabelMismatch);
    EXPECT_EQ(update.inferenceLabelCount(), 1);
    EXPECT_EQ(SpeakerMapUpdate::cloudSnapshot().validateInferenceForCurrentLabels(std::nullopt), SpeakerMapInferenceValidation::NotInference);
    EXPECT_EQ(speakerMapInferenceValidationName(SpeakerMapInferenceValidation::CurrentLabelsUnavailable), "currentLabelsUnavailable");
}

TEST(SpeakerMapInference, UserNamesWinAndGuessesUnderAUserMergeStay) {
    // Label 2 was merged by the user into the guessed label 3; label 1 holds an old guess.
    const SessionSpeakerMap map = mapOf(R"({"1":{"name":"Old","source":"inferred"},"2":{"aliasOf":3,"source":"user","updatedAt":"2024-05-01T10:00:00Z"},)"
                                        R"("3":{"name":"Cy","source":"inferred"},"4":{"name":"Di","source":"user","updatedAt":"2024-05-01T10:00:00Z"}})");
    const auto guess = SpeakerMapUpdate::inference(
        std::nullopt, Json::parse(R"([{"id":1,"name":"New"},{"id":3,"name":"Other"},{"id":4,"name":"Eve"}])"), kLabels);
    const SessionSpeakerMap next = map.apply(guess);
    EXPECT_EQ(next.resolveLabelNumber(1), QStringLiteral("New"));
    EXPECT_EQ(next.resolveLabelNumber(3), QStringLiteral("Cy"));
    EXPECT_EQ(next.resolveLabelNumber(2), QStringLiteral("Cy"));
    EXPECT_EQ(next.resolveLabelNumber(4), QStringLiteral("Di"));
    // A malformed inference changes nothing.
    EXPECT_EQ(map.apply(SpeakerMapUpdate::inference(std::nullopt, Json::parse("[1]"), kLabels)), map);
}

// ---------------------------------------------------------------- cloud snapshots and invalidation

TEST(SpeakerMapCloudSnapshot, LaterUserTimeWinsAndEqualTimesGoToTheCloud) {
    const SessionSpeakerMap local =
        mapOf(R"({"1":{"name":"Local","source":"user","updatedAt":"2024-05-01T10:00:00.001Z"},"2":{"name":"Guess","source":"inferred"},)"
              R"("3":{"name":"Mine","source":"user","updatedAt":"2024-05-01T10:00:00Z"}})");
    struct Case {
        const char *name;
        const char *snapshot;
        qint64 label;
        const char *want;
    };
    const std::vector<Case> cases{
        {"equal_time_cloud_wins", R"({"1":{"name":"Cloud","source":"user","updatedAt":"2024-05-01T10:00:00.001Z"}})", 1, "Cloud"},
        {"older_cloud_loses", R"({"1":{"name":"Cloud","source":"user","updatedAt":"2024-05-01T10:00:00Z"}})", 1, "Local"},
        {"cloud_guess_replaces_local_guess", R"({"2":{"name":"Their guess","source":"inferred"}})", 2, "Their guess"},
        {"cloud_guess_never_beats_a_user_name", R"({"3":{"name":"Their guess","source":"inferred"}})", 3, "Mine"},
        {"local_guess_dropped_without_cloud_one", "{}", 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SessionSpeakerMap merged = local.apply(SpeakerMapUpdate::cloudSnapshot(Json(std::string(c.snapshot))));
        EXPECT_EQ(merged.resolveLabelNumber(c.label).value_or(QString()), QString::fromUtf8(c.want));
    }
    for (const Json &bad : {Json(nullptr), Json("  "), Json("[1]"), Json(R"({"1":{"source":"user"}})")}) {
        SCOPED_TRACE(bad.dump());
        const auto snapshot = SpeakerMapUpdate::cloudSnapshot(bad);
        EXPECT_EQ(snapshot.inputState(), SpeakerMapUpdate::InputState::Malformed);
        EXPECT_EQ(local.apply(snapshot), local);
    }
    EXPECT_EQ(local.apply(SpeakerMapUpdate::cloudSnapshot()), local);
    // A result whose aliases would not hold keeps the local map: the cloud merges label 2 into
    // label 1, whose local user name is quarantined here.
    const SessionSpeakerMap quarantined =
        mapOf(R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00Z","quarantined":true}})");
    EXPECT_EQ(quarantined.apply(SpeakerMapUpdate::cloudSnapshot(Json(std::string(
                  R"({"1":{"name":"Ann","source":"inferred"},"2":{"aliasOf":1,"source":"user","updatedAt":"2024-05-02T10:00:00Z"}})")))),
              quarantined);
}

TEST(SpeakerMapInvalidation, DropsGuessesAndQuarantinesUserNames) {
    const SessionSpeakerMap guesses = mapOf(R"({"1":{"name":"Ann","source":"inferred"}})");
    EXPECT_TRUE(guesses.apply(SpeakerMapUpdate::invalidateLabels()).isEmpty());

    const SessionSpeakerMap mixed = mapOf(kAdaAndAlias).apply(SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":3,"name":"Cy"}])"), kLabels));
    const SessionSpeakerMap invalidated = mixed.apply(SpeakerMapUpdate::invalidateLabels());
    EXPECT_EQ(invalidated.toJsonString(), R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.000Z","quarantined":true},)"
                                          R"("2":{"source":"user","updatedAt":"2024-05-01T10:00:00.000Z","quarantined":true,"aliasOf":1}})");
    EXPECT_FALSE(invalidated.resolveLabelNumber(1).has_value());
    EXPECT_TRUE(invalidated.activeEntries().empty());
    // A second invalidation changes nothing; a rename brings a quarantined label back into force.
    EXPECT_EQ(invalidated.apply(SpeakerMapUpdate::invalidateLabels()), invalidated);
    EXPECT_EQ(invalidated.apply(SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-05T00:00:00Z"), kLabels)).resolveLabelNumber(1),
              QStringLiteral("Ada"));
}

// ---------------------------------------------------------------- label sets

TEST(SpeakerMapLabels, ComeFromTheTurnsSpeakerIds) {
    EXPECT_EQ(SessionSpeakerMap::extractLabelNumbers(Json(std::string(
                  R"([{"speakerId":-1},{"speakerId":0},{"speakerId":0,"text":"x"},{"speakerId":2}])"))),
              (SpeakerLabelSet{1, 3}));
    EXPECT_EQ(SessionSpeakerMap::extractLabelNumbers(Json(nullptr)), SpeakerLabelSet{});
    EXPECT_EQ(SessionSpeakerMap::extractLabelNumbers(Json("")), SpeakerLabelSet{});
    for (const char *bad : {R"([{"speakerId":-2}])", R"([{"text":"x"}])", R"([{"speakerId":1.5}])", R"([3])", R"({})", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorOf([&] { SessionSpeakerMap::extractLabelNumbers(Json(std::string(bad))); }), "Invalid structured turns");
        EXPECT_FALSE(SessionSpeakerMap::tryExtractLabelNumbers(Json(std::string(bad))).has_value());
    }
}

TEST(SpeakerMapTimes, ReadZonedIsoTimesAndWriteThemInUtc) {
    struct Case {
        const char *text;
        const char *want;  // formatted, or "" for refused
    };
    const std::vector<Case> cases{
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z"},
        {"2024-05-01T10:00:00.123z", "2024-05-01T10:00:00.123Z"},
        {"2024-05-01T10:00:00-0530", "2024-05-01T15:30:00.000Z"},
        {"2024-05-01 00:30:00+01:00", "2024-04-30T23:30:00.000Z"},
        {"2024-05-01T10:00:00.1234567Z", "2024-05-01T10:00:00.123456Z"},
        {"2024-05-01T10:00:00", ""},
        {"2024-05-01T10:00:00+02", ""},
        {"2024-05-01Z", ""},
        {"yesterday Z", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = SessionSpeakerMap::parseTime(QString::fromLatin1(c.text));
        if (std::string(c.want).empty()) {
            EXPECT_FALSE(t.has_value());
        } else {
            ASSERT_TRUE(t.has_value());
            EXPECT_EQ(SessionSpeakerMap::formatTime(*t), QString::fromLatin1(c.want));
        }
    }
}
