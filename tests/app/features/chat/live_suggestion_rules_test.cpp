// The live suggestions' pure rules: which coach suggestions survive clean-up, how the judge's
// evaluations are matched and scored, which verdicts the acceptance rules reject, and the texts the
// two requests are built from.
#include "features/chat/feedback_context_messages.h"
#include "features/chat/live_suggestion_rules.h"

#include <gtest/gtest.h>

using namespace live_suggestions;

namespace {

// A suggestion with nothing but its text. toStdString gives UTF-8, which the JSON library expects,
// so the curly quotation marks used below survive the trip into the map and back.
Json suggestion(const QString &message) { return Json{{"message", message.toStdString()}}; }

// One answer of the judge. The index is a Json value and not an int, so that tests can pass text,
// a fraction or null in its place, as a model might send them.
Json verdict(std::initializer_list<std::pair<const char *, bool>> criteria, Json index = 0) {
    // Starts as an empty object because a default Json is null; a verdict built from no criteria
    // would otherwise carry null instead of an empty map.
    Json c = Json::object();
    for (const auto &[key, value] : criteria) c[key] = value;
    return Json{{"suggestion_index", index}, {"criteria", c}};
}

// A verdict that meets all five criteria, so a case built on it can be rejected only for its
// index, its message or the user's name.
Json allTrue(Json index = 0) {
    return verdict({{"actionable", true}, {"valuable", true}, {"timely", true}, {"non_repetitive", true}, {"contextual", true}},
                   std::move(index));
}

// Exactly count words joined by single blanks with none at the end, so words(101) is one word over
// words(100) and differs in nothing else.
QString words(int count) {
    QStringList w;
    for (int i = 0; i < count; ++i) w << QStringLiteral("word");
    return w.join(u' ');
}

}  // namespace

