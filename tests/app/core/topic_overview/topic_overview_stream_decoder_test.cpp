#include "core/topic_overview/topic_overview_stream_decoder.h"

#include <gtest/gtest.h>

namespace {

struct Decoded {
    std::vector<TopicOverviewStreamUpdate> updates;
    std::optional<QString> error;
};

// Feeds the chunks, then ends the input.
Decoded decode(const QStringList &chunks, std::optional<QString> sessionType = QStringLiteral("business_meetings"), int count = 4) {
    Decoded run;
    TopicOverviewStreamDecoder decoder(sessionType, count, [&run](const TopicOverviewStreamUpdate &u) { run.updates.push_back(u); });
    try {
        for (const QString &chunk : chunks) decoder.feed(chunk);
        decoder.finish();
    } catch (const TopicOverviewParseError &e) {
        run.error = QString::fromUtf8(e.what());
    }
    return run;
}

// A compact trace of the updates, for comparing runs.
QString trace(const Decoded &run) {
    QStringList out;
    for (const auto &u : run.updates) {
        QString line = u.done ? QStringLiteral("done") : QStringLiteral("update");
        if (u.newParagraph) line += QStringLiteral(" p=") + *u.newParagraph;
        if (u.newSection) line += QStringLiteral(" s=") + u.newSection->sectionId + QString::number(u.newSection->items.size());
        if (u.newPrepNote) line += QStringLiteral(" n=") + u.newPrepNote->title;
        if (u.metadataUpdated) line += QStringLiteral(" meta");
        line += QStringLiteral(" |") + u.response.toJsonText();
        out << line;
    }
    if (run.error) out << QStringLiteral("error ") + *run.error;
    return out.join(QLatin1Char('\n'));
}

const QString kAnswer = QStringLiteral(
    R"({"topicName":"Budget \"26\" \u00e9\ud83d\ude00","sessionType":"x","overviewParagraphs":["One ", "",)"
    R"( "Two"],"extra":{"a":[1,{"b":null}]},"insightSections":[{"sectionId":"action_items","title":"Actions","items":[)"
    R"({"type":" task ","text":" [P1] Ship ","owner":" ","dueDate":"2026-03-01","more":[true]}]}],)"
    R"("metadata":{"sessionCount":2.7,"insightsEnabled":true,"generatedAt":null},"prepNote":{"title":" Ready: ","bullets":[" a ",""]}})");

TEST(TopicOverviewStreamDecoder, SendsEachPartAsItCompletesWhateverTheChunking) {
    const Decoded whole = decode({kAnswer});
    ASSERT_FALSE(whole.error) << whole.error->toStdString();
    ASSERT_EQ(whole.updates.size(), 7u);  // three paragraphs, a section, metadata, prep note, done
    EXPECT_EQ(whole.updates[0].newParagraph, QStringLiteral("One "));
    EXPECT_EQ(whole.updates[1].newParagraph, QString());
    EXPECT_EQ(whole.updates[2].response.overviewParagraphs, (QStringList{"One ", "", "Two"}));
    const TopicInsightItem &item = whole.updates[3].newSection->items.at(0);
    EXPECT_EQ(item.type, QStringLiteral("task"));
    EXPECT_EQ(item.text, QStringLiteral("[P1] Ship"));
    EXPECT_FALSE(item.owner);
    EXPECT_TRUE(whole.updates[4].metadataUpdated);
    EXPECT_EQ(whole.updates[5].newPrepNote->bullets, QStringList{"a"});
    const TopicOverviewResponse &last = whole.updates.back().response;
    EXPECT_TRUE(whole.updates.back().done);
    EXPECT_EQ(last.topicName, QStringLiteral("Budget \"26\" é😀"));
    EXPECT_EQ(last.sessionType, QStringLiteral("business_meetings"));  // the caller's type wins
    EXPECT_EQ(last.metadata.sessionCount, 4);                          // and the caller's count

    const QString expected = trace(whole);
    for (qsizetype cut = 1; cut < kAnswer.size(); ++cut)
        ASSERT_EQ(trace(decode({kAnswer.left(cut), kAnswer.mid(cut)})), expected) << "split at " << cut;
    QStringList singles;
    for (const QChar c : kAnswer) singles << QString(c);
    EXPECT_EQ(trace(decode(singles)), expected);
}

TEST(TopicOverviewStreamDecoder, WithoutASessionTypeInsightsStayOff) {
    const Decoded run = decode({kAnswer}, std::nullopt);
    ASSERT_FALSE(run.error);
    for (const auto &u : run.updates) EXPECT_FALSE(u.response.metadata.insightsEnabled);
    EXPECT_EQ(run.updates.back().response.sessionType, QStringLiteral("x"));
}

TEST(TopicOverviewStreamDecoder, PrepNoteForms) {
    struct Case {
        const char *json;
        std::size_t updates;  // before done
        bool note;
    };
    const Case cases[] = {
        {R"({"prepNote":null})", 0, false},
        {R"({"prepNote":"none"})", 1, false},
        {R"({"prepNote":{"title":" ","bullets":[" "]}})", 1, false},
        {R"({"prepNote":{"title":7}})", 1, false},
        {R"({"prepNote":[1,2]})", 1, false},
        {R"({"prepNote":{"title":"Go:","bullets":["x"]}})", 1, true},
    };
    for (const Case &c : cases) {
        const Decoded run = decode({QString::fromLatin1(c.json)});
        ASSERT_FALSE(run.error) << c.json;
        ASSERT_EQ(run.updates.size(), c.updates + 1) << c.json;
        EXPECT_TRUE(run.updates.back().done);
        EXPECT_EQ(run.updates.back().response.prepNote.has_value(), c.note) << c.json;
    }
}

TEST(TopicOverviewStreamDecoder, FailuresEndWithAnErrorAndNoDone) {
    struct Case {
        QString text;
        QString error;
        std::size_t updatesBefore;
    };
    const Case cases[] = {
        {R"({"overviewParagraphs":["a"],"topicName":12})", "Failed to parse topic overview JSON: topicName is not a text", 1},
        {R"({"overviewParagraphs":["a",3]})", "Failed to parse topic overview JSON: a paragraph is not a text", 1},
        {R"({"insightSections":["s"]})", "Failed to parse topic overview JSON: a section is not an object", 0},
        {R"({"insightSections":[{"items":"x"}]})", "Failed to parse topic overview JSON: items is not a list", 0},
        {R"({"metadata":{"sessionCount":"2"}})", "Failed to parse topic overview JSON: sessionCount is not a number", 0},
        {R"({"overviewParagraphs":["a"],"prepNote":{"title":"Go:","bul)", "Failed to parse topic overview JSON: unexpected end of input", 1},
        {QString(), "Failed to parse topic overview JSON: unexpected end of input", 0},
        {R"(["a"])", "Failed to parse topic overview JSON: the answer is not an object", 0},
        {R"({"a" 1})", "Failed to parse topic overview JSON: expected ':'", 0},
        {R"({"overviewParagraphs":["a\q"]})", "Failed to parse topic overview JSON: invalid escape", 0},
        {QStringLiteral("{\"x\":") + QString(300, QLatin1Char('[')), "Failed to parse topic overview JSON: nesting too deep", 0},
    };
    for (const Case &c : cases) {
        const Decoded run = decode({c.text});
        EXPECT_EQ(run.error, c.error) << c.text.toStdString();
        EXPECT_EQ(run.updates.size(), c.updatesBefore) << c.text.toStdString();
        for (const auto &u : run.updates) EXPECT_FALSE(u.done);
    }
}

TEST(TopicOverviewStreamDecoder, TextAfterTheObjectIsIgnored) {
    const Decoded run = decode({R"({"overviewParagraphs":["a"]})", "\n```\nthanks"});
    ASSERT_FALSE(run.error);
    EXPECT_TRUE(run.updates.back().done);
}

}  // namespace
