/*
 * Checks the texts that getAnalyzerPrompt and getJudgePrompt return for each built-in session type
 * and for unknown ids. The coach prompt asks for suggestions as JSON, and the judge prompt asks
 * for five true/false criteria on each of them, so the tests pin the parts that an answer depends
 * on: the answer line, the response format, the order of keys and criteria, and the closing lines.
 * Wording specific to one type is sampled with short quotes instead of compared in full. Unknown
 * ids must get the business_meetings text from both functions, with one logged warning per call.
 */
#include "core/prompts/live_coach_prompts.h"
#include "core/prompts/live_judge_prompts.h"
#include "support/log_capture.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The tests loop over this list, so a new built-in type has to be added here to be covered. The
// count of distinct judge texts is also compared with its size.
const std::vector<QString> kBuiltInIds = {
    QStringLiteral("business_meetings"),       QStringLiteral("lecture_class"),      QStringLiteral("medical_consultation"),
    QStringLiteral("journalism"),              QStringLiteral("solo_brainstorm"),    QStringLiteral("group_brainstorm"),
    QStringLiteral("personal_conversation"),   QStringLiteral("recruitment_call"),   QStringLiteral("coaching_mentoring"),
    QStringLiteral("job_interview_candidate"), QStringLiteral("spiritual_teaching"), QStringLiteral("negotiation"),
    QStringLiteral("sales_meeting"),
};

// The built-in ids, then ids that are not built in: the empty id and a wrong capital letter.
std::vector<QString> allIds() {
    auto ids = kBuiltInIds;
    ids.push_back(QString());
    ids.push_back(QStringLiteral("Business_meetings"));
    return ids;
}

// These three types bring their own rules on repetition in their type text, so the shared
// paragraph must not be added to them a second time.
bool ownRepetitionRules(const QString &id) {
    return id == QLatin1String("group_brainstorm") || id == QLatin1String("negotiation") || id == QLatin1String("sales_meeting");
}

const QString kAnswerLine = QStringLiteral(R"(Return ONLY JSON: {"suggestions": [{"message": "<your feedback>"}]})");
// Starts with a line break of its own. Placed after a line that already ends in one, it therefore
// leaves a blank line in between, which the checks below rely on.
const QString kClosingLine = QStringLiteral(
    "\nThe FEEDBACK CATEGORIES are a thinking checklist, not output labels. Vary across the suggestions you return; an empty list beats "
    "a weak one. If nothing is genuinely actionable, return {\"suggestions\": []}; never a message that comments on the transcript, "
    "explains the lack, or asks the user for more. Your output appears as a proactive on-screen suggestion, not a reply in a "
    "conversation.");

