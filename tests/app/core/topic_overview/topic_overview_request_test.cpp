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
