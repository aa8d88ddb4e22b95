// The assembly of a session's stored chat forms: rows paired into exchanges, legacy text and web
// conversations added without duplicates, the owned display history, the text form, and the
// reconciliation of two versions of the legacy text byte for byte.
#include "features/chat/chat_history_repository.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using Repo = ChatHistoryRepository;

namespace {

// Builds one stored row. Text arguments are copied while decoding UTF-8, so a caller may pass the
// bytes of a temporary, as the loop over legacy cases below does. An omitted time, request id or
// metadata stays absent rather than becoming zero or an empty string, and the pairing depends on
// that difference.
SessionChatRow row(const char *id, const char *role, const char *text, qint64 order, std::optional<qint64> time = std::nullopt,
                   std::optional<QString> request = std::nullopt, std::optional<QString> metadata = std::nullopt) {
    SessionChatRow r;
    r.id = QString::fromUtf8(id);
    r.role = QString::fromUtf8(role);
    r.text = QString::fromUtf8(text);
    r.orderValue = order;
    r.timestampMs = time;
    r.requestId = std::move(request);
    r.metadataJson = std::move(metadata);
    return r;
}

// Builds an exchange in which a missing question also sets the system flag. A blank question is
// still a question: qa(" ", " ") is not a system message. The test reads e.question because the
// parameter has been moved from by then.
QuestionAnswerModel qa(std::optional<QString> question, const QString &answer, std::optional<qint64> time = std::nullopt) {
    QuestionAnswerModel e(std::move(question), answer);
    e.timestamp = time;
    if (!e.question) e.isSystemMessage = true;
    return e;
}

// "question|answer|S" (S when the system flag is set) of each exchange.
std::vector<std::string> pairs(const std::vector<QuestionAnswerModel> &list) {
    // A missing question prints as "-", while an empty one would print as nothing before the bar,
    // so the two cannot be confused. Times, orders and ids are left out of the line, which is why
    // tests that care about them check them separately.
    std::vector<std::string> out;
    for (const QuestionAnswerModel &e : list) {
        std::string line = e.question ? e.question->toStdString() : std::string("-");
        line += "|" + e.answer.toStdString();
        if (e.isSystemMessage) line += "|S";
        if (e.rawResidue) line += "|residue";
        out.push_back(line);
    }
    return out;
}

}  // namespace

// Feeds three kinds of answer in row order: one with its question under the same request id, one
// whose request id has no question, and one without any request id.
TEST(ChatHistoryAssembly, RowsPairAnswersWithTheirQuestions) {
    // R1 pairs by request id; R2's question is missing and no question without id waits yet; the
    // question without id then goes to the last answer.
    const std::vector<SessionChatRow> rows{
        row("R1:user", "user", "first?", 1, 1000, QStringLiteral("R1")),
        row("R1:assistant", "assistant", "one", 2, 1001, QStringLiteral("R1")),
        row("R2:assistant", "assistant", "orphan", 3, 2000, QStringLiteral("R2")),
        row("doc:q", "user", "second?", 4, 3000),
        row("doc:a", "assistant", "two", 5, 3001),
    };
    const std::vector<QuestionAnswerModel> history = Repo::historyFromRows(rows);
    // When R2's answer is read, "second?" has not been seen yet, so there is no question to lend
    // it and it becomes a system exchange. Had "second?" stood before it, the oldest-waiting rule
    // of the next test would apply.
    EXPECT_EQ(pairs(history), (std::vector<std::string>{"first?|one", "-|orphan|S", "second?|two"}));
    EXPECT_EQ(history[0].requestId, QStringLiteral("R1"));
    // A pair takes its order from the question row (1, not 2) but its time from the answer row
    // (1001, not 1000). Orders and times of one exchange therefore come from different rows.
    EXPECT_EQ(history[0].order, 1);
    EXPECT_EQ(history[0].timestamp, 1001);
}

