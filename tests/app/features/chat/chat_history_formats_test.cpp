// The stored forms of a session's chat read as exchanges: the strict and lenient legacy text
// parsers, the web conversation list, the pairing of cloud messages, the modern flag and the
// multiset comparison of two chats.
#include "features/chat/chat_history_repository.h"
#include "features/chat/chat_history_text.h"

#include "runtime/clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// "question|answer|time|system" per exchange; "-" for an absent question.
QStringList summary(const std::vector<QuestionAnswerModel> &list) {
    // An absent time prints as -1, so it stays distinct from a real time of 0, which some of the
    // cases below expect.
    QStringList out;
    for (const QuestionAnswerModel &qa : list) {
        out << qa.question.value_or(QStringLiteral("-")) + u'|' + qa.answer + u'|' + QString::number(qa.timestamp.value_or(-1)) + u'|' +
                   (qa.isSystemMessage ? u's' : u'x');
    }
    return out;
}

// The same instant as kBase, once as the ISO text handed to the parsers and once in milliseconds.
// Change one and the other has to follow, or the expected times in the table no longer match.
const QString kDate = QStringLiteral("2024-01-01T00:00:00.000Z");
constexpr qint64 kBase = 1'704'067'200'000;

// Expected time of an exchange, as text, at an offset from kBase. Blocks are 1000 ms apart, so
// t(0) belongs to the first block and t(1000) to the second.
QString t(qint64 offset) { return QString::number(kBase + offset); }