TEST(LiveCoachPrompt, EveryTextCarriesOneAnswerLineAndEndsWithTheVoiceBlock) {
    for (const QString &id : allIds()) {
        SCOPED_TRACE(id.toStdString());
        const QString text = getAnalyzerPrompt(id);
        // Three checks work together here: the full line occurs once, its opening words occur
        // once, so there is no second variant with another JSON shape, and the line is not part of
        // a longer one. The \Q and \E in the pattern keep the braces and brackets of the JSON from
        // being read as regex syntax.
        EXPECT_EQ(text.count(kAnswerLine), 1);
        EXPECT_EQ(text.count(QStringLiteral("Return ONLY JSON")), 1);
        EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("^\\Q") + kAnswerLine + QStringLiteral("\\E$"),
                                                QRegularExpression::MultilineOption)),
                  1)
            << "the answer line stands on a line of its own";
        EXPECT_TRUE(text.startsWith(QStringLiteral("You are Rozi, ")));
        EXPECT_TRUE(text.endsWith(QStringLiteral("Only use as many bullets as the content warrants.")));
        // The closing line directly before the voice block, which is last.
        const qsizetype voice = text.lastIndexOf(QStringLiteral("\nVOICE: Write like a sharp colleague, not a formal assistant."));
        // The search for the last full voice line and the search for the first "VOICE: " must meet
        // at the same place, which proves that there is a single voice block. The assertion comes
        // first because the position is used to cut the text below.
        ASSERT_GT(voice, 0);
        EXPECT_EQ(text.indexOf(QStringLiteral("\nVOICE: ")), voice);
        EXPECT_TRUE(text.left(voice).endsWith(kClosingLine));
        EXPECT_TRUE(text.contains(QStringLiteral("NEVER use em dashes (\u2014) or hyphens as dashes.")));

        // Types with the shared paragraph go from the type text to REPETITION AVOIDANCE, while the
        // other three go straight to the closing line. In both cases the type text has to end with
        // a full stop and one line break.
        const bool shared = !ownRepetitionRules(id);
        EXPECT_EQ(text.contains(QStringLiteral("Repetition is about subject matter, not technique.")), shared);
        // A blank line between the type text and what follows it.
        EXPECT_TRUE(text.contains(shared ? QStringLiteral(".\n\nREPETITION AVOIDANCE:\n") : QStringLiteral(".\n") + kClosingLine));
        // With the shared paragraph the answer line is the last thing before the closing line. The
        // three other types have it somewhere inside their own text, so its place is not checked
        // for them.
        if (shared) {
            EXPECT_TRUE(text.contains(QStringLiteral("\n") + kAnswerLine + QStringLiteral("\n") + kClosingLine));
        }
        EXPECT_TRUE(text.contains(QStringLiteral("Return 0-3 suggestions.")));
        EXPECT_EQ(getAnalyzerPrompt(id), text) << "the same id gives the same text";
    }
}