TEST(ChatHistoryAssembly, RowEdgeCases) {
    // In the first case R9 matches no question by id and takes q1, the oldest waiting, which
    // leaves q2 with an empty answer. The answered pair is listed second, in line with its
    // answer's time 300 against 200 for the open question.
    struct Case {
        const char *name;
        std::vector<SessionChatRow> rows;
        // Passed on to historyFromRows. A welcome message is told by isWelcomeMessage in the row's
        // metadata, so the row whose metadata is the broken text "[1,2" is an ordinary system
        // message and shows even with this set to false.
        bool includeWelcome;
        std::vector<std::string> expected;
    } cases[] = {
        {"an answer without its question takes the oldest waiting one",
         {row("q1", "user", "lost answer?", 1, 100), row("q2", "user", "asked?", 2, 200),
          row("R9:assistant", "assistant", "reply", 3, 300, QStringLiteral("R9"))},
         false,
         {"asked?|", "lost answer?|reply"}},
        {"a question whose answer never came shows with an empty answer",
         {row("R1:user", "user", "pending?", 1, 100, QStringLiteral("R1"))},
         false,
         {"pending?|"}},
        {"a system row stands alone",
         {row("S:system", "system", "Suggestion", 1, 100, QStringLiteral("S"))},
         false,
         {"-|Suggestion|S"}},
        {"welcome messages are left out unless asked for",
         {row("W:system", "system", "Hello", 1, 100, QStringLiteral("W"), QStringLiteral(R"({"isWelcomeMessage":true})"))},
         false,
         {}},
        {"welcome messages when asked for",
         {row("W:system", "system", "Hello", 1, 100, QStringLiteral("W"), QStringLiteral(R"({"isWelcomeMessage":true})"))},
         true,
         {"-|Hello|S"}},
        {"metadata that is not an object counts as empty",
         {row("W:system", "system", "Hello", 1, 100, QStringLiteral("W"), QStringLiteral("[1,2"))},
         false,
         {"-|Hello|S"}},
        {"rows without times sort by order",
         {row("b", "system", "second", 9), row("a", "system", "first", 2)},
         false,
         {"-|first|S", "-|second|S"}},
    };
    for (const Case &c : cases) EXPECT_EQ(pairs(Repo::historyFromRows(c.rows, c.includeWelcome)), c.expected) << c.name;
}

TEST(ChatHistoryAssembly, DeviceIdComesFromTheAnswersMetadata) {
    // The question row carries no metadata here, so the device id can come from nowhere but the
    // answer row.
    const std::vector<QuestionAnswerModel> history = Repo::historyFromRows(
        {row("R:user", "user", "q", 1, 10, QStringLiteral("R")),
         row("R:assistant", "assistant", "a", 2, 11, QStringLiteral("R"), QStringLiteral(R"({"deviceId":"mac-2"})"))});
    // Stops the test on a wrong count, since the next line indexes the first element.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].deviceId, QStringLiteral("mac-2"));
}

TEST(ChatHistoryAssembly, LegacyAndWebAddOnlyWhatTheLocalListLacks) {
    // The single local exchange is the yardstick of all the cases: it has a time, 5000, and is
    // expected at the end of each combined list.
    const std::vector<QuestionAnswerModel> local{qa(QStringLiteral("a"), QStringLiteral("b"), 5000)};
    struct Case {
        const char *name;
        // The legacy text, with blocks separated by a blank line. A block written exactly like a
        // local exchange can be cut out as text. The CRLF case ends in "b  " and differs in its
        // bytes, so it matches "a|b" once it has been parsed.
        QString conversations;
        // The web conversation as an array of single messages; a user message and the reply after
        // it form one exchange, "w|x". A null value stands for no web conversation. The unanswered
        // web question "Q: a" counts as the local question "a" despite its marker, so it adds
        // nothing.
        Json web;
        std::vector<std::string> expected;
    } cases[] = {
        {"a block already held locally is not repeated", QStringLiteral("Q: a\nA: b\n\nQ: c\nA: d"), Json(), {"c|d", "a|b"}},
        {"a block with CRLF line ends is the same exchange once parsed", QStringLiteral("Q: c\r\nA: d\r\n\r\nQ: a\r\nA: b  "), Json(),
         {"c|d", "a|b"}},
        {"legacy text that does not begin a question stays as one residue on top", QStringLiteral("notes\n\nQ: x\nA: y"), Json(),
         {"-|notes\n\nQ: x\nA: y|S|residue", "a|b"}},
        {"a web question without answer is dropped when the local list asks it",
         QString(),
         Json::array({{{"text", "Q: a"}, {"isUser", true}, {"timestamp", 1}}}),
         {"a|b"}},
        {"legacy-only first, then web-only, then the local list", QStringLiteral("Q: l\nA: m"),
         Json::array({{{"text", "w"}, {"isUser", true}, {"timestamp", 1}}, {{"text", "x"}, {"isUser", false}, {"timestamp", 2}}}),
         {"l|m", "w|x", "a|b"}},
    };
    for (const Case &c : cases) {
        // In the residue case the text opens with "notes", so even its well-formed second block
        // "Q: x" is not split off. The whole text is kept as one entry with its line breaks, and
        // no content is lost.
        std::vector<QuestionAnswerModel> combined = Repo::combineLocalHistory(local, c.conversations, c.web);
        EXPECT_EQ(pairs(combined), c.expected) << c.name;
        // Only the local exchanges keep their times.
        for (std::size_t i = 0; i + 1 < combined.size(); ++i) EXPECT_FALSE(combined[i].timestamp) << c.name;
        EXPECT_EQ(combined.back().timestamp, 5000) << c.name;
    }
}

