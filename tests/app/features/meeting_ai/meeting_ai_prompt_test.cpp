/*
 * Builds the recap and detailed-notes prompts through the two services' static `buildMessages` and
 * compares the returned text, with no fixture, network or database behind it. Requests are filled
 * field by field, and the third message (index 2) is where the date, name, chat history,
 * transcript and language text are looked for. The type text is looked for in the first message.
 * The expected strings are matched to the byte, blank lines and joining spaces included, so a
 * change of wording or spacing in the prompts has to be made here as well.
 */
#include "core/ai/llm_request.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace {

// The two leading newlines belong to the expected text, so a rule joined without its blank line
// fails both the `endsWith` and the `count` checks.
const QString kGermanRule = QStringLiteral(
    "\n\nGerman style: Write with \"du\". Avoid gender punctuation and Binnen-I forms like Nutzer:innen, Nutzer*innen, "
    "TeilnehmerInnen; use neutral nouns or rewrite instead.");

// The instant is given in UTC, so the local time in the prompt has to come from a conversion:
// 13:05 UTC is 14:05 in Berlin, which is one hour ahead in early March.
const QDateTime kSessionStart = QDateTime::fromString(QStringLiteral("2026-03-03T13:05:00Z"), Qt::ISODate);

// The recap and the detailed notes say when the session took place in the user's local time, and
// their language instruction carries the German style rule for German.
TEST(MeetingAiPrompt, SessionDateIsLocalAndGermanAnswersGetTheStyleRule) {
    // Pins the zone for the whole test; otherwise the expected 14:05 would depend on the machine
    // that runs it.
    rozi::test::ScopedTimeZone berlin("Europe/Berlin");
    const QString dateLine = QStringLiteral("\n\nThis session took place on Tuesday, March 3, 2026 at 14:05.");
    struct Case {
        const char *code;
        bool german;
    };
    // The regional codes show that the language part decides: `de-AT` gets the rule just as `de`
    // does, while `en-GB` stays without it.
    for (const Case &c : {Case{"de", true}, Case{"de-AT", true}, Case{"en", false}, Case{"en-GB", false}}) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(meetingAiLanguageInstruction(code).endsWith(kGermanRule), c.german);

        MeetingSummaryRequest recap;
        recap.transcript = QStringLiteral("Speaker 1: hello");
        recap.date = kSessionStart;
        recap.languageCode = code;
        const QString recapThird = MeetingSummaryService::buildMessages(recap, QStringLiteral("business_meetings")).at(2).content;
        EXPECT_TRUE(recapThird.startsWith(dateLine));
        // Counting instead of searching also catches a rule that is added twice, for example once
        // in the instruction and again in the reminder.
        EXPECT_EQ(recapThird.count(kGermanRule), c.german ? 1 : 0);

        MeetingMinutesRequest minutes;
        minutes.transcript = recap.transcript;
        minutes.date = kSessionStart;
        minutes.languageCode = code;
        const QString minutesThird = MeetingMinutesService::buildMessages(minutes, QStringLiteral("business_meetings")).at(2).content;
        EXPECT_TRUE(minutesThird.startsWith(dateLine));
        EXPECT_EQ(minutesThird.count(kGermanRule), c.german ? 1 : 0);
    }
    // The date is left default-constructed and therefore invalid. The whole sentence has to go in
    // that case, not just the date inside it.
    MeetingSummaryRequest undated;
    undated.transcript = QStringLiteral("Speaker 1: hello");
    EXPECT_FALSE(MeetingSummaryService::buildMessages(undated, QStringLiteral("business_meetings"))
                     .at(2)
                     .content.contains(QStringLiteral("This session took place")));
}