// The standard types follow one skeleton with five categories, the fifth cross-session; the group
// brainstorm has six of its own and its own repetition heading.
TEST(LiveCoachPrompt, TypeTextsFollowTheirSkeleton) {
    // Matches a line like "1. some_id: Text" and captures the number and the id. Multiline mode
    // lets ^ match at the start of each line instead of just at the start of the text.
    static const QRegularExpression category(QStringLiteral("^(\\d)\\. ([a-z_]+): \\S"), QRegularExpression::MultilineOption);
    for (const QString &id : kBuiltInIds) {
        SCOPED_TRACE(id.toStdString());
        const QString text = getAnalyzerPrompt(id);
        // The list of categories runs from its heading to the first blank line. Cutting there
        // keeps numbered lines further down in the prompt from being counted as categories.
        const QString categories = text.mid(text.indexOf(QStringLiteral("FEEDBACK CATEGORIES:\n")));
        QStringList ids;
        for (auto it = category.globalMatch(categories.left(categories.indexOf(QStringLiteral("\n\n")))); it.hasNext();)
            ids << it.next().captured(2);
        // The group brainstorm shares none of the checks below, so it is compared in full here and
        // then skipped.
        if (id == QLatin1String("group_brainstorm")) {
            EXPECT_EQ(ids, (QStringList{"unexamined_assumption", "missing_perspective", "connection", "contradiction", "stalled_topic",
                                        "process_nudge"}));
            EXPECT_TRUE(text.contains(QStringLiteral("\n\nREPETITION AVOIDANCE:\n")));
            EXPECT_TRUE(text.contains(QStringLiteral("You serve the group as a whole, not any individual.")));
            continue;
        }
        // At least five, because negotiation and sales_meeting may list more. The exact five is
        // required further down, once those two have been skipped. The assertion also makes sure
        // that last() has an element to return.
        ASSERT_GE(ids.size(), 5);
        EXPECT_EQ(ids.last(), QStringLiteral("cross_session_insight"));
        if (ownRepetitionRules(id)) continue;
        EXPECT_EQ(ids.size(), 5);
        // Each heading is looked for with two line breaks before it, so a heading that has run
        // into the paragraph above fails. The text after the heading is part of the match for the
        // topic history and for the opening quotation mark of the example.
        for (const char *heading : {"ANALYSIS GUIDELINES:\n", "TOPIC HISTORY AWARENESS:\nWhen topic context from previous sessions is "
                                                              "available, actively look for opportunities to:\n", "EXAMPLE:\n\""})
            EXPECT_TRUE(text.contains(QStringLiteral("\n\n") + QString::fromLatin1(heading))) << heading;
        EXPECT_TRUE(text.contains(QStringLiteral("The transcript is live. The last few exchanges represent ")));
        EXPECT_TRUE(text.contains(QStringLiteral("\n\nReturn 0-3 suggestions. Each should contain ONE actionable item ")));
    }
    const QString business = getAnalyzerPrompt(QStringLiteral("business_meetings"));
    // The opening runs on into ANALYSIS GUIDELINES, so a sentence added between the two breaks
    // this check.
    EXPECT_TRUE(business.startsWith(QStringLiteral(
        "You are Rozi, a live meeting coach for one participant. Protect the user's attention. Suggest an intervention only when it can "
        "prevent a consequential mistake, resolve a consequential unanswered decision, or supply a specific useful connection the "
        "participants have missed. Silence is the default. Do not suggest a question merely because its answer could be interesting "
        "or useful later.\n\nANALYSIS GUIDELINES:\n")));
    EXPECT_TRUE(business.contains(QStringLiteral("\n\nBEFORE YOU SUGGEST:\n")));
    EXPECT_TRUE(business.contains(
        QStringLiteral("Return no suggestion if the answer is already present, the issue is being handled, or waiting is equally useful.")));
    // Ends in the first word of the next heading, which pins that the shared repetition paragraph
    // follows the return line directly.
    EXPECT_TRUE(business.contains(QStringLiteral(
        "\n\nReturn 0-3 suggestions. Each should contain ONE actionable item relevant to the current conversation.\n\nREPETITION")));
    EXPECT_TRUE(getAnalyzerPrompt(QStringLiteral("solo_brainstorm"))
                    .contains(QStringLiteral("represent what the user is thinking about RIGHT NOW. Your suggestions should be relevant "
                                             "to the current thread of thought, though")));
    // Lectures, solo brainstorms, teachings and group brainstorms have no one user role to address.
    for (const QString &id : kBuiltInIds) {
        SCOPED_TRACE(id.toStdString());
        const bool noRole = id == QLatin1String("lecture_class") || id == QLatin1String("solo_brainstorm") ||
                            id == QLatin1String("spiritual_teaching") || id == QLatin1String("group_brainstorm");
        // The count catches both a missing block and one that was added twice, for example by the
        // type text and by shared code.
        EXPECT_EQ(getAnalyzerPrompt(id).count(QStringLiteral("\n\nSPEAKER IDENTITY:\nYour user is ")), noRole ? 0 : 1);
    }
    EXPECT_TRUE(getAnalyzerPrompt(QStringLiteral("medical_consultation"))
                    .contains(QStringLiteral("SPEAKER IDENTITY:\nYour user is the patient in this consultation. Always address them as "
                                             "\"you\", never in the third person or by name.")));
}

