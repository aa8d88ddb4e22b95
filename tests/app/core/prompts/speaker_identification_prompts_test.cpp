// The texts of the speaker naming: the context prompt's order and its blank pieces, the app-user
// question with and without a name, the pins, and the fixed instructions.
#include "core/prompts/prompt_library_defaults_speaker_identification.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace prompts = speaker_identification_prompts;

namespace {

// Fixes the wording of the speaker naming prompts, mostly by comparing whole strings, so that a
// changed space or line break fails. The context prompt takes eight pieces, drops those that are
// blank and joins the rest; here spaces for the session label and a lone newline for the user
// context count as blank. The app-user question asks for speaker numbers as JSON, and the pin
// turns a list of such numbers into a statement. The long instructions are held by a digest
// instead of a copy.
TEST(SpeakerIdentificationPrompt, ABareSessionIsJustTheTranscriptBlock) {
    const QString prompt = prompts::buildSpeakerIdentificationPrompt({}, QStringLiteral("   "), {}, QStringLiteral("Speaker 1:\nhi"), {},
                                                                     QStringLiteral("\n"), {}, {});
    EXPECT_EQ(prompt, QStringLiteral("<transcript>\nSpeaker 1:\nhi\n</transcript>"));
}

// The output order is not the argument order. The session label is the second argument but comes
// first, the app user's name is the seventh but precedes the user context, and the transcript is
// the fourth but closes the prompt. One newline separates the pieces.
TEST(SpeakerIdentificationPrompt, PiecesComeInTheirOrderAndBlankOnesAreLeftOut) {
    // Calendar, topic, user context and vocabulary arrive with their tags and go in unchanged.
    // Label, transcript, questions and name arrive bare and are wrapped by the builder, which also
    // trims the label and the name: "  Ann  " becomes "Ann".
    const QString prompt = prompts::buildSpeakerIdentificationPrompt(
        QStringLiteral("<calendar_context>\nTitle: Sync\n</calendar_context>"), QStringLiteral(" Board review "),
        QStringLiteral("<topic_context>\nBudget\n</topic_context>"), QStringLiteral("Speaker 1:\nhi"),
        QStringLiteral("Who owns it?\nWhen?"), QStringLiteral("<user_context>\nI lead.\n</user_context>\n<user_notes>\nBring\n</user_notes>"),
        QStringLiteral("  Ann  "), QStringLiteral("<vocabulary>Zorbek</vocabulary>"));
    EXPECT_EQ(prompt, QStringLiteral("<session_type>\nThe user labelled this session: Board review\n</session_type>\n"
                                     "<calendar_context>\nTitle: Sync\n</calendar_context>\n"
                                     "<app_user>Ann</app_user>\n"
                                     "<user_context>\nI lead.\n</user_context>\n<user_notes>\nBring\n</user_notes>\n"
                                     "<topic_context>\nBudget\n</topic_context>\n"
                                     "<conversation_history>\nWho owns it?\nWhen?\n</conversation_history>\n"
                                     "<vocabulary>Zorbek</vocabulary>\n<transcript>\nSpeaker 1:\nhi\n</transcript>"));
}

TEST(SpeakerIdentificationPrompt, TheQuestionNamesTheAppUserOnlyWhenThereIsAName) {
    // The name is trimmed before it goes into the parentheses, so no stray spaces appear there.
    EXPECT_EQ(prompts::buildSpeakerAppUserQuestion(QStringLiteral(" Demo User ")),
              QStringLiteral("Task: which numbered speaker label or labels belong to the app user (Demo User)? Return an empty list if "
                             "the transcript does not let you tell or they are not present. Return only JSON {\"app_user_labels\": [2]}."));
    // A name of spaces counts as no name. The question then describes the person and points to the
    // "app user" marking instead of leaving empty parentheses.
    const QString anonymous = prompts::buildSpeakerAppUserQuestion(QStringLiteral("  "));
    EXPECT_TRUE(anonymous.startsWith(QStringLiteral("Task: which numbered speaker label or labels belong to the app user, the person using this app (marked \"app user\"")));
    EXPECT_TRUE(anonymous.endsWith(QStringLiteral("or the app user is not present. Return only JSON {\"app_user_labels\": [2]}.")));
}

struct PinCase {
    // Also becomes the test's name through the generator at the end of the suite, so it must be
    // unique and hold only letters, digits and underscores.
    const char *name;
    // The numbers are used as they are, with no shift from a zero base: 3 gives "Speaker 3".
    std::vector<qint64> labels;
    const char *appUser;
    const char *want;
};

class SpeakerAppUserPin : public ::testing::TestWithParam<PinCase> {};

// The wording follows the number of labels. None gives an order not to bind anyone and leaves the
// name out even though "Ann" is passed; one gives "Speaker 1 is" and "this label"; more give
// "Speakers", "are" and "these labels". The last number is joined by "and", the earlier ones by
// commas, so 1, 2, 5 reads "1, 2 and 5".
TEST_P(SpeakerAppUserPin, SaysWhichLabelsAreTheAppUser) {
    EXPECT_EQ(prompts::buildSpeakerAppUserPin(GetParam().labels, QString::fromUtf8(GetParam().appUser)), QString::fromUtf8(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, SpeakerAppUserPin,
    ::testing::Values(
        PinCase{"none", {}, "Ann",
                "<app_user_labels>The app user was not identified in this transcript. Do not bind the app user to any label.</app_user_labels>"},
        PinCase{"one_named", {1}, " Demo User ",
                "<app_user_labels>Speaker 1 is the app user (Demo User); this was determined separately from the transcript. Bind the app "
                "user to exactly this label and to no other label.</app_user_labels>"},
        PinCase{"one", {3}, "",
                "<app_user_labels>Speaker 3 is the app user; this was determined separately from the transcript. Bind the app user to "
                "exactly this label and to no other label.</app_user_labels>"},
        PinCase{"two", {2, 4}, "",
                "<app_user_labels>Speakers 2 and 4 are the app user; this was determined separately from the transcript. Bind the app "
                "user to exactly these labels and to no other label.</app_user_labels>"},
        PinCase{"three_in_given_order", {1, 2, 5}, "",
                "<app_user_labels>Speakers 1, 2 and 5 are the app user; this was determined separately from the transcript. Bind the "
                "app user to exactly these labels and to no other label.</app_user_labels>"}),
    [](const auto &info) { return std::string(info.param.name); });

// The digest alone would only say that something changed, while the checks before it point to the
// line count, the ending or the JSON sample. A deliberate edit needs a new digest, and a new count
// if lines are added or removed.
TEST(SpeakerIdentificationInstructions, AreTheFixedFortyOneLines) {
    const QString text = prompts::instructions();
    // The text ends with a newline, so the number of newlines equals the number of lines.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 41);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Do not add any other top-level or speaker fields.\n")));
    // The newlines on both sides make sure the sample stands on a line of its own.
    EXPECT_TRUE(text.contains(QStringLiteral("\n{\"speakers\":[{\"id\":1,\"name\":\"Name\",\"basis\":\"direct_address\"}]}\n")));
    // Any changed byte changes the digest.
    EXPECT_EQ(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex(),
              QByteArray("aee6414abd10b7d8dd5c834a1a6362fdfb336bf88be76cb23dac1b767735f444"));
}

}  // namespace
