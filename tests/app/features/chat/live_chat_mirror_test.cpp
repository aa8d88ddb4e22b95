// The live chat mirrored from the active session's cloud messages, in virtual time: a burst of
// snapshots gives one merge 500 ms after the last, the first merge on a following device reveals
// nothing, a later answer of the other device is revealed 4 characters every 20 ms (this device's
// own are not), a longer local answer and its follow-ups are kept, an answer that failed here stays
// failed, an answer still streaming here postpones the merge, a merge that drops an item in flight
// records the wipe, and an empty cloud list leaves the live list alone.
#include "features/chat/conversation_history_controller.h"
#include "runtime/clock.h"
#include "support/live_chat_sources_twin.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;

namespace {

QCoro::Task<QString> answer(QString value) { co_return value; }

// Builds one half of a cloud exchange. With request id r1 the question gets the id r1-q and the
// answer r1-a, and the shared requestId in the metadata ties them together. The order also sets
// the timestamp, as an offset in milliseconds.
ChatMessage message(const QString &text, bool isUser, qint64 order, const QString &requestId, const QString &device = QStringLiteral("other")) {
    ChatMessage m;
    m.id = requestId + (isUser ? "-q" : "-a");
    m.text = text;
    m.isUser = isUser;
    m.order = order;
    m.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + order);
    m.deviceId = device;
    m.metadata = Map{{"requestId", Value(requestId)}};
    return m;
}

// Drives the controller through its cloud hooks only. Tests put messages in cloud_, announce them,
// and let the merge delay pass in virtual time.
class LiveChatMirror : public ::testing::Test {
protected:
    // Some tests call this again in a loop to get a fresh controller, so it has to clear what the
    // previous round left in cloud_ and wipes_. It does not reset remote_ or the clock, so those
    // tests set remote_ after calling it.
    void SetUp() override {
        cloud_.reset();
        wipes_.clear();
        LiveChatTwin env;
        env.activeSessionId = [this] { return activeSession_; };
        env.activeSessionIsRemote = [this] { return remote_; };
        env.cloudMessages = [this] { return cloud_; };
        env.recordWipe = [this](nlohmann::ordered_json data) { wipes_.push_back(std::move(data)); };
        env.deviceId = [] { return answer(QStringLiteral("this-device")); };
        chat_ = std::make_unique<ConversationHistoryController>(scriptedLiveChatSources(std::move(env)));
        // The device id is fetched before any merge, because the controller needs it to tell its
        // own answers from those of the other device.
        rozi::test::runTask(chat_->initializeDeviceId());
    }
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    ChatItemList &list() { return chat_->conversationHistory(); }
    // Returns the first item with this request id, or null if there is none, so callers check the
    // result before reading from it.
    ChatItemPtr find(const QString &requestId) {
        for (const ChatItemPtr &item : list())
            if (item->requestId == requestId) return item;
        return nullptr;
    }
    // Follows S1 with its cloud messages merged once.
    void followWith(std::vector<ChatMessage> messages) {
        // The messages must be in place before the session change is announced. The 500 ms that
        // follow are exactly the merge delay, so the first merge has run when this returns, unless
        // a streaming answer holds it back.
        cloud_ = std::move(messages);
        chat_->onActiveSessionIdChanged();
        advance(500ms);
    }

    ScopedVirtualClock clock_;
    std::optional<QString> activeSession_ = QStringLiteral("S1");
    // True means the active session is recorded on another device and followed here; false means
    // it is recorded here.
    bool remote_ = true;
    std::optional<std::vector<ChatMessage>> cloud_;
    std::vector<nlohmann::ordered_json> wipes_;
    std::unique_ptr<ConversationHistoryController> chat_;
};

TEST_F(LiveChatMirror, ABurstOfSnapshotsGivesOneMergeHalfASecondAfterTheLastAndTheFirstRevealsNothing) {
    chat_->onActiveSessionIdChanged();  // no messages yet: nothing to merge
    advance(600ms);
    ASSERT_TRUE(list().empty());
    cloud_ = std::vector<ChatMessage>{message(QStringLiteral("Who owns it?"), true, 0, QStringLiteral("r1")),
                                      message(QStringLiteral("Finance owns it."), false, 500, QStringLiteral("r1"))};
    int changes = 0;
    // Connected only now, after the pass without messages, so the counter covers the burst alone.
    QObject::connect(chat_.get(), &ConversationHistoryController::liveItemsChanged, chat_.get(), [&changes] { ++changes; });
    // Snapshots arrive at 0, 50 and 100 ms. The loop's last step already adds 50 ms after the
    // final one, so 449 ms more make 499, one short of the merge.
    for (int i = 0; i < 3; ++i) {
        chat_->onCloudMessagesChanged();
        advance(50ms);
    }
    advance(449ms);  // 499 ms after the last snapshot
    EXPECT_TRUE(list().empty());
    advance(1ms);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(changes, 1) << "one merge, one change";
    EXPECT_EQ(list()[0]->question, "Who owns it?");
    EXPECT_EQ(list()[0]->answer, "Finance owns it.");
    EXPECT_FALSE(list()[0]->revealedText) << "what was there when following began shows at once";
    EXPECT_FALSE(list()[0]->loading());
}

