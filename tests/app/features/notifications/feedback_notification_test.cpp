// The alert of a shown live suggestion: one "showNotification" call on the host's notification
// channel with a content notification titled "Automatic Suggestion", the suggestion as its body
// and the suggestion menu's current choices; a host that cannot show it reports the failure.
#include "features/notifications/notification_service.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The fake handler below is registered under this name, so an alert sent on a different channel
// would leave calls_ empty and stop the test at the size check.
const QString kChannel = QStringLiteral("rozi/global_notifications");

struct Call {
    QString method;
    QVariantMap argument;
};

class SuggestionAlert : public ::testing::Test {
protected:
    // The handler captures this fixture, so TearDown must empty the registry before the fixture is
    // destroyed.
    void SetUp() override {
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            return answer(std::move(method), std::move(argument));
        });
    }
    void TearDown() override { ChannelRegistry::instance().clear(); }

    QCoro::Task<QVariant> answer(QString method, QVariant argument) {
        // Recorded before the failure is decided, so a refused alert is counted as well: the
        // second send ends with two calls.
        calls_.push_back({method, argument.toMap()});
        // The co_return below makes this a coroutine, so the exception is kept in the returned
        // task and comes out where the service awaits it.
        if (unavailable_) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("Desktop notifications are not available"));
        co_return QVariant();
    }

    std::vector<Call> calls_;
    bool unavailable_ = false;
};

TEST_F(SuggestionAlert, ShowsTheSuggestionWithTheMenuChoicesAndReportsAHostFailure) {
    NotificationService service;
    service.setSuggestionMenuSource([] { return NotificationService::SuggestionMenu{true, QStringLiteral("roziWindow"), 40, 5}; });
    rozi::test::runTask(service.sendFeedbackNotification(QStringLiteral("Ask who owns the Q3 budget sign-off.")));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].method, QStringLiteral("showNotification"));
    // This reference points into calls_. The second send appends to that vector and may move its
    // elements, so n must not be read after it.
    const QVariantMap &n = calls_[0].argument;
    EXPECT_EQ(n.value("template").toString(), QStringLiteral("content"));
    EXPECT_EQ(n.value("title").toString(), QStringLiteral("Automatic Suggestion"));
    EXPECT_EQ(n.value("body").toString(), QStringLiteral("Ask who owns the Q3 budget sign-off."));
    // Just the prefix is fixed here; the rest of the id is left open.
    EXPECT_TRUE(n.value("notificationId").toString().startsWith(QStringLiteral("suggestion-")));
    const QVariantMap menu = n.value("suggestionMenu").toMap();
    EXPECT_EQ(menu.value("notificationsEnabled").toBool(), true);
    EXPECT_EQ(menu.value("displayMode").toString(), QStringLiteral("roziWindow"));
    EXPECT_EQ(menu.value("opacity").toInt(), 40);
    EXPECT_EQ(menu.value("feedbackFrequency").toInt(), 5);

    // answer() reads the flag on each call, so the same service and handler now meet a host that
    // refuses.
    unavailable_ = true;
    EXPECT_THROW(rozi::test::runTask(service.sendFeedbackNotification(QStringLiteral("Another point"))), PlatformException);
    EXPECT_EQ(calls_.size(), 2u);
}

}  // namespace
