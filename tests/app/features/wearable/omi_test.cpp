// The Omi wearable link against scripted callable functions, on virtual time, and the ordering of
// the wearable's transcript segments.
#include "features/wearable/omi_controller.h"
#include "features/cloud/account_cloud.h"
#include "features/speech/cloud/omi_transcript_source.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"

#include <QSignalSpy>

#include <firebase/errors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// Scripted callable functions: each name answers its queued replies in order, then its default.
struct Callables {
    // One scripted outcome: an answer, an error code, or a wait on the gate. A held reply carries
    // neither answer nor error, so it yields an empty map once the gate opens.
    struct Reply {
        QVariantMap answer;
        std::optional<QString> errorCode;
        bool held = false;  // answered only when the gate opens
        static Reply ok(QVariantMap answer) { return Reply{std::move(answer), std::nullopt, false}; }
        static Reply fails(QString code) { return Reply{{}, std::move(code), false}; }
        static Reply heldBack() { return Reply{{}, std::nullopt, true}; }
    };
    std::map<QString, std::deque<Reply>> queued;
    // Looking up a name without a script creates an empty Reply, so an unscripted function
    // succeeds with an empty map instead of failing.
    std::map<QString, Reply> defaults;
    // Names are added before any wait or throw, so held and failing calls are counted as well.
    QStringList calls;
    std::shared_ptr<AsyncEvent> gate = std::make_shared<AsyncEvent>();

    QCoro::Task<QVariantMap> call(QString name) {
        calls << name;
        // The default is taken first and a queued reply overrides it. With one linked reply queued
        // over an unlinked default, the first call reports linked and the second unlinked.
        Reply reply = defaults[name];
        if (!queued[name].empty()) {
            // The reply is copied out before the pop, which destroys the queue's front element.
            reply = queued[name].front();
            queued[name].pop_front();
        }
        if (reply.held) {
            // The local shared pointer keeps this event alive while the coroutine is suspended,
            // even if the gate member is replaced meanwhile.
            auto gateNow = gate;
            co_await *gateNow;
        }
        // Thrown inside the coroutine, the exception reaches whoever awaits the task, as a failed
        // cloud call would.
        if (reply.errorCode) throw firebase::FirebaseFunctionsException(*reply.errorCode, "failed: " + *reply.errorCode);
        co_return reply.answer;
    }

    // The controller's cloud functions over these scripts, as a signed-in account.
    std::unique_ptr<wearable::OmiCloudFunctions> functions() {
        // Each Twin forwards to the same Callables by reference, so the scripts must outlive the
        // controller that owns the Twin. The tests ensure this by declaring callables before the
        // controller.
        struct Twin final : wearable::OmiCloudFunctions {
            explicit Twin(Callables &c) : callables(c) {}
            QCoro::Task<QVariantMap> call(QString name) override { return callables.call(std::move(name)); }
            bool isSignedIn() const override { return true; }
            Callables &callables;
        };
        return std::make_unique<Twin>(*this);
    }
};

}  // namespace

TEST(OmiControllerTest, StatusTreatsMissingFunctionsAsUnlinkedWithoutError) {
    struct Case {
        const char *name;
        Callables::Reply reply;
        bool linked;
        std::optional<QString> uid;
        bool error;
    };
    // The rows fix the reading of the answer: the number 42 becomes the text "42", the text "true"
    // does not count as a link, and of the two error codes only "internal" leaves an error text.
    const std::vector<Case> cases{
        {"linked", Callables::Reply::ok({{"isLinked", true}, {"omiUid", 42}}), true, QString("42"), false},
        {"only exactly true links", Callables::Reply::ok({{"isLinked", "true"}}), false, std::nullopt, false},
        {"functions not deployed", Callables::Reply::fails("not-found"), false, std::nullopt, false},
        {"other failure", Callables::Reply::fails("internal"), false, std::nullopt, true},
    };
    for (const auto &c : cases) {
        Callables callables;
        callables.queued["omiStatus"].push_back(c.reply);
        OmiController controller(callables.functions(), nullptr);
        runTask(controller.refreshStatus());
        EXPECT_EQ(controller.linked(), c.linked) << c.name;
        EXPECT_EQ(controller.omiUid(), c.uid) << c.name;
        EXPECT_EQ(controller.errorText().has_value(), c.error) << c.name;
        EXPECT_FALSE(controller.busy());
    }
}