// Ids are matched exactly and with regard to case, so Business_meetings is as unknown as an empty
// id. The id of a custom type also ends up here, with its prefix and all.
TEST(LiveSuggestionPrompts, UnknownIdsGetTheBusinessTextAndAWarning) {
    const QString coach = getAnalyzerPrompt(QStringLiteral("business_meetings"));
    const QString judge = getJudgePrompt(QStringLiteral("business_meetings"));
    for (const QString &id : {QString(), QStringLiteral("Business_meetings"), QStringLiteral("custom:42")}) {
        SCOPED_TRACE(id.toStdString());
        const QString warning = QStringLiteral("Unknown session type: ") + id + QStringLiteral(", using business_meetings prompt");
        // A new capture for each id, so the two expected warnings are those of this round: one
        // from the coach and one from the judge. For the empty id the message reads "Unknown
        // session type: , using business_meetings prompt".
        rozi::test::ScopedLogCapture logs;
        EXPECT_EQ(getAnalyzerPrompt(id), coach);
        EXPECT_EQ(getJudgePrompt(id), judge);
        // Has to be an assertion, since the next two lines index into the list.
        ASSERT_EQ(logs->breadcrumbs.size(), 2u);
        EXPECT_EQ(logs->breadcrumbs[0].message, warning);
        EXPECT_EQ(logs->breadcrumbs[1].message, warning);
    }
    // The counterpart: no built-in id may log anything. This would catch a type that was added to
    // the list but to just one of the two functions, since the fallback gives a plausible text and
    // shows itself by the warning alone.
    rozi::test::ScopedLogCapture logs;
    for (const QString &id : kBuiltInIds) {
        getAnalyzerPrompt(id);
        getJudgePrompt(id);
    }
    EXPECT_TRUE(logs->breadcrumbs.empty());
}

// Searched for as one exact string, so the indentation and line breaks count. The "true/false" is
// meant for the model to read, which means that the block itself is not valid JSON.
const QString kResponseFormat = QStringLiteral(R"(RESPONSE FORMAT:
{
  "evaluations": [
    {
      "suggestion_index": 0,
      "criteria": {
        "actionable": true/false,
        "valuable": true/false,
        "timely": true/false,
        "non_repetitive": true/false,
        "contextual": true/false
      }
    }
  ]
})");