TEST(ChatHistoryAssembly, LegacyBlockCutOutOnlyWhereItStandsWhole) {
    // Two equal local exchanges against one block check that cutting is counted per block: the
    // first takes the block, and the second must neither fail nor bring it back.
    const std::vector<QuestionAnswerModel> local{qa(QStringLiteral("a"), QStringLiteral("b")), qa(QStringLiteral("a"), QStringLiteral("b"))};
    // One of the two equal blocks is in the text: the second local exchange finds nothing to cut
    // and nothing is left to parse, so no legacy exchange appears.
    EXPECT_EQ(pairs(Repo::combineLocalHistory(local, QStringLiteral("Q: a\nA: b"))), (std::vector<std::string>{"a|b", "a|b"}));
    // A block that only begins the text's block is not a whole block.
    EXPECT_EQ(pairs(Repo::combineLocalHistory({qa(QStringLiteral("a"), QStringLiteral("b"))}, QStringLiteral("Q: a\nA: b c"))),
              (std::vector<std::string>{"a|b c", "a|b"}));
}

// Legacy blocks are cut out and their times restored the same whichever order the exchanges come
// in: in the text's order, reversed, with a block the rows lack, with equal blocks.
TEST(ChatHistoryAssembly, LegacyTextMatchedInAnyOrder) {
    const QString date = QStringLiteral("2024-05-01T10:00:00.000Z");
    // A legacy block's time is the session date plus 1000 ms for each block before it: the first
    // block gets base, the second base + 1000, the third base + 2000. The offsets in the cases
    // below follow from this count.
    const qint64 base = QDateTime::fromString(date, Qt::ISODateWithMs).toMSecsSinceEpoch();
    struct Case {
        const char *name;
        // Each pair is turned into a user row and an assistant row by the loop below, so position
        // in this list sets the rows' order and time.
        std::vector<std::pair<const char *, const char *>> rows;  // question, answer, in time order
        const char *text;
        std::vector<std::string> shown;
        // One entry for each shown exchange, in display order and not in text order. An absent
        // entry means that the exchange must have no time at all.
        std::vector<std::optional<qint64>> times;  // offsets from the date
    };
    // Times follow a block's place in the text, not the place of the row that claims it: the
    // reversed rows e, c, a get 2000, 1000, 0. With equal blocks at places 0 and 2, the first row
    // takes 0 and the second 2000, while the unclaimed block at place 1 keeps 1000. In the last
    // case "note" fills place 0, so "Q: a" gets 1000 although it is the first real exchange.
    const std::vector<Case> cases = {
        {"the text's order", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, "Q: a\nA: b\n\nQ: c\nA: d\n\nQ: e\nA: f", {"a|b", "c|d", "e|f"}, {0, 1000, 2000}},
        {"reversed", {{"e", "f"}, {"c", "d"}, {"a", "b"}}, "Q: a\nA: b\n\nQ: c\nA: d\n\nQ: e\nA: f", {"e|f", "c|d", "a|b"}, {2000, 1000, 0}},
        {"a block the rows lack goes first, with its time", {{"a", "b"}, {"e", "f"}}, "Q: a\nA: b\n\nQ: c\nA: d\n\nQ: e\nA: f",
         {"c|d", "a|b", "e|f"}, {1000, 0, 2000}},
        {"equal blocks, each taken once", {{"a", "b"}, {"a", "b"}}, "Q: a\nA: b\n\nQ: c\nA: d\n\nQ: a\nA: b", {"c|d", "a|b", "a|b"},
         {1000, 0, 2000}},
        {"one block for two equal rows: the row's copy of the text gives the second time", {{"a", "b"}, {"a", "b"}}, "Q: a\nA: b",
         {"a|b", "a|b"}, {0, 0}},
        {"a first block that is no exchange stays as it was written", {{"a", "b"}}, "note\n\nQ: a\nA: b", {"-|note\n\n|S|residue", "a|b"},
         {std::nullopt, 1000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SessionChatRow> rows;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const QString request = QStringLiteral("R%1").arg(i);
            // Orders and times run 0, 1, 10, 11 and so on, which keeps each answer behind its
            // question and the pairs in list order. These tiny times lie far from base, so a row
            // time that was not replaced by a legacy one would show up at once.
            const qint64 at = 10 * qint64(i);
            rows.push_back(row((request + ":user").toUtf8().constData(), "user", c.rows[i].first, at, at, request));
            rows.push_back(row((request + ":assistant").toUtf8().constData(), "assistant", c.rows[i].second, at + 1, at + 1, request));
        }
        // The same object is passed below both as the session document and as the row's inputs, so
        // there are two copies of the text to draw times from. That is how the second of two equal
        // rows can also get offset 0 when the text has one block.
        const Json document{{"date", date.toStdString()}, {"conversations", c.text}};
        const std::vector<QuestionAnswerModel> shown =
            Repo::ownedDisplayHistory(document, rows, {}, document, false, std::vector<QuestionAnswerModel>{});
        // Has to stop the case on a mismatch, because the loop after it uses the index of shown to
        // read c.times.
        ASSERT_EQ(pairs(shown), c.shown);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(shown[i].timestamp, c.times[i] ? std::optional<qint64>(base + *c.times[i]) : std::nullopt);
        }
    }
}