// Four signs of a cut-off text are tried: too few characters, a colon at the end, a blank at the
// end, and a quotation that was opened and not closed. A message that is absent or not text counts
// as incomplete too, and must not throw.
TEST(LiveSuggestionRules, CompleteSuggestionsAreTheOnesThatWereNotCutOff) {
    struct Case {
        const char *name;
        Json suggestion;
        bool complete;
    };
    // The first two rows fix the length limit: 14 characters fail and 15 pass. The other texts are
    // longer than that, so their result comes from the rule they are named after. In the last row
    // the text is long enough but stands under "text", which is not read.
    const Case cases[] = {
        {"fourteen_characters", suggestion(QStringLiteral("Fourteen chars")), false},
        {"fifteen_characters", suggestion(QStringLiteral("Fifteen chars!!")), true},
        {"ends_with_colon", suggestion(QStringLiteral("Consider the following points:")), false},
        {"ends_with_blank", suggestion(QStringLiteral("Ask who signs the contract ")), false},
        {"open_quotation", suggestion(QStringLiteral("Tell them this: \"We can ship on")), false},
        {"closed_quotation", suggestion(QStringLiteral("Tell them this: \"We can ship on Friday.\"")), true},
        {"curly_closed_quotation", suggestion(QStringLiteral("Say it plainly: \u201CWe ship Friday.\u201D")), true},
        {"message_not_text", Json{{"message", 42}}, false},
        {"no_message", Json{{"text", "A long enough suggestion text"}}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(isSuggestionComplete(c.suggestion), c.complete) << c.name;
}

// Clean-up both rewrites and drops, and counts the two kinds of drop apart. The six inputs must
// all be accounted for: 3 kept, 1 incomplete and 2 that name a numbered speaker.
TEST(LiveSuggestionRules, CleanUpNormalisesEscapesAndDropsTruncatedAndSpeakerLabelledSuggestions) {
    // The first text holds a backslash followed by the letter n, not a line break, the way a model
    // escapes twice. The speaker texts cover a number after a blank, a number joined to the word,
    // and the plain plural, which has no number and must stay.
    const std::vector<Json> raw{
        suggestion(QStringLiteral("First line\\nsecond line of advice")),
        suggestion(QStringLiteral("Break here<BR />and keep going with it")),
        suggestion(QStringLiteral("Speaker 2 should confirm the date")),
        suggestion(QStringLiteral("Ask speaker3 about the budget owner")),
        suggestion(QStringLiteral("The speakers disagree on the launch date")),
        suggestion(QStringLiteral("Summarise the three options:")),
    };
    const CleanedSuggestions cleaned = cleanSuggestions(raw);
    // The size is asserted, not expected, because the next lines index into the list.
    ASSERT_EQ(cleaned.kept.size(), 3u);
    // Both the escaped \n and the <BR /> tag, whatever its case, come out as one real line break,
    // and the blanks around them are not touched.
    EXPECT_EQ(messageOf(cleaned.kept[0]), QStringLiteral("First line\nsecond line of advice"));
    EXPECT_EQ(messageOf(cleaned.kept[1]), QStringLiteral("Break here\nand keep going with it"));
    EXPECT_EQ(messageOf(cleaned.kept[2]), QStringLiteral("The speakers disagree on the launch date"));
    EXPECT_EQ(cleaned.incomplete, 1);
    EXPECT_EQ(cleaned.numericSpeaker, 2);
}

// Two levels of sameness are counted separately. The first candidate differs from the shown text
// only in case and outer blanks, so it is an exact repeat; the second has also lost the label, the
// bold marks and the line breaks, so it is a near one.
TEST(LiveSuggestionRules, RepeatsOfShownSuggestionsAreDroppedWhetherExactOrOnlyReformatted) {
    const QStringList shown{QStringLiteral("  **Action:** Confirm the **budget** owner\n\nbefore Friday  ")};
    const std::vector<Json> candidates{
        suggestion(QStringLiteral("**Action:** confirm the **budget** owner\n\nbefore friday")),
        suggestion(QStringLiteral("Confirm the budget owner before Friday")),
        suggestion(QStringLiteral("Ask which team carries the migration cost")),
        suggestion(QStringLiteral("   ")),
    };
    const DeduplicatedSuggestions kept = filterDuplicateSuggestions(candidates, shown, true);
    ASSERT_EQ(kept.kept.size(), 1u);
    EXPECT_EQ(messageOf(kept.kept[0]), QStringLiteral("Ask which team carries the migration cost"));
    // Four candidates went in and one came out, yet the counters add up to 2: the blank message is
    // dropped without being counted as a repeat.
    EXPECT_EQ(kept.exact, 1);
    EXPECT_EQ(kept.nearDuplicates, 1);
    EXPECT_EQ(filterDuplicateSuggestions(candidates, {}, false).kept.size(), candidates.size())
        << "an empty live chat keeps everything, even a blank message";
}

// The judge is a model, so its indices arrive in any form. With 2 suggestions sent, the valid
// range is 0 to 1, and an evaluation outside it has no suggestion to belong to.
TEST(LiveSuggestionRules, JudgeIndicesAreReadAsIntegersAndKeptOnlyWithinTheSuggestionsSent) {
    // Traced: 0 and 0 stay, 5 is too high, "1" is read as 1, 1.9 is cut to 1, -1 is too low, and
    // "one", null and the entry with no index cannot be read as a number.
    const Json evaluations = Json::array({allTrue(0), allTrue(0), allTrue(5), allTrue("1"), allTrue(1.9), allTrue(-1),
                                          allTrue("one"), allTrue(nullptr), Json{{"criteria", Json::object()}}});
    const SanitizedEvaluations s = sanitizeEvaluations(evaluations, 2);
    EXPECT_EQ(s.received, 9);
    // The five are 5, -1, "one", null and the missing index; with the 4 kept they make up the 9
    // received.
    EXPECT_EQ(s.dropped, 5);
    std::vector<int> indices;
    for (const auto &k : s.kept) indices.push_back(k.index);
    // Two evaluations of the same suggestion both stay, in the order received. This step does not
    // merge them, so a caller that wants one per suggestion has to choose.
    EXPECT_EQ(indices, (std::vector<int>{0, 0, 1, 1}));
}

// Walks one verdict, message, threshold and user name at a time through rejectionFor. A result is
// either no rejection, a rejection with a log text, or a rejection whose log is empty, and the
// table keeps the last two apart.
TEST(LiveSuggestionRules, AVerdictIsShownOnlyWhenItPassesEveryRuleInOrder) {
    struct Case {
        const char *name;
        Json verdict;
        QString message;
        // How many of the five criteria must be true. It is not the whole rule: a verdict can
        // reach the number and still be rejected, as the untimely row shows with 4 true at a
        // threshold of 3.
        int threshold;
        QString user;
        QString rejection;  // "" accepted, "silent" a silent rejection
    };
    const QString plain = QStringLiteral("Ask which team carries the migration cost");
    // Builds a verdict whose non_repetitive is fixed to true, so the score is one more than the
    // number of true arguments: true, true, true, false scores 4, and false, true, true, false
    // scores 3.
    const auto three = [](bool actionable, bool valuable, bool timely, bool contextual) {
        return verdict({{"actionable", actionable}, {"valuable", valuable}, {"timely", timely}, {"non_repetitive", true},
                        {"contextual", contextual}});
    };
    // The rows pair up around a limit. A score of 4 fails at 5, while 3 passes at 3 if timely and
    // valuable are among them. The text "true" does not count as true, even though three real
    // trues would reach the threshold. 100 words pass and 101 fail. "Anna" is caught as the user's
    // first name, but two-letter "Al" and the name "TEST NAME" are not. "Reconsider" holds
    // "consider" inside a word and passes, whereas a pattern in the middle of a sentence is
    // caught.
    const Case cases[] = {
        {"all_true", allTrue(), plain, 5, {}, {}},
        {"four_of_five_at_five", three(true, true, true, false), plain, 5, {}, QStringLiteral("only 4/5 criteria met")},
        {"timely_valuable_repetition_at_three", three(false, true, true, false), plain, 3, {}, {}},
        {"not_timely_at_three", three(true, true, false, true), plain, 3, {}, QStringLiteral("silent")},
        {"repetitive", verdict({{"actionable", true}, {"valuable", true}, {"timely", true}, {"non_repetitive", false}, {"contextual", true}}),
         plain, 3, {}, QStringLiteral("judge flagged it as repetitive")},
        {"missing_criteria", Json{{"suggestion_index", 0}}, plain, 3, {}, QStringLiteral("silent")},
        {"criteria_as_text", Json{{"suggestion_index", 0}, {"criteria", {{"valuable", "true"}, {"timely", true}, {"actionable", true}, {"contextual", true}}}},
         plain, 3, {}, QStringLiteral("silent")},
        {"one_hundred_words", allTrue(), words(100), 5, {}, {}},
        {"one_hundred_one_words", allTrue(), words(101), 5, {}, QStringLiteral("too long (101 words)")},
        {"third_person", allTrue(), QStringLiteral("Anna should confirm the budget owner now"), 5, QStringLiteral("Anna Berg"),
         QStringLiteral("refers to user in third person")},
        {"two_letter_name", allTrue(), QStringLiteral("Al should confirm the budget owner now"), 5, QStringLiteral("Al Berg"), {}},
        {"test_name", allTrue(), QStringLiteral("TEST should confirm the budget owner"), 5, QStringLiteral("TEST NAME"), {}},
        {"vague", allTrue(), QStringLiteral("Perhaps you could raise the migration cost"), 5, {}, QStringLiteral("vague language pattern")},
        {"obvious", allTrue(), QStringLiteral("You should Ask follow-up questions about scope"), 5, {}, QStringLiteral("obvious suggestion pattern")},
        {"obvious_inside_a_word", allTrue(), QStringLiteral("Reconsider the budgeting tool choice"), 5, {}, {}},
    };
    for (const Case &c : cases) {
        const auto rejection = rejectionFor(c.verdict, c.message, c.threshold, c.user);
        if (c.rejection.isEmpty()) {
            EXPECT_FALSE(rejection) << c.name << ": " << (rejection ? rejection->log.toStdString() : "");
        } else if (c.rejection == QLatin1String("silent")) {
            // Asserted because the next line dereferences the result; a failure here ends the
            // test, so the rows after it are not run.
            ASSERT_TRUE(rejection) << c.name;
            EXPECT_TRUE(rejection->log.isEmpty()) << c.name;
        } else {
            ASSERT_TRUE(rejection) << c.name;
            // Looks for a part of the log, so the words around it may change without breaking the
            // table.
            EXPECT_TRUE(rejection->log.contains(c.rejection)) << c.name << ": " << rejection->log.toStdString();
        }
    }
}

// With the flag false, a negative non_repetitive is turned into true before scoring, since there
// is nothing yet to repeat. With the flag true the verdict is left as the judge gave it.
TEST(LiveSuggestionRules, TheFirstSuggestionOfASessionIgnoresTheRepetitionVerdict) {
    const Json repetitive =
        verdict({{"actionable", true}, {"valuable", true}, {"timely", true}, {"non_repetitive", false}, {"contextual", true}});
    // The threshold of 5 needs all five criteria, so this passes only because the false one was
    // overridden: the score goes from 4 to 5.
    EXPECT_FALSE(rejectionFor(effectiveEvaluation(repetitive, false), QStringLiteral("Ask which team pays for it"), 5, {}));
    EXPECT_TRUE(rejectionFor(effectiveEvaluation(repetitive, true), QStringLiteral("Ask which team pays for it"), 5, {}));
    EXPECT_EQ(calculateCriteriaScore(effectiveEvaluation(repetitive, false)), 5);
    // Criteria that are not a map are handed back unchanged instead of being filled in or causing
    // a throw.
    EXPECT_EQ(effectiveEvaluation(Json{{"criteria", "none"}}, false), (Json{{"criteria", "none"}}));
}

// Separates an answer with nothing to offer from a broken one. Text without JSON, or a map without
// the expected key, gives an empty list; a key that is there with the wrong shape throws, so the
// caller can treat the request as failed.
TEST(LiveSuggestionRules, AnswersThatAreNotListsOfMapsFailTheRequest) {
    EXPECT_TRUE(parseSuggestionList(QStringLiteral("no JSON at all"), false).empty());
    EXPECT_TRUE(parseSuggestionList(QStringLiteral(R"({"title":"x"})"), false).empty());
    // Models often wrap JSON in a Markdown code fence; the parser has to see through it.
    EXPECT_EQ(parseSuggestionList(QStringLiteral("```json\n{\"suggestions\":[{\"message\":\"Ask the owner now please\"}]}\n```"), false).size(), 1u);
    EXPECT_THROW(parseSuggestionList(QStringLiteral(R"({"suggestions":"none"})"), false), MalformedAnswerError);
    // Here the value is a list but its entries are numbers, so the entries are checked as well as
    // the container.
    EXPECT_THROW(parseEvaluationList(QStringLiteral(R"({"evaluations":[1,2]})"), false), MalformedAnswerError);
}

TEST(LiveSuggestionRules, ShortFormsAndFollowUpsAreTidied) {
    // The inner list becomes a JSON array with six entries, among them an empty text and a number,
    // to see which survive.
    const Json s{{"message", "m"}, {"short", "  Confirm   the\nbudget owner "}, {"followups", {" Who signs? ", "", 3, "Why now?", "When?", "Extra?"}}};
    // Runs of blanks and line breaks inside the text shrink to one blank, and the ends are
    // trimmed.
    EXPECT_EQ(shortFormOf(s), std::optional<QString>(QStringLiteral("Confirm the budget owner")));
    // The empty text and the number are skipped before the limit of three applies. Four usable
    // questions remain, and "Extra?" is the fourth.
    EXPECT_EQ(followUpsOf(s), (QStringList{QStringLiteral("Who signs?"), QStringLiteral("Why now?"), QStringLiteral("When?")}));
    // A short form that is blank or not text is reported as absent, so callers need not test for
    // an empty string.
    EXPECT_EQ(shortFormOf(Json{{"short", "   "}}), std::nullopt);
    EXPECT_EQ(shortFormOf(Json{{"short", 7}}), std::nullopt);
    EXPECT_TRUE(followUpsOf(Json{{"followups", "Who?"}}).isEmpty());
}

// The judge gets the messages as compact JSON and nothing else of a suggestion: the "short" of the
// second one must not appear. The count and the last index in the closing sentence follow from the
// list, here 3 and 2, the same zero-based range sanitizeEvaluations keeps.
TEST(LiveSuggestionMessages, TheJudgeIsToldExactlyHowManyEvaluationsToReturn) {
    const std::vector<Json> three{suggestion(QStringLiteral("One \"quoted\" point")), Json{{"message", "Two"}, {"short", "x"}},
                                  suggestion(QStringLiteral("Three"))};
    const QString text = buildFeedbackJudgeTranscriptContent(QStringLiteral("business meeting"), QStringLiteral("<transcript>\nT\n</transcript>"), three);
    EXPECT_EQ(text, QStringLiteral("business meeting Transcript:\n<transcript>\nT\n</transcript>\n\nFeedback Suggestions to Evaluate:\n"
                                   R"([{"message":"One \"quoted\" point"},{"message":"Two"},{"message":"Three"}])"
                                   "\n\nReturn exactly 3 evaluation object(s), one per suggestion (indices 0 to 2), and none for any other index."));
}