TEST(OmiControllerTest, LinkRequestPollsUntilLinkedOrExpired) {
    ScopedVirtualClock clock;
    Callables callables;
    // The default keeps every poll unlinked, so the first wait can end only by expiring.
    callables.defaults["omiStatus"] = Callables::Reply::ok({{"isLinked", false}});
    OmiController controller(callables.functions(), nullptr);
    runTask(controller.startWaitingForLink());  // no expiry given: 600 s
    ASSERT_TRUE(controller.waitingForLink());
    EXPECT_EQ(controller.linkExpiresAt(), clock->now().addSecs(600));
    // Polls come 5 s apart and the first is not immediate: none has been made at 4 s, and one is
    // made at 5 s.
    clock->advance(4s);
    EXPECT_EQ(callables.calls.count("omiStatus"), 0);
    clock->advance(1s);
    spinUntil([&] { return callables.calls.count("omiStatus") == 1; });
    // This brings the total to 605 s, past the 600 s limit. How many polls fall into the one large
    // step is left open.
    clock->advance(600s);
    spinUntil([&] { return controller.linkExpired(); });
    EXPECT_FALSE(controller.waitingForLink());
    // The count is taken only after the expiry was seen, so the following minute must add nothing
    // to it.
    const auto calls = callables.calls.count("omiStatus");
    clock->advance(60s);
    QCoreApplication::processEvents();
    EXPECT_EQ(callables.calls.count("omiStatus"), calls) << "no call after the request expired";

    // A new request clears the expired state; the next poll that finds the link ends the wait.
    callables.queued["omiCreateLinkNonce"].push_back(
        Callables::Reply::ok({{"expiresAt", clock->now().addSecs(545).toString(Qt::ISODateWithMs)}}));
    // This time the answer carries an expiry, so the wait lasts 545 s instead of the 600 s used
    // when none is given.
    runTask(controller.startWaitingForLink());
    EXPECT_FALSE(controller.linkExpired());
    EXPECT_EQ(controller.linkExpiresAt(), clock->now().addSecs(545));
    // The queued reply takes precedence over the unlinked default, so the poll 5 s later finds the
    // link.
    callables.queued["omiStatus"].push_back(Callables::Reply::ok({{"isLinked", true}, {"omiUid", "omi-7"}}));
    clock->advance(5s);
    spinUntil([&] { return controller.linked(); });
    EXPECT_EQ(controller.omiUid(), QString("omi-7"));
    EXPECT_FALSE(controller.waitingForLink());
    // Success also clears the expiry, not just the waiting flag.
    EXPECT_EQ(controller.linkExpiresAt(), std::nullopt);
}

TEST(OmiControllerTest, CancelDropsAnAnswerStillOnItsWay) {
    ScopedVirtualClock clock;
    Callables callables;
    callables.queued["omiCreateLinkNonce"].push_back(Callables::Reply::heldBack());
    OmiController controller(callables.functions(), nullptr);
    // A QCoro task starts running when it is called, so the request is already waiting at the gate
    // when the cancel comes.
    auto linking = controller.startWaitingForLink();
    controller.cancelWaiting();
    // The gate opens only after the cancel, so the answer arrives late and must not bring the wait
    // back. Running the task to its end makes sure that answer was handled.
    callables.gate->set();
    runTask(std::move(linking));
    EXPECT_FALSE(controller.waitingForLink());
    // At one poll every 5 s, 30 s would leave room for several calls if polling had started.
    clock->advance(30s);
    QCoreApplication::processEvents();
    EXPECT_EQ(callables.calls.count("omiStatus"), 0) << "no polling starts";

    // Unlinking failures are recorded and passed on; sign-out resets everything.
    callables.queued["omiUnlink"].push_back(Callables::Reply::fails("unavailable"));
    EXPECT_THROW(runTask(controller.unlinkAccount()), firebase::FirebaseFunctionsException);
    EXPECT_TRUE(controller.errorText().has_value());
    // The reset must clear the error text that the failed unlink has just left.
    runTask(controller.resetUserData());
    EXPECT_FALSE(controller.errorText().has_value());
    EXPECT_FALSE(controller.linked());
}