TEST(ChatHistoryAssembly, TextForm) {
    QuestionAnswerModel welcome = qa(std::nullopt, QStringLiteral("Hello"));
    welcome.isWelcomeMessage = true;
    // An empty history and one holding just a welcome message give the same empty text, so a
    // welcome message does not make a session look as if it had a chat.
    EXPECT_EQ(Repo::formatQa({}), QString());
    EXPECT_EQ(Repo::formatQa({welcome}), QString());
    // Four entries yield three blocks. The system message keeps an empty "Q: " line, so the text
    // still has the question and answer shape. The residue goes in unchanged, CRLF included, and
    // the exchange of blanks adds neither text nor a separator.
    EXPECT_EQ(Repo::formatQa({qa(QStringLiteral("a"), QStringLiteral("b")), qa(std::nullopt, QStringLiteral("tip")),
                              Repo::residue(QStringLiteral("raw\r\n")), qa(QStringLiteral(" "), QStringLiteral(" "))}),
              QStringLiteral("Q: a\nA: b\n\nQ: \nA: tip\n\nraw\r\n"));
}

TEST(ChatHistoryAssembly, OwnedDisplayHistoryMergesEveryStoredForm) {
    // The row answer's time, 7001, differs from both legacy times and from the prior time used
    // further down, so each expectation shows which source won.
    const std::vector<SessionChatRow> rows{row("R:user", "user", "a", 1, 7000, QStringLiteral("R")),
                                           row("R:assistant", "assistant", "b", 2, 7001, QStringLiteral("R"))};
    // The row's legacy text holds one more exchange than the session map's.
    const Json document{{"date", "2024-05-01T10:00:00.000Z"}, {"conversations", "Q: a\nA: b"}};
    // "Q: c" is the second block of this longer text, which gives it base + 1000 below. The
    // shorter text in the document has no such block.
    const Json rowInputs{{"conversations", "Q: a\nA: b\n\nQ: c\nA: d"}};
    // No prior history is given here, so the equal legacy block "Q: a" does not replace the row's
    // 7001 with base.
    std::vector<QuestionAnswerModel> shown = Repo::ownedDisplayHistory(document, rows, {}, rowInputs, false, std::nullopt);
    EXPECT_EQ(pairs(shown), (std::vector<std::string>{"c|d", "a|b"}));
    // The legacy-only exchange gets its time back from the pool; the row keeps its own.
    const qint64 base = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.000Z"), Qt::ISODateWithMs).toMSecsSinceEpoch();
    EXPECT_EQ(shown[0].timestamp, base + 1000);
    EXPECT_EQ(shown[1].timestamp, 7001);

    // With a prior history, a row exchange takes the equal cloud exchange's time and system flag.
    QuestionAnswerModel cloud = qa(QStringLiteral("a"), QStringLiteral("b"), 42);
    // The document and the row inputs are empty objects, so 42 can come from nowhere but the prior
    // history. It replaces the row's 7001, and the equal exchange is not listed a second time.
    shown = Repo::ownedDisplayHistory(Json::object(), rows, {}, Json::object(), false, std::vector<QuestionAnswerModel>{cloud});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].timestamp, 42);
}

