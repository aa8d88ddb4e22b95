#include "core/topic_overview/topic_overview_response.h"

#include <gtest/gtest.h>

namespace {

const char *kFull = R"({"topicName":"Budget","sessionType":"business_meetings","overviewParagraphs":["  First.  ","","Second."],)"
                    R"("insightSections":[{"sectionId":"action_items","title":"Actions","items":[{"type":"task","text":"[P1] Send the budget",)"
                    R"("owner":"Ana","dueDate":"2026-03-01","additionalContext":null}]}],)"
                    R"("metadata":{"sessionCount":3.9,"insightsEnabled":true,"generatedAt":"2026-03-02T10:00:00.000"},)"
                    R"("prepNote":{"title":"Ready:","bullets":["Review numbers"," "]}})";

TEST(TopicOverviewResponse, ReadsTolerantlyAndWritesTheStoredFormBack) {
    const auto parsed = TopicOverviewResponse::tryParse(QString::fromLatin1(kFull));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->overviewParagraphs, (QStringList{"First.", "Second."}));
    EXPECT_EQ(parsed->metadata.sessionCount, 3);
    ASSERT_EQ(parsed->insightSections.size(), 1u);
    EXPECT_EQ(parsed->insightSections[0].items[0].owner, QStringLiteral("Ana"));
    ASSERT_TRUE(parsed->prepNote);
    EXPECT_EQ(parsed->prepNote->bullets, QStringList{"Review numbers"});
    EXPECT_FALSE(parsed->uploadableBackground);

    const QString stored = parsed->copyWith(std::nullopt, std::nullopt, true).toJsonText();
    EXPECT_TRUE(stored.endsWith(QStringLiteral(R"("bg":"uploadable"})"))) << stored.toStdString();
    EXPECT_TRUE(stored.startsWith(QStringLiteral(R"({"topicName":"Budget","sessionType":"business_meetings","overviewParagraphs")")));
    EXPECT_TRUE(stored.contains(QStringLiteral(R"("metadata":{"sessionCount":3,"insightsEnabled":true,"generatedAt":"2026-03-02T10:00:00.000"})")));
    EXPECT_TRUE(TopicOverviewResponse::isUploadableSource(stored));
    const auto again = TopicOverviewResponse::tryParse(stored);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->uploadableBackground);
    EXPECT_EQ(again->toJsonText(), stored);
}

TEST(TopicOverviewResponse, UnreadableAndOddInputs) {
    struct Case {
        const char *name;
        QString text;
        bool readable;
    };
    const Case cases[] = {
        {"empty", QString(), false},
        {"blank", QStringLiteral("   "), false},
        {"items as a string", QStringLiteral(R"({"overviewParagraphs":["a"],"insightSections":[{"items":"x"}]})"), false},
        {"numeric topic name", QStringLiteral(R"({"topicName":7,"overviewParagraphs":["a"]})"), false},
        {"empty object after prose", QStringLiteral("Here you go: {}"), false},
        {"deep nesting", QString(300, QLatin1Char('[')) + QString(300, QLatin1Char(']')), false},
        {"prose before the object", QStringLiteral(R"(Sure! {"overviewParagraphs":["a"]})"), true},
        {"wrong metadata kinds keep defaults", QStringLiteral(R"({"metadata":{"insightsEnabled":"yes","generatedAt":"soon"}})"), true},
    };
    for (const Case &c : cases) {
        const auto parsed = TopicOverviewResponse::tryParse(c.text);
        EXPECT_EQ(parsed.has_value(), c.readable) << c.name;
        if (parsed && QLatin1String(c.name).startsWith(QLatin1String("wrong"))) {
            EXPECT_TRUE(parsed->metadata.insightsEnabled);
            EXPECT_FALSE(parsed->metadata.generatedAt);
        }
    }
    EXPECT_FALSE(TopicOverviewResponse::isUploadableSource(QStringLiteral("not json")));
    EXPECT_FALSE(TopicOverviewResponse::isUploadableSource(std::nullopt));
}

TEST(TopicOverviewResponse, RepairsAnOverviewLeakedIntoTheFirstParagraph) {
    // The whole answer inside a fenced first paragraph: the inner overview is read, "bg" from outside.
    const QString leaked = QStringLiteral(
        R"({"overviewParagraphs":["```json\n{\"topicName\":\"Inner\",\"overviewParagraphs\":[\"Real.\"]}\n```","Outer."],"bg":"uploadable"})");
    const auto repaired = TopicOverviewResponse::tryParse(leaked);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->topicName, QStringLiteral("Inner"));
    EXPECT_EQ(repaired->overviewParagraphs, QStringList{"Real."});
    EXPECT_TRUE(repaired->uploadableBackground);
    // A first paragraph that begins with "{" but is not an overview is dropped.
    const auto dropped = TopicOverviewResponse::tryParse(QStringLiteral(R"({"overviewParagraphs":["{broken","Kept."]})"));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->overviewParagraphs, QStringList{"Kept."});
}

