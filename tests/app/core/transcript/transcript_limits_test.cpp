// UTF-8 write sizes against the cloud limits, and the name-accuracy prompt texts.
#include "core/transcript/name_accuracy_directive.h"
#include "core/transcript/transcript_write_guard.h"

#include "transcript_test_support.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using G = TranscriptWriteGuard;

namespace {

const QChar kEuro(0x20AC);  // three UTF-8 bytes

TEST(AppUtilsTranscriptWriteSizes, CountUtf8Bytes) {
    EXPECT_EQ(G::replacementBytes(QString(1'048'487, u'a')), 1'048'487);
    EXPECT_LE(G::replacementBytes(QString(1'048'487, u'a')), G::kFieldLimitBytes);
    EXPECT_GT(G::replacementBytes(QString(1'048'488, u'a')), G::kFieldLimitBytes);
    // Fewer characters than the limit, more bytes.
    EXPECT_EQ(G::replacementBytes(QString(349'496, kEuro)), 1'048'488);
    const QString mixed = QStringLiteral("aé€😀") + QChar(0xD800) + QStringLiteral("z");
    EXPECT_EQ(G::replacementBytes(mixed), mixed.toUtf8().size());
    EXPECT_EQ(G::replacementBytes(mixed), 1 + 2 + 3 + 4 + 1 + 1);
    EXPECT_EQ(G::appendBytes(QStringLiteral("€€"), 10), 16);
}

TEST(AppUtilsTranscriptWriteSizes, SegmentsCountTheirCompactJson) {
    const TranscriptTurnList turns{TranscriptTurn{0, "", "é", 0.0, 3.0, false}};
    const std::string expected = R"([{"speakerId":0,"speakerName":"","text":"é","startTime":0.0,"endTime":3.0}])";
    EXPECT_EQ(G::segmentsPayloadBytes(turns), qint64(expected.size()));
    EXPECT_EQ(G::segmentsPayloadBytes(Json::array()), 2);
}

// ---- name accuracy ----

// The directive template, assembled here piece by piece from its written form.
QString expectedTemplate(const QString &sources, const QString &subject, const QString &answersNote,
                         const QString &closing, const QString &labelRule) {
    return "\n\nNAME ACCURACY: The transcript is speech-to-text and often mishears proper names. For participant names "
           "and spellings, prefer what the user provided for this meeting (" +
           sources + ") over " + subject +
           "; if these disagree, the user's notes take precedence. In <conversation_history>, only the user's own "
           "messages are authoritative for names; Rozi's answers there are not" +
           answersNote +
           ". Calendar attendees (<calendar_context>), the topic name and description lines, and earlier-session names "
           "in <topic_background> may include people who were not present, so use them only to spell or identify "
           "someone already evidenced in " +
           subject +
           "; never treat these as proof of attendance, and never map an unknown or garbled speaker to one of them by "
           "elimination. When a name in " +
           subject +
           " is a plausible phonetic match for a name in <calendar_context>, <user_context>, <topic_context>, or "
           "<user_notes> (e.g. transcript \"Zorbek\" vs calendar \"Zurbek\"), the transcript spelling is a mishearing: "
           "write that source's spelling, following the precedence above. If uncertain, use a role description or "
           "leave the person unnamed. Who participated and who said what must come from " +
           subject +
           " or the user's context, not <calendar_context> or <topic_background>. <user_context> and <topic_context> "
           "describe a standing arrangement rather than this specific session; evidence in " +
           subject +
           " that someone attended in another person's place, or that a person named there was absent, overrides that "
           "standing arrangement. Decisions and action items stay grounded in " +
           subject + "." + closing + labelRule;
}

const QString kSummarySources =
    "their notes in <user_notes>, the session context in <user_context>, the topic context in <topic_context>, and "
    "their own messages in <conversation_history>";
const QString kCriticalRule =
    "\n\nCRITICAL RULE: The transcript uses \"Speaker 1:\", \"Speaker 2:\", etc. These are anonymous diarization labels. "
    "For this label mapping only, mapping any \"Speaker N\" label to a person requires identity evidence in the current "
    "<transcript>, such as a self-introduction or a direct address confirmed by the exchange. <calendar_context>, "
    "<user_context>, <topic_context>, <user_notes>, <conversation_history>, and <topic_background> may correct only the "
    "spelling of that person's name after the current <transcript> has already established the identity; those "
    "sources alone never prove which person a label represents. If current-transcript evidence is insufficient, do not "
    "map the label to a name; use a role-based description when referring to that person in prose. NEVER write "
    "\"Speaker 1\", \"Speaker 2\", or any \"Speaker N\" variant in your output.";
const QString kDiarizationNote =
    "\n\nDo not output raw diarization labels such as \"Speaker 1\" or \"Speaker 2\" in your response; use the "
    "person's name or a role description instead.";

TEST(AppUtilsTranscriptNameDirective, SummaryAddsTheLabelRuleOnlyForNumberedLabels) {
    const QString plain = expectedTemplate(kSummarySources, "the <transcript>", "", "", "");
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, QString("Intro\nSpeaker 1: hello")),
              plain + kCriticalRule);
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Minutes, QString("Speaker 12: hi")), plain + kCriticalRule);
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, QString("Ana: hi\nBen: hello")), plain);
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, std::nullopt), plain);
    // Anchored at a line start, exact case, one space.
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, QString("Ana said Speaker 1: hi")), plain);
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, QString("speaker 1: hi")), plain);
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, QString("Speaker  1: hi")), plain);
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, QString("Speaker 1 hi")), plain);
}