// The times come back from the legacy text also where its exchange reads differently but means the
// same: a question joined around an inner marker, an answer written with CRLF, a system message;
// each of the text's exchanges gives its time once, to the first equal exchange.
TEST(ChatHistoryAssembly, TimesComeBackFromLegacyTextThatReadsDifferentlyButMeansTheSame) {
    // Two of the rows' exchanges are equal, "q" with "one\ntwo", while the text holds that
    // exchange once. The question "see a" corresponds to "see Q: a" in the text, with the inner
    // marker taken away.
    const std::vector<SessionChatRow> rows{
        row("R1:user", "user", "see a", 1, 5, QStringLiteral("R1")), row("R1:assistant", "assistant", "b", 2, 6, QStringLiteral("R1")),
        row("R2:user", "user", "q", 3, 7, QStringLiteral("R2")), row("R2:assistant", "assistant", "one\ntwo", 4, 8, QStringLiteral("R2")),
        row("S", "system", "tip", 5, 9), row("R3:user", "user", "q", 6, 10, QStringLiteral("R3")),
        row("R3:assistant", "assistant", "one\ntwo", 7, 11, QStringLiteral("R3"))};
    const QString date = QStringLiteral("2024-05-01T10:00:00.000Z");
    // The blocks stand in another order than the rows: "q" at place 0 gives base, "see Q: a" at
    // place 1 gives base + 1000, and the tip at place 2 gives base + 2000.
    const Json document{{"date", date.toStdString()}, {"conversations", "Q: q\nA: one\r\ntwo\n\nQ: see Q: a\nA: b\n\nQ: \nA: tip"}};
    // The row inputs are empty, so each block exists in a single copy. That is what leaves the
    // second "q" with its own time, where the earlier case with two copies of the text could serve
    // both equal rows.
    const std::vector<QuestionAnswerModel> shown = Repo::ownedDisplayHistory(document, rows, {}, Json::object(), false, std::vector<QuestionAnswerModel>{});
    // The strict reader keeps the inner marker, so that block also shows on its own, without a time.
    ASSERT_EQ(pairs(shown), (std::vector<std::string>{"see Q: a|b", "see a|b", "q|one\ntwo", "-|tip|S", "q|one\ntwo"}));
    const qint64 base = QDateTime::fromString(date, Qt::ISODateWithMs).toMSecsSinceEpoch();
    // The block's time, base + 1000, goes to the row exchange "see a" in the next line and is not
    // given out twice.
    EXPECT_EQ(shown[0].timestamp, std::nullopt);
    EXPECT_EQ(shown[1].timestamp, base + 1000);
    EXPECT_EQ(shown[2].timestamp, base);
    EXPECT_EQ(shown[3].timestamp, base + 2000);
    EXPECT_TRUE(shown[3].isSystemMessage);
    EXPECT_EQ(shown[4].timestamp, 11) << "the legacy text's one copy was taken by the first equal exchange";
}

