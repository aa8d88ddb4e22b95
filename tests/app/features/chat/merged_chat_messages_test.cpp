// The chat copy of a merge: the messages built from two chats (ids, order, strictly increasing
// times, blank halves left out) and their cloud and local forms.
#include "features/chat/ports.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using session_chat::CopiedExchange;
using session_chat::MergedChatMessage;

namespace {

// Ids read as chat, exchange and half: "mrg-1-0-q" is the question of the second chat's first
// exchange. The third exchange of the first chat is blank on both sides and gives no message.
TEST(MergedChat, MessagesOfBothChatsInOrderWithStrictlyIncreasingTimes) {
    const std::vector<CopiedExchange> first{{QStringLiteral("Why?"), QStringLiteral("Because."), 5000, false},
                                            {std::nullopt, QStringLiteral("A tip."), 5000, true},
                                            {QStringLiteral("  "), QStringLiteral(" "), 9000, false}};
    const std::vector<CopiedExchange> second{{QStringLiteral("Next?"), QString(), std::nullopt, false}};
    const std::vector<MergedChatMessage> m = session_chat::buildMergedChatMessages(first, second);
    struct Want {
        const char *id;
        bool isUser;
        bool isSystem;
        qint64 time;
    };
    // Times traced: the question keeps 5000, its answer moves to 5001, the tip also claims 5000
    // and is pushed to 5002, and the exchange without a time takes 5003. The blank exchange's 9000
    // leaves no trace.
    const Want want[] = {{"mrg-0-0-q", true, false, 5000}, {"mrg-0-0-a", false, false, 5001}, {"mrg-0-1-a", false, true, 5002},
                         {"mrg-1-0-q", true, false, 5003}};
    ASSERT_EQ(m.size(), std::size(want));
    for (std::size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].id, want[i].id);
        EXPECT_EQ(m[i].isUser, want[i].isUser) << want[i].id;
        EXPECT_EQ(m[i].isSystemMessage, want[i].isSystem) << want[i].id;
        EXPECT_EQ(m[i].timeMs, want[i].time) << want[i].id;
        EXPECT_EQ(m[i].order, qint64(i));
    }
    // The local row adds ":system" to the exchange's id; the cloud metadata carries the bare id.
    EXPECT_EQ(m[2].toLocalRow()["id"], "mrg-0-1:system");
    EXPECT_EQ(m[2].toFirestoreMap().value(u"metadata").map().value(u"messageId").toString(), "mrg-0-1");
    EXPECT_EQ(m[1].toFirestoreMap().value(u"metadata").map().value(u"requestId").toString(), "mrg-0-0");
    // The text form drops the blank exchange too, but keeps an empty "Q: " or "A: " for a missing
    // half.
    EXPECT_EQ(session_chat::mergedChatAsQaString(first, second), "Q: Why?\nA: Because.\n\nQ: \nA: A tip.\n\nQ: Next?\nA: ");
}

}  // namespace
