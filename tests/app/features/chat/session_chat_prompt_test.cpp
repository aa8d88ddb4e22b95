// The blocks of a session chat request that depend only on their inputs: the history of finished
// exchanges, the language instruction, the transcript, the completed-session note, the referenced
// suggestion, the user's name and the order of the task message.
#include "features/chat/session_chat_prompt.h"

#include <gtest/gtest.h>

using namespace session_chat_prompt;

namespace {

// Pins the exact wording of the text blocks that make up a session chat request, so a changed
// space, newline or tag shows up as a failure. One test feeds a mixed chat list through the
// history filter, one runs a table of language choices, and the last covers the remaining blocks
// and the message that joins them. The tests share no state. The helper fills in only question and
// answer, and each test then sets the flags that decide whether an item counts.
QuestionAnswerModel qa(const char *q, const char *a) { return QuestionAnswerModel{QString::fromUtf8(q), QString::fromUtf8(a)}; }

TEST(SessionChatPromptHistory, KeepsFinishedExchangesOldestFirst) {
    QuestionAnswerModel welcome = qa("", "Hi");
    welcome.isWelcomeMessage = true;
    QuestionAnswerModel system = qa("", "Tip");
    system.isSystemMessage = true;
    QuestionAnswerModel loading = qa("Now?", "par");
    loading.isLoading = true;
    QuestionAnswerModel failed = qa("Why?", "Request timed out. Please try again.");
    failed.failureState = ChatAnswerFailureState::terminalError;
    QuestionAnswerModel cancelled = qa("Stop?", "half");
    cancelled.failureState = ChatAnswerFailureState::cancelled;
    QuestionAnswerModel noQuestion = qa("", " kept ");
    // The helper stores a question even when it is empty, so an absent one has to be made with
    // reset(). Such an item still counts as an exchange and comes out with empty user tags.
    noQuestion.question.reset();
    // Newest first, as the chat list holds them.
    const std::vector<QuestionAnswerModel> history{loading, failed, cancelled, qa("Second?", "B "), noQuestion, qa("Blank?", "  "),
                                                   system, qa("First?", "A"), welcome};
    // Three of the nine items survive, in reverse: "First?", the one without a question, then
    // "Second?". A blank answer drops its item, yet the texts that stay are not trimmed, as " kept
    // " and "B " show. A blank line separates exchanges, with none after the last.
    EXPECT_EQ(formatConversationHistoryForPrompt(history),
              "\nHere's the conversation history so far:\n<conversation_history>"
              "<user_message>First?</user_message>\n<zuru_vuzeziza>A</zuru_vuzeziza>\n\n"
              "<user_message></user_message>\n<zuru_vuzeziza> kept </zuru_vuzeziza>\n\n"
              "<user_message>Second?</user_message>\n<zuru_vuzeziza>B </zuru_vuzeziza>"
              "</conversation_history>\n");
    // With nothing left after filtering, the result is empty text, not a heading around empty
    // tags.
    EXPECT_EQ(formatConversationHistoryForPrompt({loading, failed, welcome, system}), QString());
}

TEST(SessionChatPromptLanguage, NamesThePreferredAndTheTranscriptLanguage) {
    // Only the German case expects this paragraph, placed after the instruction and before its
    // closing newline.
    const QString german = QStringLiteral(
        "\n\nGerman style: Write with \"du\". Avoid gender punctuation and Binnen-I forms like Nutzer:innen, Nutzer*innen, TeilnehmerInnen; "
        "use neutral nouns or rewrite instead.");
    // An absent transcript language removes the clause about the transcript from the expected
    // sentence.
    struct Case {
        const char *name;
        QString preferred;
        std::optional<QString> transcript;
        QString code;
        QString expected;
    };
    // The block is left out only in the last case, where both names are exactly "English".
    // "English (US)" for both still produces it, so a looser match on the name would break the
    // third case.
    const std::vector<Case> cases = {
        {"the provider detects the language", "Portuguese", std::nullopt, "pt",
         "\nYour user's preferred language is Portuguese. Although they will communicate with you in either English or Portuguese, always "
         "respond to them in Portuguese unless they specifically ask you for another language, in which case answer in the language they "
         "asked for.\n"},
        {"German gets its style", "German", QStringLiteral("English (US)"), "de",
         "\nYour user's preferred language is German. Although they will communicate with you in either English or German, and the "
         "transcript is in English (US), always respond to them in German unless they specifically ask you for another language, in which "
         "case answer in the language they asked for." + german + "\n"},
        {"English (US) twice is not exactly English", "English (US)", QStringLiteral("English (US)"), "en",
         "\nYour user's preferred language is English (US). Although they will communicate with you in either English or English (US), and "
         "the transcript is in English (US), always respond to them in English (US) unless they specifically ask you for another language, "
         "in which case answer in the language they asked for.\n"},
        {"both exactly English", "English", QStringLiteral("English"), "en", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildChatLanguagePrompt(c.preferred, c.transcript, c.code), c.expected);
    }
}

TEST(SessionChatPromptTask, BlocksInTheirOrderAndEmptyOnesLeftOut) {
    // A known language does not bring the block back when the transcript is empty.
    EXPECT_EQ(transcriptBlock(QString(), QStringLiteral("German")), QString());
    EXPECT_EQ(transcriptBlock("one two", std::nullopt), "The following transcript:\n<transcript>one two</transcript>");
    EXPECT_EQ(transcriptBlock("one two", QStringLiteral("German")), "The following transcript is in German:\n<transcript>one two</transcript>");
    EXPECT_EQ(sessionInactiveBlock(true), QString());
    // Only the opening is pinned here, so the rest of the note can be reworded without failing
    // this test.
    EXPECT_TRUE(sessionInactiveBlock(false).startsWith("\nThe session is completed and is in the past."));
    // Blankness is judged without the surrounding spaces, but a suggestion that is kept goes out
    // with its spaces intact, as the next check shows.
    EXPECT_EQ(referencedSuggestionBlock(QStringLiteral("  ")), QString());
    EXPECT_EQ(referencedSuggestionBlock(QStringLiteral(" Ask Bob ")), "<referenced_suggestion> Ask Bob </referenced_suggestion>");
    // This particular name yields no block, while an ordinary one is quoted in full.
    EXPECT_EQ(userNameBlock(QStringLiteral("TEST NAME")), QString());
    EXPECT_EQ(userNameBlock(QStringLiteral("Ada Lovelace")), "\nYour user's name is Ada Lovelace. Only refer to them by their first name.\n");

    // Each part ends in a bar so that the joined text reveals both the order and that nothing is
    // inserted between parts.
    TaskParts parts{"T|", "I|", "C|", "H|", "R|", "What was decided?"};
    EXPECT_EQ(taskMessage(parts), "T|I|C|H|R|<task>What was decided?</task> /no_think");
    EXPECT_TRUE(kAcknowledgement.endsWith("the task I need to help you with and the transcript."));
}

}  // namespace