// Exchanges of one question whose answers agree in length and at both ends, differing only in the
// middle, are still different exchanges: each takes the time of its own equal in the prior history.
TEST(ChatHistoryAssembly, TimesGoToTheExchangeWhoseAnswerDiffersOnlyInTheMiddle) {
    // The two answers share everything but the five letters "early" and "later", so they have
    // equal lengths, equal first 66 characters and equal endings. A match on length and ends alone
    // would take them for the same answer.
    const QString head = QStringLiteral("The plan for the launch is ") + QString(40, u'-');
    const QString tail = QString(40, u'-') + QStringLiteral(" and we review it on Friday.");
    const QString first = head + QStringLiteral("early") + tail;
    const QString second = head + QStringLiteral("later") + tail;
    const std::vector<SessionChatRow> rows{
        row("A:user", "user", "plan?", 1, 5, QStringLiteral("A")), row("A:assistant", "assistant", first.toUtf8().constData(), 2, 6, QStringLiteral("A")),
        row("B:user", "user", "plan?", 3, 7, QStringLiteral("B")), row("B:assistant", "assistant", second.toUtf8().constData(), 4, 8, QStringLiteral("B"))};
    // The prior history lists the second answer first. Matching by question, or by position, would
    // hand 200 to the first exchange; the expected 100 and 200 need a comparison of the full
    // answers.
    const std::vector<QuestionAnswerModel> prior{qa(QStringLiteral("plan?"), second, 200), qa(QStringLiteral("plan?"), first, 100)};
    const std::vector<QuestionAnswerModel> shown = Repo::ownedDisplayHistory(Json::object(), rows, {}, Json::object(), false, prior);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].answer, first);
    EXPECT_EQ(shown[0].timestamp, 100);
    EXPECT_EQ(shown[1].answer, second);
    EXPECT_EQ(shown[1].timestamp, 200);
}

TEST(ChatHistoryAssembly, OwnedDisplayHistoryShowsCloudExchangesTheRowsLack) {
    const std::vector<SessionChatRow> rows{row("R:user", "user", "a", 1, 10, QStringLiteral("R")),
                                           row("R:assistant", "assistant", "b", 2, 11, QStringLiteral("R"))};
    // These exchanges go in as the third argument, the cloud list, and not as the prior history.
    // One that no row matches is shown as an exchange of its own, after the row exchange here.
    const std::vector<QuestionAnswerModel> cloud{qa(QStringLiteral("c"), QStringLiteral("d"), 20)};
    EXPECT_EQ(pairs(Repo::ownedDisplayHistory(Json::object(), rows, cloud, Json::object(), false, std::nullopt)),
              (std::vector<std::string>{"a|b", "c|d"}));
}

TEST(ChatHistoryAssembly, UnreadableLegacyTextIsExpandedByTheLenientReader) {
    // A leading blank makes the strict parser refuse the text; the lenient one still reads it.
    const Json document{{"date", "2024-05-01T10:00:00Z"}, {"conversations", " Q: x\nA: y"}};
    // There are no rows and no cloud exchanges, so the result comes from the text alone. It must
    // be a normal exchange, with neither the system flag nor the residue mark that unreadable text
    // gets elsewhere.
    const std::vector<QuestionAnswerModel> shown = Repo::ownedDisplayHistory(document, {}, {}, Json::object(), false, std::nullopt);
    EXPECT_EQ(pairs(shown), (std::vector<std::string>{"x|y"}));
}

