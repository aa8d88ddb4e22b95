#include "power/sleep_inhibitor.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

struct CountingBackend : SleepInhibitor::Backend {
    int acquired = 0;
    int released = 0;
    bool grant = true;
    QString lastWho;
    std::function<void()> acquire(const QString &who, const QString &) override {
        ++acquired;
        lastWho = who;
        if (!grant) return {};
        return [this] { ++released; };
    }
};

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override { SleepInhibitor::setBackend(backend); }
    void TearDown() override { SleepInhibitor::setBackend(nullptr); }
    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
};

TEST_F(SleepInhibitorTest, OneLockSharedByHoldersReleasedWhenTheLastTokenDies) {
    auto first = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording"));
    auto second = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Transcribing"));
    EXPECT_EQ(backend->acquired, 1);
    first.reset();
    EXPECT_EQ(backend->released, 0);
    auto copy = second;
    second.reset();
    EXPECT_EQ(backend->released, 0);
    copy.reset();
    EXPECT_EQ(backend->released, 1);
    // A later hold takes a fresh lock.
    auto again = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording"));
    EXPECT_EQ(backend->acquired, 2);
}

TEST_F(SleepInhibitorTest, RefusedLockStillGivesAHarmlessToken) {
    backend->grant = false;
    auto token = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording"));
    ASSERT_TRUE(token);
    token.reset();
    EXPECT_EQ(backend->released, 0);
}

// logind's manager on a private bus: it keeps every Inhibit call unanswered until the test
// answers it, with the write end of a pipe whose read end tells when every copy is closed.
class FakeLogind : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        if (message.member() != QLatin1String("Inhibit")) return false;
        calls.push_back(message);
        return true;
    }
    std::vector<QDBusMessage> calls;
};

// A private bus (its own dbus-daemon), the fake on one connection and the App on another.
class SleepInhibitorLogind : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(bus_.waitForStarted());
        ASSERT_TRUE(rozi::test::spinUntil([this] { return bus_.canReadLine() || bus_.state() == QProcess::NotRunning; }));
        const QString address = QString::fromUtf8(bus_.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty()) << bus_.readAllStandardError().toStdString();
        logindBus_.emplace(QDBusConnection::connectToBus(address, QStringLiteral("fake-logind")));
        appBus_.emplace(QDBusConnection::connectToBus(address, QStringLiteral("rozi-app")));
        ASSERT_TRUE(logindBus_->isConnected() && appBus_->isConnected());
        ASSERT_TRUE(logindBus_->registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(logindBus_->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind_));
        SleepInhibitor::setBackend(SleepInhibitor::logindBackend(*appBus_));
        ASSERT_EQ(::pipe(pipe_), 0);
    }

    void TearDown() override {
        SleepInhibitor::setBackend(nullptr);
        if (logindBus_) logindBus_->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        logindBus_.reset();
        appBus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("rozi-app"));
        for (int &fd : pipe_)
            if (fd >= 0) ::close(std::exchange(fd, -1));
        if (bus_.state() != QProcess::NotRunning) {
            bus_.kill();
            bus_.waitForFinished();
        }
    }

    // Answers the one call with the pipe's write end and lets go of the fake's own copy.
    void grant() {
        ASSERT_EQ(logind_.calls.size(), 1u);
        const QDBusMessage call = logind_.calls.front();
        EXPECT_EQ(call.arguments().value(0).toString(), "sleep:idle");
        EXPECT_EQ(call.arguments().value(1).toString(), "Rozi");
        EXPECT_EQ(call.arguments().value(3).toString(), "block");
        logindBus_->send(call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(pipe_[1]))));
        ::close(std::exchange(pipe_[1], -1));
    }

    // Every copy of the lock's descriptor is closed: logind would end the inhibitor.
    bool released() const {
        pollfd p{pipe_[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

    // Every answer that reached the App before this round trip has been handled.
    void roundTrip() {
        auto *watcher = new QDBusPendingCallWatcher(appBus_->asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("Ping"))));
        EXPECT_TRUE(rozi::test::spinUntil([watcher] { return watcher->isFinished(); }));
        QCoreApplication::processEvents();
        delete watcher;
    }

    QProcess bus_;
    std::optional<QDBusConnection> logindBus_, appBus_;
    FakeLogind logind_;
    int pipe_[2] = {-1, -1};
};

TEST_F(SleepInhibitorLogind, TheLockIsAskedWithoutWaitingAndKeptUntilTheTokenDies) {
    auto token = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording a meeting"));
    ASSERT_TRUE(token);
    // hold() came back before logind answered: the call is still waiting for the fake.
    ASSERT_TRUE(rozi::test::spinUntil([this] { return !logind_.calls.empty(); }));
    grant();
    roundTrip();
    EXPECT_FALSE(released());
    token.reset();
    EXPECT_TRUE(rozi::test::spinUntil([this] { return released(); }));
}

TEST_F(SleepInhibitorLogind, AReleaseBeforeTheAnswerLetsTheLockGoOnceItArrives) {
    auto token = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording a meeting"));
    ASSERT_TRUE(rozi::test::spinUntil([this] { return !logind_.calls.empty(); }));
    token.reset();
    grant();
    EXPECT_TRUE(rozi::test::spinUntil([this] { return released(); }));
    // A later hold asks again.
    auto again = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording a meeting"));
    ASSERT_TRUE(rozi::test::spinUntil([this] { return logind_.calls.size() == 2; }));
    // Refused, so that no call is left waiting when the bus goes.
    logindBus_->send(logind_.calls.back().createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                           QStringLiteral("refused")));
    roundTrip();
    roundTrip();
}

}  // namespace