// The block is left out when both languages are known and the same. An unknown transcript language
// still produces it, and a different one is named in the text. German gets additional style
// advice.
TEST(LiveSuggestionMessages, TheLanguageBlockFollowsThePreferredAndTheTranscriptLanguage) {
    EXPECT_EQ(buildFeedbackLanguagePrompt(QStringLiteral("English"), QStringLiteral("English")), QString());
    EXPECT_EQ(buildFeedbackLanguagePrompt(QStringLiteral("English"), std::nullopt),
              QStringLiteral("\nYour user only speaks English and English is their preferred language. Please only respond to them in English.\n"));
    EXPECT_EQ(buildFeedbackLanguagePrompt(QStringLiteral("French"), QStringLiteral("English")),
              QStringLiteral("\nYour user only speaks French and French is their preferred language. Although the transcript is in "
                             "English, please only respond to them in French.\n"));
    const QString german = buildFeedbackLanguagePrompt(QStringLiteral("German"), QStringLiteral("English"));
    EXPECT_TRUE(german.contains(QStringLiteral("German style"))) << german.toStdString();
    EXPECT_TRUE(german.endsWith(u'\n'));
}

// The rewrite finds fixed pieces of the coach prompt, so the sample holds the exact JSON example
// and two "VOICE:" lines. The new block must go in once, before the first of them.
TEST(LiveSuggestionMessages, CloudSuggestionFieldsAskForFollowUpsBeforeTheVoiceBlock) {
    const QString prompt = QStringLiteral("Intro\nReturn ONLY JSON: {\"suggestions\": [{\"message\": \"<your feedback>\"}]}\nMore\n"
                                          "VOICE: Write like a sharp colleague. Tail\nVOICE: Write like a sharp colleague again");
    const QString rewritten = rewriteCoachPromptForCloudFields(prompt);
    EXPECT_TRUE(rewritten.contains(QStringLiteral(
        "Return ONLY JSON: {\"suggestions\": [{\"message\": \"<your feedback>\", \"followups\": [\"<question for Rozi>\"]}]}")));
    const qsizetype followUps = rewritten.indexOf(QStringLiteral("\nFOLLOW-UPS: For each suggestion, add 1-3 \"followups\""));
    // Must hold before the comparison below: indexOf gives -1 for a text that is not found, and -1
    // would pass as "before".
    ASSERT_GE(followUps, 0);
    EXPECT_LT(followUps, rewritten.indexOf(QStringLiteral("\nVOICE:")));
    EXPECT_EQ(rewritten.count(QStringLiteral("FOLLOW-UPS:")), 1);
}

