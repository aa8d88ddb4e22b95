/*
 * Checks how method calls and event streams cross between the app and its handlers. Handlers are
 * registered by channel name in the process-wide ChannelRegistry, and MethodChannel and
 * EventChannel reach them by that name. A call comes back as a task that runTask drives to its
 * result or exception; events go from the EventSink given to a stream handler to the signals of an
 * EventSubscription. Ordinary calls and events arrive on a later event-loop turn, so tests can
 * check that nothing has happened yet before they spin the loop; the AtOnce variants are the
 * exception.
 */
#include "runtime/channel_registry.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <cstring>

using rozi::test::runTask;
using rozi::test::spinUntil;

namespace {

class AppUtilsChannels : public ::testing::Test {
protected:
    // Handlers capture locals of the test by reference, and those are gone by now, so no handler
    // may stay registered. The no_handler case also depends on "rozi/fail" being free.
    void TearDown() override { ChannelRegistry::instance().clear(); }
};

TEST_F(AppUtilsChannels, CallReachesTheRegisteredHandlerOnALaterTurnAndReturnsItsResult) {
    QString seenMethod;
    QVariant seenArg;
    // The coroutine takes its parameters by value, so its frame holds its own copies however long
    // it is suspended.
    ChannelRegistry::instance().setMethodHandler("rozi/test",
        [&](QString method, QVariant arg) -> QCoro::Task<QVariant> {
            seenMethod = method;
            seenArg = arg;
            co_return QVariantMap{{"ok", true}, {"n", qint64(3)}};
        });
    auto call = MethodChannel("rozi/test").invokeMethod("getState", QVariantMap{{"id", "x"}});
    EXPECT_TRUE(seenMethod.isEmpty()) << "the handler must not run inside invokeMethod";
    // The event loop turns for the first time here, and with it the handler runs.
    const QVariant result = runTask(std::move(call));
    EXPECT_EQ(seenMethod, "getState");
    EXPECT_EQ(seenArg.toMap().value("id").toString(), "x");
    EXPECT_EQ(result.toMap().value("n").toLongLong(), 3);
    EXPECT_TRUE(result.toMap().value("ok").toBool());
}

// A call handed over at once reaches the handler before invokeMethodAtOnce returns, with its own
// copy of the argument, and a handler that does not wait has answered by then; failures keep
// their types.
TEST_F(AppUtilsChannels, ACallHandedOverAtOnceRunsTheHandlerBeforeReturning) {
    QByteArray seen;
    ChannelRegistry::instance().setMethodHandler("rozi/now", [&](QString method, QVariant arg) -> QCoro::Task<QVariant> {
        // Thrown inside the coroutine, so the exception is stored in the task and comes out where
        // the task is awaited.
        if (method == "refuse") throw PlatformException("send_failed", "closed");
        seen = arg.toMap().value("frame").toByteArray();
        co_return QVariant(qint64(seen.size()));
    });
    QByteArray frame("abc");
    auto call = MethodChannel("rozi/now").invokeMethodAtOnce("send", QVariantMap{{"frame", frame}});
    EXPECT_EQ(seen, "abc");
    // QByteArray shares its data on an ordinary copy, which would give equal pointers. Different
    // ones prove that the bytes were really copied.
    EXPECT_NE(seen.constData(), frame.constData()) << "the handler's bytes are its own";
    EXPECT_TRUE(call.isReady()) << "a handler that does not wait has answered";
    EXPECT_EQ(runTask(std::move(call)).toLongLong(), 3);
    EXPECT_THROW(runTask(MethodChannel("rozi/now").invokeMethodAtOnce("refuse")), PlatformException);
    EXPECT_THROW(runTask(MethodChannel("rozi/none").invokeMethodAtOnce("send")), MissingPluginException);
}

TEST_F(AppUtilsChannels, SyncHandlerAnswersToo) {
    // A plain function instead of a coroutine; the caller uses the same invokeMethod and cannot
    // tell the difference. Method "echo" with "hi" gives "echo:hi".
    ChannelRegistry::instance().setSyncMethodHandler("rozi/sync", [](const QString &m, const QVariant &a) {
        return QVariant(m + ":" + a.toString());
    });
    EXPECT_EQ(runTask(MethodChannel("rozi/sync").invokeMethod("echo", "hi")).toString(), "echo:hi");
}

// One way for a call to fail and the exception the caller must see. Code and message are compared
// only when missingPlugin is false.
struct FailureCase {
    const char *name;
    std::function<void()> thrower;  // empty: no handler registered
    bool missingPlugin;
    const char *code;
    const char *message;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// A handler that throws MissingPluginException looks to the caller just like no handler at all. An
// exception of another type, here std::runtime_error, turns into a PlatformException with code
// "error" and its text as the message.
const FailureCase kFailureCases[] = {
    {"no_handler", nullptr, true, "", ""},
    {"method_not_implemented", [] { throw MissingPluginException("not here"); }, true, "", ""},
    {"platform_failure", [] { throw PlatformException("unavailable", "Keychain locked", QVariantMap{{"retry", true}}); },
     false, "unavailable", "Keychain locked"},
    {"other_exception", [] { throw std::runtime_error("native crash"); }, false, "error", "native crash"},
};

class AppUtilsChannelFailures : public AppUtilsChannels, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AppUtilsChannelFailures, ArriveAsTypedExceptions) {
    const FailureCase &c = GetParam();
    if (c.thrower) {
        ChannelRegistry::instance().setMethodHandler("rozi/fail",
            [t = c.thrower](QString, QVariant) -> QCoro::Task<QVariant> {
                // The inner lambda captures nothing and receives the function as a parameter, so
                // it lives in the coroutine frame and not in a closure that might be gone. Calling
                // it inside the coroutine puts the exception into the task.
                return [](std::function<void()> th) -> QCoro::Task<QVariant> {
                    th();
                    co_return QVariant();
                }(t);
            });
    }
    // An exception of any other type passes both handlers, and gtest reports it as a failure.
    try {
        runTask(MethodChannel("rozi/fail").invokeMethod("m"));
        FAIL() << "expected an exception";
    } catch (const MissingPluginException &) {
        EXPECT_TRUE(c.missingPlugin);
    } catch (const PlatformException &e) {
        EXPECT_FALSE(c.missingPlugin);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
        // Only this case carries details; they must survive the crossing along with code and
        // message.
        if (e.code() == "unavailable") {
            EXPECT_TRUE(e.details().toMap().value("retry").toBool());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsChannelFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// fromRawData makes a QByteArray that points at the buffer without copying it. Overwriting both
// buffers after the call shows whether either side still refers to the other's memory.
TEST_F(AppUtilsChannels, ByteArraysAreCopiesOwnedByTheReceiver) {
    char senderBuffer[] = "abcd";
    static char handlerBuffer[] = "wxyz";
    QByteArray received;
    ChannelRegistry::instance().setMethodHandler("rozi/bytes", [&](QString, QVariant arg) -> QCoro::Task<QVariant> {
        // The bytes sit in a list inside a map, so copying only the outermost value would not be
        // enough.
        received = arg.toMap().value("list").toList().value(0).toByteArray();
        co_return QVariant(QByteArray::fromRawData(handlerBuffer, 4));
    });
    const QVariant arg = QVariantMap{{"list", QVariantList{QByteArray::fromRawData(senderBuffer, 4)}}};
    const QByteArray result = runTask(MethodChannel("rozi/bytes").invokeMethod("send", arg)).toByteArray();
    std::memcpy(senderBuffer, "----", 4);
    std::memcpy(handlerBuffer, "----", 4);
    EXPECT_EQ(received, QByteArray("abcd"));
    EXPECT_EQ(result, QByteArray("wxyz"));
}

TEST_F(AppUtilsChannels, HostCallsReachTheAppsHandlerAndNeverTheNativeOne) {
    const MethodChannel channel("rozi/both_ways");
    // The same channel name gets two handlers, one per direction: this one answers invokeMethod,
    // the one set on the channel below answers invokeAppMethod.
    ChannelRegistry::instance().setSyncMethodHandler("rozi/both_ways", [](const QString &m, const QVariant &) {
        return QVariant("host:" + m);
    });
    QString seen;
    channel.setMethodCallHandler([&](QString method, QVariant arg) -> QCoro::Task<QVariant> {
        seen = method + "(" + arg.toString() + ")";
        co_return QVariant("app:" + method);
    });
    EXPECT_TRUE(channel.hasMethodCallHandler());
    EXPECT_EQ(runTask(channel.invokeAppMethod("onEvent", "x")).toString(), "app:onEvent");
    EXPECT_EQ(seen, "onEvent(x)");
    EXPECT_EQ(runTask(channel.invokeMethod("ping")).toString(), "host:ping");

    // Removes the app's side only. Calls towards the app then fail as if no plugin existed, while
    // the host's handler goes on answering.
    channel.setMethodCallHandler(nullptr);
    EXPECT_FALSE(channel.hasMethodCallHandler());
    EXPECT_THROW(runTask(channel.invokeAppMethod("onEvent")), MissingPluginException);
    EXPECT_EQ(runTask(channel.invokeMethod("ping")).toString(), "host:ping");
}

// ---- event channels ----

struct FakeStream {
    // Null until the stream handler has been called, so tests wait on it to know that listening
    // has begun.
    std::shared_ptr<EventSink> sink;
    QVariant listenArgs;
    int cancels = 0;
};

// The handlers keep a reference to the stream, so it must outlive the subscription, whose
// destruction may still call the cancel hook. Tests declare the FakeStream first for this reason.
void registerStream(FakeStream &s, const QString &channel) {
    ChannelRegistry::instance().setStreamHandler(channel, {
        [&s](const QVariant &args, std::shared_ptr<EventSink> sink) {
            s.listenArgs = args;
            s.sink = std::move(sink);
        },
        [&s](const QVariant &) { ++s.cancels; },
    });
}

TEST_F(AppUtilsChannels, EventsErrorsAndTheEndArriveInOrderThroughSignals) {
    FakeStream stream;
    registerStream(stream, "rozi/events");
    std::unique_ptr<EventSubscription> sub(EventChannel("rozi/events").listen(QVariantMap{{"filter", "all"}}));
    QStringList seen;
    // Connecting after listen() loses nothing, because signals are delivered on a later turn.
    QObject::connect(sub.get(), &EventSubscription::eventReceived, [&](const QVariant &v) { seen << "event:" + v.toString(); });
    QObject::connect(sub.get(), &EventSubscription::error,
                     [&](const QString &code, const QString &msg, const QVariant &) { seen << "error:" + code + ":" + msg; });
    QObject::connect(sub.get(), &EventSubscription::done, [&] { seen << "done"; });
    ASSERT_TRUE(spinUntil([&] { return bool(stream.sink); }));
    EXPECT_EQ(stream.listenArgs.toMap().value("filter").toString(), "all");

    // All five calls are made before the loop turns. The first four must arrive in this order; the
    // one after the end must be dropped.
    stream.sink->success("a");
    stream.sink->error("bad", "broken frame");
    stream.sink->success("b");
    stream.sink->endOfStream();
    stream.sink->success("after end");
    EXPECT_TRUE(seen.isEmpty()) << "delivery happens on a later turn";
    ASSERT_TRUE(spinUntil([&] { return seen.contains("done"); }));
    // One more round gives a wrongly queued "after end" the chance to show up before the list is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QStringList{"event:a", "error:bad:broken frame", "event:b", "done"}));
    EXPECT_FALSE(stream.sink->isActive());
    // The stream ended by itself, so there was nothing to cancel and the hook was not run.
    EXPECT_EQ(stream.cancels, 0);
}

// An event delivered at once reaches the listener before successAtOnce returns, but never
// overtakes what the sink posted before it, and nothing reaches a cancelled listener.
TEST_F(AppUtilsChannels, AnEventDeliveredAtOnceKeepsItsPlaceInTheStream) {
    FakeStream stream;
    registerStream(stream, "rozi/events");
    std::unique_ptr<EventSubscription> sub(EventChannel("rozi/events").listen());
    QStringList seen;
    QObject::connect(sub.get(), &EventSubscription::eventReceived, [&](const QVariant &v) { seen << v.toString(); });
    ASSERT_TRUE(spinUntil([&] { return bool(stream.sink); }));

    // Nothing is queued, so the event is delivered directly, without a turn of the loop.
    stream.sink->successAtOnce("now");
    EXPECT_EQ(seen, QStringList{"now"});
    stream.sink->success("queued");
    // With "queued" still on its way, direct delivery would swap the two, so this event joins the
    // queue behind it.
    stream.sink->successAtOnce("after the queued one");
    EXPECT_EQ(seen, QStringList{"now"}) << "it went ahead of an event still on its way";
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (QStringList{"now", "queued", "after the queued one"}));
    // Once the queue has drained, direct delivery works again: the fourth entry is there without
    // spinning.
    stream.sink->successAtOnce("at once again");
    EXPECT_EQ(seen.size(), 4);

    sub->cancel();
    stream.sink->successAtOnce("after cancel");
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 4);
}

TEST_F(AppUtilsChannels, CancelStopsDeliveryAndRunsTheCancelHookOnce) {
    FakeStream stream;
    registerStream(stream, "rozi/events");
    // A plain pointer, because the caller owns the subscription and the test deletes it at a
    // chosen moment.
    auto *sub = EventChannel("rozi/events").listen();
    QSignalSpy events(sub, &EventSubscription::eventReceived);
    ASSERT_TRUE(spinUntil([&] { return bool(stream.sink); }));
    stream.sink->success(1);
    sub->cancel();  // the queued event must not arrive after the cancel
    stream.sink->success(2);
    // Flushes whatever is still posted, so a count of zero means the events were dropped and not
    // merely late.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(events.count(), 0);
    EXPECT_FALSE(stream.sink->isActive());
    // Deleting a subscription that is already cancelled must not run the hook again: the count
    // stays at 1.
    delete sub;
    EXPECT_EQ(stream.cancels, 1);

    // Destroying an active subscription cancels it too.
    FakeStream second;
    registerStream(second, "rozi/other");
    auto *sub2 = EventChannel("rozi/other").listen();
    ASSERT_TRUE(spinUntil([&] { return bool(second.sink); }));
    // No cancel() before this, so the destructor has to run the hook itself.
    delete sub2;
    EXPECT_EQ(second.cancels, 1);
    second.sink->success("ignored");  // safe after the subscription is gone
    EXPECT_FALSE(second.sink->isActive());
}

TEST_F(AppUtilsChannels, ListeningWithoutAHandlerReportsAMissingPlugin) {
    // listen() itself does not fail. The missing handler is reported on a later turn, early enough
    // for spies attached after the call to see it.
    std::unique_ptr<EventSubscription> sub(EventChannel("rozi/nothing").listen());
    QSignalSpy errors(sub.get(), &EventSubscription::error);
    QSignalSpy done(sub.get(), &EventSubscription::done);
    // The error has to come before the end: once "done" has arrived, exactly one error must
    // already be counted.
    ASSERT_TRUE(spinUntil([&] { return done.count() == 1; }));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "MissingPluginException");
    EXPECT_FALSE(sub->isActive());
}

}  // namespace