TEST(TopicOverviewResponse, PlainTextAndMarkdownRenderings) {
    TopicOverviewResponse r;
    r.topicName = QStringLiteral("Q\"4 \\ plan\nnext");
    r.sessionType = QStringLiteral("business_meetings");
    r.overviewParagraphs = {QStringLiteral("One."), QStringLiteral("Two.")};
    r.insightSections = {{QStringLiteral("next_agenda"), QStringLiteral("ignored"),
                          {{QStringLiteral("task"), QStringLiteral("Ship"), QStringLiteral("Ana"), QStringLiteral("Fri"), QStringLiteral("Because")}}},
                         {QStringLiteral("empty"), QStringLiteral("Empty"), {}},
                         {QStringLiteral("notes"), QStringLiteral("Notes"), {{QStringLiteral("note"), QStringLiteral(" "), {}, {}, {}}}}};
    r.metadata.sessionCount = 2;
    r.prepNote = TopicPrepNote{QStringLiteral("Get ready:"), {QStringLiteral("Read")}};

    EXPECT_EQ(r.formatForClipboard(),
              QStringLiteral("One.\n\nTwo.\n\nInsights:\nSuggested Next Meeting Agenda\n - Ship • Owner: Ana • Due: Fri • Because\n\nNotes\n -"));
    const QString md = r.formatForSharing(true);
    EXPECT_TRUE(md.startsWith(QStringLiteral("---\ntopic: \"Q\\\"4 \\\\ plan\\nnext\"\ntype: \"business_meetings\"\nsessions: 2\n"
                                             "tags: [rozi-topic-insights]\n---\n\n# Q\"4 \\ plan\nnext\n\n## Overview\n\nOne.\n\nTwo.\n\n")))
        << md.toStdString();
    EXPECT_TRUE(md.contains(QStringLiteral("### Suggested Next Meeting Agenda\n\n- [ ] Ship (**Owner: Ana**, *Due: Fri*)\n  - Because\n\n### Notes\n\n\n")));
    EXPECT_FALSE(md.contains(QStringLiteral("### Empty")));
    EXPECT_TRUE(md.endsWith(QStringLiteral("## Prep Note\n\nGet ready:\n\n- Read")));

    // Insights off: no insight block at all.
    EXPECT_EQ(r.withInsightsEnabled().formatForClipboard(), QStringLiteral("One.\n\nTwo."));
    EXPECT_EQ(TopicOverviewResponse::renderOverviewText(QStringLiteral("Plain legacy text")), QStringLiteral("Plain legacy text"));
    EXPECT_EQ(TopicOverviewResponse::renderOverviewText(QStringLiteral("   ")), QString());
}

TEST(TopicOverviewResponse, PriorityTagsFencesAndSectionOrder) {
    struct Tag {
        QString text;
        std::optional<QString> priority;
        QString rest;
    };
    for (const Tag &t : {Tag{"[p0]Fix login", "P0", "Fix login"}, Tag{"  [P2]", "P2", "[P2]"}, Tag{"P1: ship", std::nullopt, "P1: ship"},
                         Tag{"[P1] one\ntwo", std::nullopt, "[P1] one\ntwo"}}) {
        const InsightPriorityViewData data = parsePriorityTaggedText(t.text);
        EXPECT_EQ(data.priority, t.priority) << t.text.toStdString();
        EXPECT_EQ(data.text, t.rest) << t.text.toStdString();
    }
    EXPECT_EQ(stripTopicOverviewCodeFence(QStringLiteral("```json\n{\"a\":1}\n```")), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(stripTopicOverviewCodeFence(QStringLiteral(" {\"a\":1}\n``` ")), QStringLiteral("{\"a\":1}\n```"));

    std::vector<TopicInsightSection> sections;
    for (const char *id : {"action_items", "custom_a", "next_agenda", "custom_b"}) sections.push_back({QString::fromLatin1(id), {}, {}});
    QStringList order;
    for (const auto &s : prioritizeInsightSections(sections)) order << s.sectionId;
    EXPECT_EQ(order, (QStringList{"next_agenda", "action_items", "custom_a", "custom_b"}));
    EXPECT_EQ(canonicalizePrepNoteText(QStringLiteral("Title\r\n  - Review   the • numbers\n\n* Call")),
              QStringLiteral("title\nreview the numbers\ncall"));
}

}  // namespace