TEST(ChatHistoryAssembly, LegacyTextsReconciledByteForByte) {
    struct Case {
        const char *name;
        // The first argument to legacyStringInput is the snapshot, the second the stored text.
        // When both mean the same, the snapshot's bytes win, so the stored version's CRLF and
        // outer blanks do not get into the result. A snapshot of blanks counts as none.
        QString snapshot, stored, expected;
    } cases[] = {
        {"equal but for CRLF and blanks: the snapshot as it is", QStringLiteral("Q: a\nA: b"), QStringLiteral("  Q: a\r\nA: b\r\n"),
         QStringLiteral("Q: a\nA: b")},
        {"no snapshot: the stored text", QStringLiteral("  "), QStringLiteral("Q: s\nA: t"), QStringLiteral("Q: s\nA: t")},
        {"the stored text holds one more block: it follows, keeping its line breaks", QStringLiteral("Q: a\nA: b"),
         QStringLiteral("Q: a\nA: b\n\nQ: c\nA: d"), QStringLiteral("Q: a\nA: b\n\n\n\nQ: c\nA: d")},
        {"a question answered only in the stored text comes from there", QStringLiteral("Q: a\nA: b\n\nQ: c"),
         QStringLiteral("Q: a\nA: b\n\nQ: c\nA: d"), QStringLiteral("Q: a\nA: b\n\n\n\nQ: c\nA: d")},
    };
    for (const Case &c : cases) {
        // In the third case the added piece is "\n\nQ: c\nA: d", with the line breaks it had in
        // the stored text. It is joined by another "\n\n", which makes four breaks in a row. In
        // the fourth case the snapshot's open "Q: c" is dropped and the answered one added in the
        // same way.
        const LegacyStringInput input = Repo::legacyStringInput(c.snapshot, c.stored);
        EXPECT_EQ(input.text, c.expected) << c.name;
        // Both sides can be read in these cases, so nothing may be set aside as a residue.
        EXPECT_FALSE(input.storedResidue) << c.name;
        EXPECT_FALSE(input.snapshotResidue) << c.name;
    }
}

TEST(ChatHistoryAssembly, AnUnreadableSideBecomesAResidue) {
    // The stored side cannot be read as exchanges, so it is not mixed into the snapshot's text. It
    // is handed back whole and separately, and the caller can still show or keep it.
    const LegacyStringInput stored = Repo::legacyStringInput(QStringLiteral("Q: a\nA: b"), QStringLiteral("junk\nA: 1\nA: 2"));
    EXPECT_EQ(stored.text, QStringLiteral("Q: a\nA: b"));
    ASSERT_TRUE(stored.storedResidue);
    EXPECT_EQ(stored.storedResidue->rawResidue, QStringLiteral("junk\nA: 1\nA: 2"));
    EXPECT_FALSE(stored.snapshotResidue);

    // With both sides unreadable there is no common text to return: the text is empty and each
    // side comes back as its own residue.
    const LegacyStringInput both = Repo::legacyStringInput(QStringLiteral("x"), QStringLiteral("y"));
    EXPECT_EQ(both.text, QString());
    EXPECT_TRUE(both.storedResidue);
    EXPECT_TRUE(both.snapshotResidue);
}

TEST(ChatHistoryAssembly, RecordsKeptByteForByte) {
    // The predicate tells which records to keep. A record without a question compares unequal to
    // "c" and is therefore kept as well.
    const auto dropC = [](const QuestionAnswerModel &e) { return e.question != QStringLiteral("c"); };
    struct Case {
        const char *name;
        QString text, expected;
    } cases[] = {
        {"CRLF pairs make a boundary", QStringLiteral("Q: a\r\nA: b\r\n\r\nQ: c\r\nA: d"), QStringLiteral("Q: a\r\nA: b")},
        {"a single line break is no boundary", QStringLiteral("Q: a\nA: b\nQ: c\nA: d"), QStringLiteral("Q: a\nA: b\nQ: c\nA: d")},
        {"the first record goes without the boundary after it", QStringLiteral("Q: c\nA: d\n\nQ: e\nA: f"), QStringLiteral("\n\nQ: e\nA: f")},
        {"lone CRs count as line breaks", QStringLiteral("Q: a\rA: b\r\rQ: c\rA: d"), QStringLiteral("Q: a\rA: b")},
    };
    // A dropped record takes the boundary before it along, so dropping the last one leaves no
    // trailing breaks. The first record has none before it, and the "\n\n" behind it stays at the
    // front of the result. With a single line break the text is one record that starts with
    // question "a", so the later "Q: c" inside it is not dropped.
    for (const Case &c : cases) EXPECT_EQ(Repo::retainRecordBytes(c.text, dropC), c.expected) << c.name;
}