TEST_F(LiveChatMirror, ALaterAnswerOfTheOtherDeviceIsRevealedFourCharactersEvery20Ms) {
    // This exchange uses up the first merge, which reveals nothing. Only what arrives after it can
    // count as a later answer.
    followWith({message(QStringLiteral("Earlier?"), true, 0, QStringLiteral("r0")), message(QStringLiteral("Yes."), false, 500, QStringLiteral("r0"))});
    cloud_->push_back(message(QStringLiteral("Next?"), true, 1000, QStringLiteral("r1")));
    cloud_->push_back(message(QStringLiteral("0123456789"), false, 1500, QStringLiteral("r1")));
    // This pair carries the device id that SetUp gave the controller and comes in the same merge
    // as r1, so the device is what separates the two answers.
    cloud_->push_back(message(QStringLiteral("Mine?"), true, 2000, QStringLiteral("r2"), QStringLiteral("this-device")));
    cloud_->push_back(message(QStringLiteral("Own answer."), false, 2500, QStringLiteral("r2"), QStringLiteral("this-device")));
    chat_->onCloudMessagesChanged();
    advance(500ms);
    const ChatItemPtr revealed = find(QStringLiteral("r1"));
    ASSERT_TRUE(revealed);
    // An empty string, not a missing value, means the reveal has begun with nothing shown yet, so
    // the item counts as loading.
    EXPECT_EQ(revealed->revealedText, QString());
    EXPECT_TRUE(revealed->loading());
    for (const char *shown : {"0123", "01234567", "0123456789"}) {
        advance(20ms);
        EXPECT_EQ(revealed->revealedText, QString::fromUtf8(shown));
    }
    // All ten characters are visible after the third tick; it takes one more to end the reveal and
    // clear the loading state.
    advance(20ms);
    EXPECT_FALSE(revealed->revealedText);
    EXPECT_FALSE(revealed->loading());
    EXPECT_EQ(revealed->answer, "0123456789");
    EXPECT_FALSE(find(QStringLiteral("r2"))->revealedText) << "this device's own answer is not revealed again";

    // Later merges keep the finished reveal's item.
    chat_->onCloudMessagesChanged();
    advance(500ms);
    // This compares pointers: the merge must reuse the same object, not put an equal one in its
    // place.
    EXPECT_EQ(find(QStringLiteral("r1")), revealed);
}

TEST_F(LiveChatMirror, ALongerLocalAnswerAndItsFollowUpsAreKept) {
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "following another device" : "recording here");
        SetUp();  // a fresh controller per case
        remote_ = remote;
        auto mine = std::make_shared<QuestionAnswerModel>(QStringLiteral("Who owns it?"), QStringLiteral("Finance owns it, and Ada signs."));
        mine->isLoading = false;
        // The same request id as the cloud pair makes the merge treat them as one exchange, so one
        // row is expected instead of two.
        mine->requestId = QStringLiteral("r1");
        mine->followUps = {QStringLiteral("When is it due?")};
        list().push_back(mine);
        // The cloud answer "Finance." has 8 characters against 31 in the local one, so taking the
        // cloud copy would cut the answer short.
        followWith({message(QStringLiteral("Who owns it?"), true, 0, QStringLiteral("r1")), message(QStringLiteral("Finance."), false, 500, QStringLiteral("r1"))});
        ASSERT_EQ(list().size(), 1u);
        EXPECT_EQ(list()[0]->answer, "Finance owns it, and Ada signs.");
        EXPECT_EQ(list()[0]->followUps, QStringList{QStringLiteral("When is it due?")});
        EXPECT_TRUE(wipes_.empty());
    }
}