// Each text is read three ways: by the strict parser, which gives either the whole chat or
// nothing, by the lenient converter, and by the visitor under the converter's expectations.
TEST(LegacyConversationText, StrictAndLenientParsersReadTheBlocks) {
    struct Case {
        const char *name;
        QString text;
        // Reaches the strict parser only. With it, "Q: a\nA:" reads as question "a" with an empty
        // answer; without it the marker stays in the question as "a\nA:".
        bool allowBare;
        // No value and an empty list are different results: the blank text is readable and holds
        // no exchanges, while "random notes\nA: x" is refused as a whole.
        std::optional<QStringList> strict;  // none: unreadable
        // Blocks the lenient read cannot use are left out, but they still count for the time. In
        // "two answer lines in a block" the first block is dropped and d|e keeps t(1000), not
        // t(0).
        QStringList lenient;
    };
    // Rows come in contrasting pairs where possible. An unanswered "Q: a" is an exchange with an
    // empty answer for the strict parser and nothing for the lenient one. The CRLF text never has
    // two adjacent newlines, so it does not divide into blocks as the LF form does.
    const std::vector<Case> cases = {
        {"two standard blocks", "Q: a\nA: b\n\nQ: c\nA: d", false, QStringList{"a|b|" + t(0) + "|x", "c|d|" + t(1000) + "|x"},
         {"a|b|" + t(0) + "|x", "c|d|" + t(1000) + "|x"}},
        {"a blank before the first block", " Q: a\nA: b\n\nQ: c\nA: d", false, std::nullopt,
         {"a|b|" + t(0) + "|x", "c|d|" + t(1000) + "|x"}},
        {"a question line alone", "Q: a", false, QStringList{"a||" + t(0) + "|x"}, {}},
        {"two answer lines in a block", "Q: a\nA: b\nA: c\n\nQ: d\nA: e", false, std::nullopt, {"d|e|" + t(1000) + "|x"}},
        {"bare answer marker allowed", "Q: a\nA:", true, QStringList{"a||" + t(0) + "|x"}, {}},
        {"bare answer marker not allowed stays in the question", "Q: a\nA:", false, QStringList{"a\nA:|" "|" + t(0) + "|x"}, {}},
        {"empty question is a system message", "Q: \nA: tip", false, QStringList{"-|tip|" + t(0) + "|s"}, {"-|tip|" + t(0) + "|s"}},
        {"an unanswered question, then an answered one", "Q: a\n\nQ: b\nA: c", false,
         QStringList{"a||" + t(0) + "|x", "b|c|" + t(1000) + "|x"}, {"b|c|" + t(1000) + "|x"}},
        {"blank lines inside an answer", "Q: a\nA: one\n\ntwo\n\nQ: b\nA: c", false,
         QStringList{"a|one\n\ntwo|" + t(0) + "|x", "b|c|" + t(1000) + "|x"}, {"a|one\n\ntwo|" + t(0) + "|x", "b|c|" + t(1000) + "|x"}},
        {"CRLF line breaks", "Q: a\r\nA: b\r\n\r\nQ: c\r\nA: d", false, std::nullopt, {}},
        {"noise", "random notes\nA: x", false, std::nullopt, {"random notes|x|" + t(0) + "|x"}},
        {"text before the question marker is kept", "note Q: a\nA: b\n\nQ: \nA: c", false, std::nullopt,
         {"note a|b|" + t(0) + "|x", "-|c|" + t(1000) + "|s"}},
        {"blank text", "  \n ", false, QStringList{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto strict = ChatHistoryRepository::parseLegacyForCopy(c.text, kDate, c.allowBare);
        // Compares readable with unreadable first. EXPECT does not stop the test, so the contents
        // are compared only when both sides hold a value; dereferencing an empty optional would be
        // undefined.
        EXPECT_EQ(strict.has_value(), c.strict.has_value());
        if (strict && c.strict) {
            EXPECT_EQ(summary(*strict), *c.strict);
        }
        EXPECT_EQ(summary(ChatHistoryRepository::convertLegacyConversations(c.text, kDate)), c.lenient);
        // The same read over separators found beforehand, as the assembly hands them in.
        const QList<qsizetype> boundaries = chat_history_text::boundaries(c.text);
        // Collects what the visitor is shown, rebuilt as models, so that the result can go through
        // the same summary as the converter's.
        std::vector<QuestionAnswerModel> visited;
        ChatHistoryRepository::forEachLegacyExchange(
            c.text, kDate,
            [&](ChatHistoryRepository::LegacyExchangeView &e) {
                // The test is for null, not for empty: a joined question that exists is used even
                // if it has no characters, and only a null one falls back to the question view.
                const QString question = e.joinedQuestion.isNull() ? e.question.toString() : e.joinedQuestion;
                // An empty question becomes an absent one, which summary prints as "-". The
                // toString calls copy the text out of the views, so the model does not depend on
                // the view after the visit.
                QuestionAnswerModel qa(question.isEmpty() ? std::nullopt : std::optional<QString>(question), e.answer.toString());
                qa.timestamp = e.timestamp;
                qa.isSystemMessage = question.isEmpty();
                visited.push_back(std::move(qa));
            },
            &boundaries);
        // Visiting with ready-made boundaries must give exactly the converter's exchanges,
        // including the skipped blocks and their times.
        EXPECT_EQ(summary(visited), c.lenient);
    }
}

// The legacy text's own search and split give what Qt's do, at the edges where a hand-made search
// goes wrong: separators overlapping, touching, at either end, cut off by the end of the text.
TEST(LegacyConversationText, TheTextSearchAndSplitAgreeWithQtsOwn) {
    // Called without a length, fromUtf16 reads up to a terminating zero, so the constant has to be
    // zero-terminated.
    const QString separator = QString::fromUtf16(chat_history_text::kBlockBoundary);
    const QStringList texts = {
        QString(),
        QStringLiteral("Q: a\nA: b"),
        QStringLiteral("Q: a\nA: b\n\nQ: c\nA: d"),
        QStringLiteral("\n\nQ: at the start"),
        QStringLiteral("at the end\n\nQ: "),
        QStringLiteral("x\n\n\nQ: overlapping newlines"),
        QStringLiteral("touching\n\nQ: \n\nQ: separators"),
        QStringLiteral("cut off\n\nQ:"),
        QStringLiteral("\n\n\n\n\n"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QList<QStringView> ours = chat_history_text::split(text, separator);
        const QList<QStringView> qts = QStringView(text).split(separator);
        // ASSERT rather than EXPECT, because the loop below indexes both lists by the size of ours
        // and would run past the end of a shorter one.
        ASSERT_EQ(ours.size(), qts.size());
        for (qsizetype i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].toString(), qts[i].toString());
        // Needles of different lengths, down to a single character, since partial matches and the
        // last possible position depend on the length.
        for (const QString needle : {separator, QStringLiteral("\nA: "), QStringLiteral("Q: "), QStringLiteral("\n")}) {
            // The start runs up to and including the text's size. At that position no characters
            // are left, so a non-empty needle must give -1; the empty text is tested with from = 0
            // alone.
            for (qsizetype from = 0; from <= text.size(); ++from)
                EXPECT_EQ(chat_history_text::indexOf(text, needle, from), QStringView(text).indexOf(needle, from)) << from;
        }
    }
}

TEST(LegacyConversationText, TimesCountFromTheDateOrNowOrZero) {
    // Replaces the clock for the test's duration. The expected times are built from one reading of
    // now and compared to the millisecond, so the converter has to see the same instant.
    ScopedVirtualClock clock;
    const qint64 now = Clock::instance().now().toMSecsSinceEpoch();
    const QString text = QStringLiteral("Q: a\nA: b\n\nQ: c\nA: d\n\nQ: e\nA: f");
    // Dereferences the time unchecked, so it is meant for parser results, where each exchange
    // carries one.
    auto times = [](const std::vector<QuestionAnswerModel> &list) {
        std::vector<qint64> out;
        for (const auto &qa : list) out.push_back(*qa.timestamp);
        return out;
    };
    // A date that cannot be parsed counts from 0 and does not make the text unreadable, while a
    // missing date, in the next check, counts from now.
    EXPECT_EQ(times(*ChatHistoryRepository::parseLegacyForCopy(text, QStringLiteral("not a date"))), (std::vector<qint64>{0, 1000, 2000}));
    EXPECT_EQ(times(ChatHistoryRepository::convertLegacyConversations(text, std::nullopt)), (std::vector<qint64>{now, now + 1000, now + 2000}));
}

TEST(WebConversationList, PairsAlternatingMessagesAndKeepsTheLastQuestion) {
    struct Case {
        const char *name;
        const char *list;
        QStringList expected;
    };
    // In the first row the answer's time is 0, so the exchange takes the question's 7. In the
    // third the open question (4) is listed before the earlier answer (9), following the times. In
    // the fourth the number 42 is read as text, the string "true" does not mark a user, the string
    // "5" gives time 0, and the entry without text is left out.
    const Case cases[] = {
        {"a second question replaces an unanswered one",
         R"([{"text":"Q: first","isUser":true,"timestamp":5},{"text":"second","isUser":true,"timestamp":7},{"text":"A: answer","timestamp":0}])",
         {"second|answer|7|x"}},
        {"only an answer", R"([{"text":"alone","isUser":false,"timestamp":3}])", {"-|alone|3|s"}},
        {"ending with a question", R"([{"text":"A: x","timestamp":9},{"text":"open","isUser":true,"timestamp":4}])",
         {"open||4|x", "-|x|9|s"}},
        {"wrong kinds are skipped", R"([1,"x",null,{"text":42,"isUser":"true","timestamp":"5"},{"isUser":true,"timestamp":2.5}])",
         {"-|42|0|s"}},
        {"not a list", R"({"text":"x"})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(ChatHistoryRepository::convertWebConversations(Json::parse(c.list))), c.expected);
    }
}

// Builds a message whose order equals its time, so sorting by order and by time agree on these
// inputs. Metadata is set only if an id or extra entries are given, which leaves plain messages
// without any.
ChatMessage message(bool isUser, const char *text, qint64 time, std::optional<QString> requestId = std::nullopt, firebase::Map extra = {}) {
    ChatMessage m;
    m.isUser = isUser;
    m.text = QString::fromUtf8(text);
    m.timestamp = QDateTime::fromMSecsSinceEpoch(time);
    m.order = time;
    if (requestId || !extra.isEmpty()) {
        firebase::Map metadata = extra;
        // Set after the copy of extra, so an id passed as an argument wins over a requestId
        // already in the map.
        if (requestId) metadata.set(QStringLiteral("requestId"), firebase::Value(*requestId));
        m.metadata = metadata;
    }
    return m;
}

// The answer "x" has no id and goes to "b", the question without an id, although "a" is older; "y"
// finds "a" through R. An answer whose id matches no question becomes a system message, and the
// blank question disappears.
TEST(CloudMessagePairing, PairsByRequestIdThenFirstComeFirstPaired) {
    const std::vector<ChatMessage> messages = {
        message(true, "a", 1, QStringLiteral("R")),
        message(true, "b", 2),
        message(false, "x", 3),
        message(false, "y", 4, QStringLiteral("R")),
        message(false, "orphan", 5, QStringLiteral("never asked")),
        message(true, "  ", 6),
        message(false, "tip", 7, std::nullopt,
                firebase::Map{{"isSystemMessage", firebase::Value(true)}, {"messageId", firebase::Value("S")},
                              {"isWelcomeMessage", firebase::Value(true)}}),
        message(true, "open", 8, QStringLiteral("Q2")),
    };
    const auto exchanges = ChatHistoryRepository::convertMessages(ChatHistoryRepository::sortedByOrder(messages));
    // The list runs by the times shown, 3, 4, 5, 7, 8, and not by when the questions were asked:
    // "a" came before "b" but was answered after it.
    EXPECT_EQ(summary(exchanges), (QStringList{"b|x|3|x", "a|y|4|x", "-|orphan|5|s", "-|tip|7|s", "open||8|x"}));
    EXPECT_EQ(exchanges[1].requestId, "R");
    EXPECT_EQ(exchanges[1].order, 1);  // the question's order, the answer's time
    // The tip has no requestId, so its messageId stands in as the exchange's id.
    EXPECT_EQ(exchanges[3].requestId, "S");
    EXPECT_TRUE(exchanges[3].isWelcomeMessage);
    // Without welcome messages only the tip goes, the one flagged isWelcomeMessage; the orphan is
    // a system message too and stays.
    EXPECT_EQ(ChatHistoryRepository::filterWelcomeMessages(exchanges, false).size(), 4u);
    EXPECT_EQ(ChatHistoryRepository::filterWelcomeMessages(exchanges, true).size(), 5u);

    // A numeric request id reads as its text.
    ChatMessage q = message(true, "n", 1);
    // The question holds the id as the integer 12 and the answer as the string "12"; if the kinds
    // were compared strictly, the two would come out as separate exchanges.
    q.metadata = firebase::Map{{"requestId", firebase::Value(qint64(12))}};
    ChatMessage r = message(false, "m", 2);
    r.metadata = firebase::Map{{"requestId", firebase::Value("12")}};
    EXPECT_EQ(summary(ChatHistoryRepository::convertMessages({q, r})), QStringList{"n|m|2|x"});
}

TEST(ChatHistoryComparison, ModernFlagAndMissingEntries) {
    struct FlagCase {
        const char *session;
        bool modern;
    };
    // Strings are read without regard to case or surrounding blanks, and "1" counts but "yes" does
    // not. When both spellings are present, hasModernChat decides, so its false beats a true in
    // has_modern_chat.
    const FlagCase flags[] = {
        {R"({"hasModernChat":true})", true},    {R"({"has_modern_chat":1})", true},       {R"({"hasModernChat":" TRUE "})", true},
        {R"({"hasModernChat":"1"})", true},     {R"({"hasModernChat":0})", false},        {R"({"hasModernChat":"yes"})", false},
        {R"({})", false},                       {R"({"hasModernChat":false,"has_modern_chat":true})", false},
        {R"({"has_modern_chat":null})", false},
    };
    for (const FlagCase &f : flags) EXPECT_EQ(ChatHistoryRepository::isModernChatSession(Json::parse(f.session)), f.modern) << f.session;

    auto qa = [](const char *q, const char *a) { return QuestionAnswerModel{QString::fromUtf8(q), QString::fromUtf8(a)}; };
    const std::vector<QuestionAnswerModel> legacy{qa("a", "1"), qa("b", "2"), qa("c", "3")};
    const std::vector<QuestionAnswerModel> cloud{qa(" a ", "1 "), qa("c", "3")};
    // Keys ignore blanks around the texts, so " a " with "1 " covers "a" with "1". "c" matches as
    // it is, and only "b" is missing.
    EXPECT_EQ(ChatHistoryRepository::entriesMissingFrom(legacy, cloud), 1);
    // Copies are counted: one entry on the other side covers one of the two equal ones and leaves
    // one missing. A plain set would report 0.
    EXPECT_EQ(ChatHistoryRepository::entriesMissingFrom({qa("a", "1"), qa("a", "1")}, {qa("a", "1")}), 1);
    EXPECT_EQ(ChatHistoryRepository::entriesMissingFrom({qa("a", "1"), qa("a", "1")}, {qa("a", "1"), qa("a", "1")}), 0);
    // The key has to keep question and answer apart. Simply joined, both pairs would read "ab" and
    // count as the same exchange.
    EXPECT_NE(ChatHistoryRepository::historyEntryKey(qa("ab", "")), ChatHistoryRepository::historyEntryKey(qa("a", "b")));
}

}  // namespace