TEST(OmiTranscriptSourceTest, OrdersSegmentsAndJoinsTheirTexts) {
    using firebase::Map;
    using firebase::Value;
    // Sorted by start, this gives 7, 8, 12.5 and 12.5, with the start given as the text "7" read
    // as a number. On the tie s1 goes before s2, which fits both its earlier end, 13 against 14,
    // and its smaller id. The text "  a " is trimmed before joining.
    const std::vector<Map> segments{
        Map{{"text", Value(QString("b"))}, {"startTime", Value(12.5)}, {"endTime", Value(qint64(14))}, {"omiSegmentId", Value(QString("s2"))}},
        Map{{"text", Value(QString("  a "))}, {"startTime", Value(12.5)}, {"endTime", Value(qint64(13))}, {"omiSegmentId", Value(QString("s1"))}},
        Map{{"text", Value(QString("   "))}, {"startTime", Value(qint64(1))}},
        Map{{"text", Value(QString("first"))}, {"startTime", Value(QString("7"))}},
        Map{{"text", Value(QString("second"))}, {"startTime", Value(qint64(8))}},
    };
    const OmiTranscriptUpdate update = OmiTranscriptSource::mapDocuments(segments);
    EXPECT_EQ(update.text, "first second a b");
    // Five documents give four segments, because the one with only spaces is dropped although it
    // has the earliest start.
    ASSERT_EQ(update.segments.size(), 4u);
    EXPECT_EQ(update.segments[2].value(u"omiSegmentId").toString(), "s1");
    EXPECT_EQ(OmiTranscriptSource::mapDocuments({}).text, "");

    // This test never initializes RegionalFirestoreService, so the watch cannot open a query. The
    // problem is reported through the stream's signals and not thrown.
    OmiTranscriptSource source(std::make_shared<AppAccountDatabase>());
    auto stream = source.watchSession("session", "uid");
    // The spies connect only after watchSession has returned, so the failure has to be emitted
    // later, from the event loop, to be seen at all.
    QSignalSpy failed(stream.get(), &OmiTranscriptStream::failed);
    QSignalSpy finished(stream.get(), &OmiTranscriptStream::finished);
    spinUntil([&] { return finished.size() == 1; });
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(),
              "OmiTranscriptSource.watchSession called before RegionalFirestoreService is initialized");
}

TEST(OmiTranscriptSourceTest, ATimeThatIsNoNumberReadsAsZeroAndLeavesTheOthersInOrder) {
    using firebase::Map;
    using firebase::Value;
    struct Case {
        const char *name;
        Value badTime;
    };
    // NaN compares false with every number, so using it as a sort key would break the strict
    // ordering that sorting relies on and could misplace the valid segments too.
    const std::vector<Case> cases{
        {"NaN from the cloud", Value(std::nan(""))},
        {"NaN as text", Value(QString("nan"))},
        {"infinity", Value(std::numeric_limits<double>::infinity())},
    };
    for (const auto &c : cases) {
        // With the bad time read as 0, the starts 2, 0 and 1 sort to 0, 1, 2. The odd segment
        // comes first and keeps its text.
        const std::vector<Map> segments{
            Map{{"text", Value(QString("two"))}, {"startTime", Value(2.0)}, {"omiSegmentId", Value(QString("b"))}},
            Map{{"text", Value(QString("odd"))}, {"startTime", c.badTime}, {"omiSegmentId", Value(QString("x"))}},
            Map{{"text", Value(QString("one"))}, {"startTime", Value(1.0)}, {"omiSegmentId", Value(QString("a"))}},
        };
        EXPECT_EQ(OmiTranscriptSource::mapDocuments(segments).text, "odd one two") << c.name;
    }
}