// A question asked here reaches the cloud when it is asked, its answer only when complete: an
// answer that failed here meets its cloud question alone, and stays failed (never shown or kept
// as an answer).
TEST_F(LiveChatMirror, AnAnswerThatFailedHereStaysFailedWhenItsQuestionComesBackFromTheCloud) {
    // The cases differ in what was left behind: an error text, part of an answer, or nothing. The
    // merge must keep both that text and the state.
    struct Case {
        const char *name;
        ChatAnswerFailureState state;
        const char *answer;
    };
    for (const Case &c : {Case{"failed", ChatAnswerFailureState::terminalError, "An unexpected error occurred. Please try again."},
                          Case{"failed part way", ChatAnswerFailureState::terminalPartial, "Finance owns"},
                          Case{"cancelled", ChatAnswerFailureState::cancelled, ""}}) {
        SCOPED_TRACE(c.name);
        SetUp();  // a fresh controller per case
        remote_ = false;
        auto mine = std::make_shared<QuestionAnswerModel>(QStringLiteral("Who owns it?"), QString::fromUtf8(c.answer));
        mine->isLoading = false;
        mine->failureState = c.state;
        mine->requestId = QStringLiteral("r1");
        list().push_back(mine);
        // Only the question is sent, with no answer beside it, so the merge has nothing that could
        // replace the failed answer.
        followWith({message(QStringLiteral("Who owns it?"), true, 0, QStringLiteral("r1"))});
        ASSERT_TRUE(find(QStringLiteral("r1")));
        EXPECT_EQ(find(QStringLiteral("r1"))->answer, QString::fromUtf8(c.answer));
        EXPECT_EQ(find(QStringLiteral("r1"))->failureState, c.state);
        // Even the partial "Finance owns" must stay out of the text form after the merge.
        EXPECT_TRUE(chat_->getConversationHistoryString().isEmpty()) << chat_->getConversationHistoryString().toStdString();
    }
}

TEST_F(LiveChatMirror, AnAnswerStillStreamingHerePostponesTheMergeEvery500Ms) {
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "following another device" : "recording here");
        SetUp();  // a fresh controller per case
        remote_ = remote;
        auto streaming = std::make_shared<QuestionAnswerModel>(QStringLiteral("Status?"), QStringLiteral("Partial"));
        streaming->isLoading = true;
        // The streaming flag is what holds the merge back. An item that is only loading does not,
        // as the last test shows.
        streaming->isStreaming = true;
        streaming->requestId = QStringLiteral("r9");
        list().push_back(streaming);
        followWith({message(QStringLiteral("Other?"), true, 0, QStringLiteral("r1"))});
        // followWith ends at 500 ms, when the first attempt is put off. The checks run at 500,
        // 1000 and 1500 ms, and the loop leaves the time at 2000 ms.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list().size(), 1u) << "no merge while the answer streams";
            advance(500ms);
        }
        // The item is shared with the list, so finishing it here is visible to the controller. The
        // next attempt, at 2500 ms, then goes through.
        streaming->isLoading = false;
        streaming->isStreaming = false;
        streaming->answer = QStringLiteral("Partial, now complete.");
        advance(500ms);
        ASSERT_EQ(list().size(), 2u) << "the finished local exchange stays beside the cloud one";
        EXPECT_TRUE(find(QStringLiteral("r9")));
        EXPECT_TRUE(find(QStringLiteral("r1")));
    }
}

TEST_F(LiveChatMirror, AMergeThatDropsAnItemInFlightRecordsTheWipeAndAnEmptyCloudChangesNothing) {
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "following another device" : "recording here");
        SetUp();  // a fresh controller per case
        remote_ = remote;
        auto waiting = std::make_shared<QuestionAnswerModel>(QStringLiteral("Waiting?"), QString());
        // Loading but not streaming: the item is in flight, yet it does not postpone the merge.
        waiting->isLoading = true;
        waiting->requestId = QStringLiteral("rX");
        list().push_back(waiting);

        // The list is present but empty, so unlike a missing one it does reach the controller as
        // data. It must not be taken as a reason to clear the screen.
        cloud_ = std::vector<ChatMessage>{};
        chat_->onActiveSessionIdChanged();
        advance(500ms);
        ASSERT_EQ(list().size(), 1u) << "an empty cloud list leaves the live list alone";

        cloud_->push_back(message(QStringLiteral("Other?"), true, 0, QStringLiteral("r1")));
        chat_->onCloudMessagesChanged();
        advance(500ms);
        // The unanswered question has no counterpart in the cloud and is dropped, unlike the
        // finished local exchange in the previous test, which stayed.
        EXPECT_FALSE(find(QStringLiteral("rX")));
        // Exactly one wipe also shows that the earlier pass with the empty cloud list recorded
        // none.
        ASSERT_EQ(wipes_.size(), 1u);
        EXPECT_EQ(wipes_[0]["trigger"], "sync_replace");
        EXPECT_EQ(wipes_[0]["droppedInFlight"], 1);
        EXPECT_EQ(wipes_[0]["newSessionId"], "S1");
    }
}

}  // namespace