TEST(LiveJudgePrompt, EveryTextEndsWithTheResponseFormatAndItsRememberLine) {
    // The same idea as the category pattern of the coach, but for names in capital letters. Text
    // indented under a criterion does not match, as the number must start the line.
    static const QRegularExpression criterion(QStringLiteral("^(\\d)\\. ([A-Z_]+): "), QRegularExpression::MultilineOption);
    QSet<QString> distinct;
    for (const QString &id : allIds()) {
        SCOPED_TRACE(id.toStdString());
        const QString text = getJudgePrompt(id);
        distinct.insert(text);
        EXPECT_TRUE(text.startsWith(QStringLiteral("You are an expert evaluator determining whether feedback suggestions should be "
                                                   "displayed to help ")));
        const qsizetype format = text.indexOf(kResponseFormat);
        ASSERT_GT(format, 0);
        EXPECT_EQ(text.count(QStringLiteral("RESPONSE FORMAT:")), 1);
        // What follows the format must be a blank line, one Remember line and a final line break.
        // That makes three line breaks in total: two before the line and one after it.
        const QString tail = text.mid(format + kResponseFormat.size());
        EXPECT_TRUE(tail.startsWith(QStringLiteral("\n\nRemember: ")));
        EXPECT_TRUE(tail.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(tail.count(QLatin1Char('\n')), 3) << "one Remember line after a blank line";
        EXPECT_TRUE(text.left(format).endsWith(QStringLiteral("\n\n")));
        // The five keys in order.
        qsizetype at = format;
        // Each search starts at the previous hit, so a key that is out of order is not found,
        // gives -1 and fails.
        for (const char *key : {"\"actionable\"", "\"valuable\"", "\"timely\"", "\"non_repetitive\"", "\"contextual\""}) {
            const qsizetype next = text.indexOf(QString::fromLatin1(key), at);
            EXPECT_GT(next, at) << key;
            at = next;
        }
        // The criteria, numbered 1 to 5, named in the keys' order.
        const QString criteria = text.mid(text.indexOf(QStringLiteral("EVALUATION CRITERIA (evaluate each as true/false):")));
        QStringList names;
        for (auto it = criterion.globalMatch(criteria.left(criteria.indexOf(QStringLiteral("REJECTION EXAMPLES")))); it.hasNext();) {
            const auto m = it.next();
            // Compared before the name is added, so the first criterion is checked against 0 + 1,
            // and a gap or a repeated number fails.
            EXPECT_EQ(m.captured(1).toInt(), names.size() + 1);
            names << m.captured(2);
        }
        const bool group = id == QLatin1String("group_brainstorm");
        // The group prompt names its fifth criterion NEUTRAL, but the response format above still
        // has the key "contextual" for it. Code that reads the answer can use the same five keys
        // for all types.
        EXPECT_EQ(names, (QStringList{"ACTIONABLE", "VALUABLE", "TIMELY", "NON_REPETITIVE", group ? "NEUTRAL" : "CONTEXTUAL"}));
        EXPECT_EQ(text.contains(QStringLiteral("ADDITIONAL RESTRICTIONS:")), !group);
        const bool builtIn = std::find(kBuiltInIds.begin(), kBuiltInIds.end(), id) != kBuiltInIds.end();
        // Unknown ids count as business here, because they get that text. The happening_now tag
        // must not appear in other types' prompts.
        const bool businessText = id == QLatin1String("business_meetings") || !builtIn;
        EXPECT_EQ(text.contains(QStringLiteral("happening_now")), businessText);
        // sales_meeting words this criterion in its own way, so it must not contain the common
        // text.
        EXPECT_EQ(text.contains(QStringLiteral("4. NON_REPETITIVE: Is this distinct in SUBJECT MATTER from all prior feedback in the "
                                               "conversation history?\n   - TRUE: A genuinely new subject not raised in any prior "
                                               "feedback\n")),
                  id != QLatin1String("sales_meeting"));
        // The judge answers with evaluations, and a second output contract in the same prompt
        // would contradict its response format.
        EXPECT_FALSE(text.contains(QStringLiteral("Return ONLY JSON"))) << "the coach's contract stays out of the judge";
    }
    // Fifteen ids went in, but the two unknown ones repeat the business text, so 13 are left. A
    // smaller number would mean that two built-in types share a text, for instance because one of
    // them fell back to business_meetings.
    EXPECT_EQ(distinct.size(), qsizetype(kBuiltInIds.size()));

    const QString business = getJudgePrompt(QStringLiteral("business_meetings"));
    EXPECT_TRUE(business.endsWith(QStringLiteral(
        "\n\nRemember: Only truly exceptional insights that require AI assistance should pass all criteria. Most suggestions should be "
        "rejected.\n")));
    EXPECT_TRUE(business.contains(QStringLiteral(
        "3. TIMELY: The card is about the last exchange in <happening_now> and still unanswered there.\n   - TRUE: That exchange is an "
        "open decision and the card adds one specific angle nobody has said\n")));
    EXPECT_TRUE(business.contains(QStringLiteral(
        "4. SAME MOVE, NEW SUBJECT IS FINE: Do NOT reject a suggestion merely because it uses the same kind of move as earlier feedback "
        "(both are questions, both are clarifications, both ask for specifics). Most good suggestions are questions. If the suggestion "
        "targets a person, statement, or topic that entered the conversation AFTER the prior feedback, it is NON_REPETITIVE.")));
    EXPECT_TRUE(getJudgePrompt(QStringLiteral("group_brainstorm"))
                    .contains(QStringLiteral("Be selective but not overly restrictive - in a group setting, Rozi is a participant and "
                                             "speaking up with useful observations is expected.")));
    EXPECT_TRUE(getJudgePrompt(QStringLiteral("journalism")).contains(QStringLiteral("\n\nExamples:\n- Previous: ")));
    // The quoted rule is the last one before RESPONSE FORMAT in the negotiation prompt, so a rule
    // added after it has to be reflected here.
    EXPECT_TRUE(getJudgePrompt(QStringLiteral("negotiation"))
                    .contains(QStringLiteral("- If suggestion assigns emotional_regulation without quoting the specific triggering "
                                             "phrase(s), mark CONTEXTUAL as false\n\nRESPONSE FORMAT:")));
}

}  // namespace