// The input is newest first and the block is written in reverse. An item with a question gives a
// question and answer pair, one without gives a single suggestion tag, and the item flagged true
// is the welcome.
TEST(LiveSuggestionMessages, TheChatHistoryGoesOldestFirstWithoutTheWelcome) {
    const std::vector<FeedbackChatItem> newestFirst{{{}, QStringLiteral("Shown suggestion"), false},
                                                    {QStringLiteral("What was decided?"), QStringLiteral("The launch moved."), false},
                                                    {{}, QStringLiteral("Welcome!"), true}};
    const QString block = buildFeedbackChatHistoryBlock(newestFirst);
    EXPECT_TRUE(block.endsWith(QStringLiteral("<conversation_history><user_message>What was decided?</user_message>\n<zuru_vuzeziza>"
                                              "The launch moved.</zuru_vuzeziza>\n\n<vidi_darovude>Shown suggestion</vidi_darovude>"
                                              "</conversation_history>\n")))
        << block.toStdString();
    EXPECT_FALSE(block.contains(QStringLiteral("Welcome!")));
    // With nothing but the welcome the result is an empty string, not a pair of empty history
    // tags.
    EXPECT_EQ(buildFeedbackChatHistoryBlock({{{}, QStringLiteral("Welcome!"), true}}), QString());
}
