#include "core/topic_overview/topic_overview_request.h"

#include <gtest/gtest.h>

#include "core/prompts/topic_insights_prompt_templates.h"

namespace {

TopicOverviewRequestInputs inputs() {
    TopicOverviewRequestInputs in;
    in.temporalContext = QStringLiteral("\n\nTEMPORAL CONTEXT:\nCurrent date: today.");
    in.languageCode = QStringLiteral("en");
    in.languagePrompt = topicOverviewLanguagePrompt(in.languageCode);
    in.sessionCount = 3;
    in.sessionsContext = QStringLiteral("  raw <b>context</b>\n");
    in.topicName = QStringLiteral("Budget");
    in.vocabularyPrompt = QStringLiteral("VOCAB");
    return in;
}

TEST(TopicOverviewRequest, MessagesCarryTheTopicTheLensAndTheRules) {
    TopicOverviewRequestInputs in = inputs();
    in.sessionType = QStringLiteral("  business_meetings ");
    in.userName = QStringLiteral("Ana Lopez");
    const TopicOverviewRequestPayload p = buildTopicOverviewRequest(in);
    EXPECT_EQ(p.sessionType, QStringLiteral("business_meetings"));
    EXPECT_TRUE(p.systemMessage.startsWith(QStringLiteral("You are an AI assistant specialized in summarizing")));
    EXPECT_TRUE(p.systemMessage.contains(in.temporalContext + QStringLiteral("\n\n") + topicOverviewOutputContract() + QStringLiteral("\n\nVOCAB\n")));
    EXPECT_TRUE(p.userMessage.startsWith(QStringLiteral("Topic: Budget\nSession Type: business_meetings\nSession Count: 3\n\n") +
                                         topicInsightsTemplate(QStringLiteral("business_meetings"))));
    EXPECT_TRUE(p.userMessage.contains(QStringLiteral("Sessions Context:\n<sessionsContext>\n  raw <b>context</b>\n\n</sessionsContext>")));
    EXPECT_TRUE(p.userMessage.contains(QStringLiteral("Prep Note Expectations:\n- ")));
    EXPECT_TRUE(p.userMessage.contains(QStringLiteral("\"Ana Lopez\"")));
    EXPECT_TRUE(p.userMessage.contains(QStringLiteral("\"Hi\" is acceptable")));
    EXPECT_TRUE(p.userMessage.endsWith(QStringLiteral("Please generate the topic overview in English (US).\n/no_think\n"))) << p.userMessage.right(300).toStdString();
}

// The contract's wording is free, its rules are not: each rule's numbers, examples and key terms,
// in the order the model reads them.
TEST(TopicOverviewRequest, TheOutputContractKeepsEveryRuleInOrder) {
    const QString &contract = topicOverviewOutputContract();
    const char *const inOrder[] = {
        // the schema, fields in order, with the item kinds and value placeholders
        "Return ONLY valid minified JSON (no code fences, no commentary) that matches this schema:", "\"topicName\"",
        "\"sessionType\"", "\"overviewParagraphs\"", "\"insightSections\"", "\"sectionId\"", "snake_case", "\"title\"",
        "\"items\"", "\"bullet\" | \"task\" | \"note\"", "\"owner\"", "\"dueDate\"", "ISO-8601 date or null",
        "\"additionalContext\"", "\"metadata\"", "\"sessionCount\": integer", "\"insightsEnabled\": true | false", "\"prepNote\"",
        "\"bullets\"",
        // field order and the empty prep note
        "exactly this order", "prepNote last", "null, never to an empty object",
        // empty sections, grounding, nothing invented
        "\"items\" to an empty list", "grounded", "Never invent owners or due dates",
        // the user's topic background
        "<topic_context>", "\"the designer\"", "never introduce people or details",
        // formatting guardrails
        "Order insightSections exactly as the lens requests", "at most five items", "Also noted: … (12 more)",
        "empty placeholder sections", "[P0]", "48 hours", "[P1]", "[P2]", "copied from transcripts",
        // forward-looking items
        "agenda items, next steps, follow-up questions, forward actions", "last two chronological", "remains open",
        "mentioned on Oct 30, 2025", "\"Session\"", "numbering", "shorter list",
        // completion
        "done, completed, shipped, live, launched, rolled out, finalized, resolved or no longer a problem",
        "demo or preview", "prototype or work in progress", "distinct, still-open follow-up",
        // item length
        "at most 150 characters", "additionalContext as one sentence, or null", "do not repeat the headline",
        // the prep note
        "second person", "friendly rallying cry", "three or four", "under 160 characters", "before the next session",
        "most recent discussions", "through the chat", "summarise afresh"};
    qsizetype at = 0;
    for (const char *rule : inOrder) {
        const qsizetype found = contract.indexOf(QString::fromUtf8(rule), at);
        ASSERT_GE(found, 0) << "missing or out of order: " << rule;
        at = found;
    }
    // The skeleton leaves out what the App adds itself, and the contract ends its line.
    EXPECT_FALSE(contract.contains(QStringLiteral("generatedAt")));
    EXPECT_FALSE(contract.contains(QStringLiteral("\"bg\"")));
    EXPECT_TRUE(contract.endsWith(u'\n'));
}

TEST(TopicOverviewRequest, NamesLanguagesAndMissingTypes) {
    struct Case {
        const char *code;
        std::optional<QString> name;
        bool named;
        const char *hi;  // expected greeting guidance, or empty for none
        const char *language;
    };
    const Case cases[] = {
        {"en-GB", QStringLiteral("Ana"), true, "\"Hi\" is acceptable", nullptr},
        {"pt-BR", QStringLiteral("Ana"), true, "Avoid \"Hi\"", nullptr},
        {"en", QStringLiteral("TEST NAME"), false, "", "English"},
        {"en", std::nullopt, false, "", "English"},
        {"xx", QStringLiteral("Ana"), true, "Avoid \"Hi\"", "Unknown"},
    };
    for (const Case &c : cases) {
        TopicOverviewRequestInputs in = inputs();
        in.languageCode = QString::fromLatin1(c.code);
        in.languagePrompt = topicOverviewLanguagePrompt(in.languageCode);
        in.userName = c.name;
        const TopicOverviewRequestPayload p = buildTopicOverviewRequest(in);
        EXPECT_EQ(p.userMessage.contains(QStringLiteral("display name")), c.named) << c.code;
        if (*c.hi) {
            EXPECT_TRUE(p.userMessage.contains(QString::fromLatin1(c.hi))) << c.code;
        } else {
            EXPECT_FALSE(p.userMessage.contains(QStringLiteral("\"Hi\""))) << c.code;
        }
        if (c.language)
            EXPECT_TRUE(p.userMessage.contains(QStringLiteral("overview in ") + QString::fromLatin1(c.language))) << c.code;
    }
    const TopicOverviewRequestPayload untyped = buildTopicOverviewRequest(inputs());
    EXPECT_FALSE(untyped.sessionType);
    EXPECT_TRUE(untyped.userMessage.contains(QStringLiteral("\nSession Type: unknown\n")));
    EXPECT_TRUE(untyped.userMessage.contains(topicInsightsTemplate(std::nullopt)));
    EXPECT_TRUE(topicOverviewLanguagePrompt(QStringLiteral("de")).contains(QStringLiteral("German style")));
}

}  // namespace