TEST(MeetingAiPrompt, ChatHistoryIsOneTrimmedTaggedBlockAndBlankHistoryNone) {
    MeetingSummaryRequest recap;
    recap.transcript = QStringLiteral("Speaker 1: hello");
    // Only the outer whitespace may be trimmed: the leading newline and two spaces and the
    // trailing ones go, while the newline between question and answer stays.
    recap.chatHistory = QStringLiteral("\n  Q: who owns the budget?\nA: Ana.  \n");
    const QString third = MeetingSummaryService::buildMessages(recap, QStringLiteral("business_meetings")).at(2).content;
    EXPECT_TRUE(third.contains(QStringLiteral(
        "provide more a more accurate summary.\n<conversation_history>\nQ: who owns the budget?\nA: Ana.\n</conversation_history>\n\n"
        "<transcript>")));

    MeetingMinutesRequest minutes;
    minutes.transcript = recap.transcript;
    minutes.date = kSessionStart;
    minutes.chatHistory = recap.chatHistory;
    const QString notes = MeetingMinutesService::buildMessages(minutes, QStringLiteral("business_meetings")).at(2).content;
    EXPECT_TRUE(notes.contains(QStringLiteral(
        "\n\nHere is the private chat conversation that occurred during the meeting with the Rozi AI meeting coach app.")));
    EXPECT_TRUE(notes.contains(QStringLiteral(
        "provide more accurate notes.\n<conversation_history>\nQ: who owns the budget?\nA: Ana.\n</conversation_history>\n\n<transcript>")));

    // Whitespace alone trims to nothing, so neither the tags nor the sentence that introduces the
    // chat may appear. Both requests had a real history before, so nothing but this field differs
    // from the checks above.
    minutes.chatHistory = QStringLiteral(" \n\t");
    recap.chatHistory = minutes.chatHistory;
    EXPECT_FALSE(MeetingMinutesService::buildMessages(minutes, QStringLiteral("business_meetings"))
                     .at(2)
                     .content.contains(QStringLiteral("Here is the private chat")));
    EXPECT_FALSE(MeetingSummaryService::buildMessages(recap, QStringLiteral("business_meetings"))
                     .at(2)
                     .content.contains(QStringLiteral("Here is the private chat")));
}

// The recap's three messages: the type text picked by exact id (business meetings for anything
// else), the name line unless the name is the test account's, the British spelling rule in both
// the instruction and the reminder, and a bare session's lead-in with its single-space joiners.
TEST(MeetingAiPrompt, RecapMessagesFollowTheTypeTheUserAndTheSession) {
    MeetingSummaryRequest request;
    request.transcript = QStringLiteral("Speaker 1: hello");
    const QString business = MeetingSummaryService::buildMessages(request, QStringLiteral("business_meetings")).at(0).content;
    EXPECT_TRUE(business.startsWith(QStringLiteral("Analyze this business meeting transcript")));
    EXPECT_TRUE(business.contains(QStringLiteral("Use this JSON shape:\n{\"title\":\"Concise meeting title\"")));
    EXPECT_TRUE(business.contains(QStringLiteral("Example with multilingual content:\n{\"title\":\"Meeting on the Αlpha Project\"")));
    EXPECT_TRUE(business.endsWith(QStringLiteral("Never copy a task from any example. Never invent a dueDate.")));
    // An empty id, a different letter case and a custom id all fall back to the business text,
    // which makes the lookup case-sensitive.
    for (const char *id : {"", "Business_Meetings", "custom:abc"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(MeetingSummaryService::buildMessages(request, QString::fromLatin1(id)).at(0).content, business);
    }
    EXPECT_TRUE(MeetingSummaryService::buildMessages(request, QStringLiteral("lecture_class"))
                    .at(0)
                    .content.startsWith(QStringLiteral("IMPORTANT — who is who: The app user is an ATTENDEE")));

    const std::vector<Message> bare = MeetingSummaryService::buildMessages(request, QStringLiteral("business_meetings"));
    // The lines below index the vector without a bounds check, so a wrong size has to stop the
    // test here.
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare[1].content, QStringLiteral("I am ready to assist you. Please provide the transcript and any relevant context."));
    // Four empty parts, each followed by one joining space, give the four leading spaces. Skipping
    // empty parts while joining would change this start.
    EXPECT_TRUE(bare[2].content.startsWith(QStringLiteral("    \n\nYour user only speaks English (US).")))
        << "empty date, name, vocabulary and duration lines keep their joiners";
    EXPECT_FALSE(bare[2].content.contains(QStringLiteral("SESSION TITLE:")));
    EXPECT_FALSE(bare[2].content.contains(QStringLiteral("<user_topics>")));

    struct Case {
        const char *name;
        bool line;
    };
    for (const Case &c : {Case{"Ann Example", true}, Case{"TEST NAME", false}, Case{"", false}}) {
        SCOPED_TRACE(c.name);
        RecapPromptContext context;
        context.displayName = QString::fromUtf8(c.name);
        EXPECT_EQ(MeetingSummaryService::buildMessages(request, QStringLiteral("business_meetings"), context)
                      .at(2)
                      .content.contains(QStringLiteral("Your user's name is")),
                  c.line);
    }

    // The underscore form has to be recognised like `en-GB`. The spelling rule is then expected
    // twice, while the reminder still names the language as plain English.
    request.languageCode = QStringLiteral("en_GB");
    const QString british = MeetingSummaryService::buildMessages(request, QStringLiteral("business_meetings")).at(2).content;
    EXPECT_EQ(british.count(QStringLiteral("Use British spelling and vocabulary (for example organise, colour, programme).")), 2);
    EXPECT_TRUE(british.contains(QStringLiteral("Reminder: write your entire response in English,")));
}

}  // namespace