TEST(AppUtilsTranscriptNameDirective, IdentityNoteReplacesEverythingOnceAttempted) {
    const QString note =
        "\n\nSPEAKER IDENTITY: Named speakers are already resolved in the transcript. Never rename or re-map any "
        "remaining \"Speaker N\" label. Use a neutral role description in prose for an unbound voice, and never write a "
        "literal \"Speaker N\" label in the output.";
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Minutes, QString("Speaker 1: hi"), true), note);
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Summary, std::nullopt, true), note);
}

TEST(AppUtilsTranscriptNameDirective, ChatAndFeedbackUseTheirSlots) {
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Chat),
              expectedTemplate("their notes in <user_notes>, the session context in <user_context>, the topic context "
                               "in <topic_context>, their own messages in <conversation_history>, and their current "
                               "<task>",
                               "the <transcript> and <conversation_history>", "", "", kDiarizationNote));
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Chat, QString("Speaker 1: hi")),
              buildNameAccuracyDirective(NameDirectiveContext::Chat));
    EXPECT_EQ(buildNameAccuracyDirective(NameDirectiveContext::Feedback, std::nullopt, true),
              expectedTemplate("their notes in <user_notes>, the session context in <user_context>, the topic context "
                               "in <topic_context>, and their own <user_message> messages in <conversation_history>",
                               "the conversation transcript", " (nor Rozi's earlier suggestions in <vidi_darovude>)",
                               " This does not change the guidance above about which participant the user is.",
                               kDiarizationNote));
}

struct SubstitutionCase {
    const char *name;
    const char *input;
    const char *want;
    bool replaced;
};

const SubstitutionCase kSubstitutionCases[] = {
    {"indented_label", "  Speaker 1: hi", "  Ana: hi", true},
    {"lower_case_no_space", "speaker1: hi", "Ana: hi", true},
    {"upper_case_tab", "SPEAKER\t2: yo", "Ben: yo", true},
    {"full_width_colon_kept", "Speaker 1：你好", "Ana：你好", true},
    {"every_line", "Speaker 1: a\nSpeaker 2: b\r\nSpeaker 1: c", "Ana: a\nBen: b\r\nAna: c", true},
    {"unknown_number_kept", "Speaker 3: a", "Speaker 3: a", false},
    {"empty_name_kept", "Speaker 4: a", "Speaker 4: a", false},
    {"mid_line_kept", "I am Speaker 1: a", "I am Speaker 1: a", false},
    {"needs_colon", "Speaker 1 a", "Speaker 1 a", false},
    {"non_ascii_lookalike_kept", "\u017Fpeaker 1: a", "\u017Fpeaker 1: a", false},
    {"mixed", "Speaker 3: x\nSpeaker 1: y", "Speaker 3: x\nAna: y", true},
};

class AppUtilsTranscriptLabelSubstitution : public ::testing::TestWithParam<SubstitutionCase> {};

TEST_P(AppUtilsTranscriptLabelSubstitution, ReplacesKnownNumbersAtLineStarts) {
    const QHash<qint64, QString> names{{1, "Ana"}, {2, "Ben"}, {4, ""}};
    const auto got = substituteNumberedSpeakerLabels(QString::fromUtf8(GetParam().input), names);
    EXPECT_EQ(got.text, QString::fromUtf8(GetParam().want));
    EXPECT_EQ(got.replaced, GetParam().replaced);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptLabelSubstitution, ::testing::ValuesIn(kSubstitutionCases),
                         [](const auto &info) { return caseName(info.param.name); });

}  // namespace
