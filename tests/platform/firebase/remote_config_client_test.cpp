#include "firebase/remote_config/remote_config.h"
#include "fake_remote_config_server.h"

#include "runtime/clock.h"

#include "support/run_task.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using firebase::RemoteConfig;
using firebase::RemoteConfigException;
using firebase::RemoteConfigValueSource;

namespace {

class FirebaseRemoteConfig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::unique_ptr<RemoteConfig> client(QString baseUrl = {}, QNetworkAccessManager *network = nullptr) {
        firebase::RemoteConfigOptions options;
        options.network = network;
        options.baseUrl = baseUrl.isNull() ? server_.baseUrl() : baseUrl;
        options.projectId = "rozi-test";
        options.apiKey = "test-api-key";
        options.appId = "1:2:ios:3";
        options.cacheFile = dir_.filePath("remote_config.json");
        auto c = std::make_unique<RemoteConfig>(options);
        c->setDefaults({{"banner", QString("")}, {"limit", qint64(1200)}, {"flag", true}});
        return c;
    }

    // The error code of `call`; virtual time moves only when `advanceTime` (a request left unanswered).
    std::string errorCode(const std::function<QCoro::Task<bool>()> &call, bool advanceTime = false) {
        try {
            if (advanceTime) rozi::test::runTaskAdvancing(call(), [&] { clock_->advance(1s); });
            else rozi::test::runTask(call());
        } catch (const RemoteConfigException &e) {
            return e.code.toStdString();
        }
        return "none";
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    FakeRemoteConfigServer server_;
};

TEST_F(FirebaseRemoteConfig, DefaultsThenFetchedValuesWithTheirSource) {
    auto rc = client();
    EXPECT_EQ(rc->getValue("limit").source(), RemoteConfigValueSource::Default);
    EXPECT_EQ(rc->getInt("limit"), 1200);
    EXPECT_TRUE(rc->getBool("flag"));
    EXPECT_EQ(rc->getValue("absent").source(), RemoteConfigValueSource::Static);
    EXPECT_EQ(rc->getString("absent"), "");
    EXPECT_EQ(rc->getInt("absent"), 0);
    EXPECT_FALSE(rc->getBool("absent"));

    server_.setValues({{"banner", "Maintenance tonight"}, {"limit", "800"}, {"flag", "false"}, {"extra", "x"}});
    EXPECT_TRUE(rozi::test::runTask(rc->fetchAndActivate()));
    EXPECT_EQ(rc->getString("banner"), "Maintenance tonight");
    EXPECT_EQ(rc->getValue("banner").source(), RemoteConfigValueSource::Remote);
    EXPECT_EQ(rc->getInt("limit"), 800);
    EXPECT_FALSE(rc->getBool("flag"));
    EXPECT_EQ(rc->getAll().size(), 4);

    ASSERT_EQ(server_.fetchCount(), 1);
    const auto &request = server_.requests().front();
    EXPECT_EQ(request.path, "/v1/projects/rozi-test/namespaces/firebase:fetch");
    EXPECT_EQ(request.header("X-Goog-Api-Key"), "test-api-key");
    const auto body = nlohmann::json::parse(request.body.toStdString());
    EXPECT_EQ(body["appId"], "1:2:ios:3");
    EXPECT_FALSE(body["appInstanceId"].get<std::string>().empty());
    EXPECT_FALSE(request.path.contains("test-api-key")) << "the key travels in a header, not the address";
}

TEST_F(FirebaseRemoteConfig, FetchedValuesStayInactiveUntilActivated) {
    auto rc = client();
    server_.setValues({{"banner", "hello"}});
    rozi::test::runTask(rc->fetch());
    EXPECT_EQ(rc->getValue("banner").source(), RemoteConfigValueSource::Default);
    EXPECT_TRUE(rc->activate());
    EXPECT_EQ(rc->getString("banner"), "hello");
    EXPECT_FALSE(rc->activate()) << "activating the same values again changes nothing";
}

TEST_F(FirebaseRemoteConfig, MinimumIntervalAnswersFromTheCache) {
    auto rc = client();
    rc->setConfigSettings({60s, 300s});
    server_.setValues({{"banner", "one"}});
    rozi::test::runTask(rc->fetchAndActivate());
    server_.setValues({{"banner", "two"}});
    EXPECT_FALSE(rozi::test::runTask(rc->fetchAndActivate()));
    EXPECT_EQ(server_.fetchCount(), 1);
    EXPECT_EQ(rc->getString("banner"), "one");
    clock_->advance(301s);
    EXPECT_TRUE(rozi::test::runTask(rc->fetchAndActivate()));
    EXPECT_EQ(server_.fetchCount(), 2);
    EXPECT_EQ(rc->getString("banner"), "two");
    // A zero interval always goes to the network.
    rc->setConfigSettings({60s, 0s});
    rozi::test::runTask(rc->fetch());
    EXPECT_EQ(server_.fetchCount(), 3);
}

struct FaultCase {
    const char *name;
    std::function<void(FakeRemoteConfigServer &)> inject;
    const char *code;
    bool needsTime = false;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

const FaultCase kFaultCases[] = {
    {"server_error", [](FakeRemoteConfigServer &s) { s.setStatus(500); }, "server"},
    {"throttled", [](FakeRemoteConfigServer &s) { s.setStatus(429); }, "throttled"},
    {"not_json", [](FakeRemoteConfigServer &s) { s.setMalformedBody(QByteArray("<html>oops")); }, "malformed"},
    {"json_array", [](FakeRemoteConfigServer &s) { s.setMalformedBody(QByteArray("[1,2]")); }, "malformed"},
    {"entries_not_object",
     [](FakeRemoteConfigServer &s) { s.setMalformedBody(QByteArray(R"({"state":"UPDATE","entries":[1]})")); },
     "malformed"},
    {"unreachable", [](FakeRemoteConfigServer &s) { s.shutDown(); }, "network"},
    {"no_answer", [](FakeRemoteConfigServer &s) { s.setHang(true); }, "timeout", true},
};

class FirebaseRemoteConfigFault : public FirebaseRemoteConfig, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FirebaseRemoteConfigFault, FailedFetchKeepsTheActiveValues) {
    auto rc = client();
    rc->setConfigSettings({5s, 0s});
    server_.setValues({{"banner", "kept"}});
    rozi::test::runTask(rc->fetchAndActivate());
    GetParam().inject(server_);
    const qint64 before = clock_->monotonicMs();
    EXPECT_EQ(errorCode([&] { return rc->fetchAndActivate(); }, GetParam().needsTime), GetParam().code);
    EXPECT_LE(clock_->monotonicMs() - before, 6000) << "a fetch never waits beyond its time-out";
    EXPECT_EQ(rc->getString("banner"), "kept");
    EXPECT_EQ(rc->getValue("banner").source(), RemoteConfigValueSource::Remote);
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseRemoteConfigFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FirebaseRemoteConfig, ScalarEntriesBecomeTextAndNestedOnesAreDropped) {
    auto rc = client();
    server_.setValues({{"count", 7}, {"ratio", 0.5}, {"on", true}, {"nested", {{"a", 1}}}});
    rozi::test::runTask(rc->fetchAndActivate());
    EXPECT_EQ(rc->getInt("count"), 7);
    EXPECT_DOUBLE_EQ(rc->getDouble("ratio"), 0.5);
    EXPECT_TRUE(rc->getBool("on"));
    EXPECT_EQ(rc->getValue("nested").source(), RemoteConfigValueSource::Static);
}

TEST_F(FirebaseRemoteConfig, EmptyProjectActivatesAnEmptyConfiguration) {
    auto rc = client();
    server_.setValues({{"banner", "x"}});
    rozi::test::runTask(rc->fetchAndActivate());
    server_.setValues({});
    rc->setConfigSettings({60s, 0s});
    rozi::test::runTask(rc->fetchAndActivate());
    EXPECT_EQ(rc->getValue("banner").source(), RemoteConfigValueSource::Default);
}

TEST_F(FirebaseRemoteConfig, ActivatedAndFetchedValuesSurviveARestart) {
    {
        auto rc = client();
        server_.setValues({{"banner", "active"}});
        rozi::test::runTask(rc->fetchAndActivate());
        server_.setValues({{"banner", "pending"}});
        rc->setConfigSettings({60s, 0s});
        rozi::test::runTask(rc->fetch());
    }
    server_.shutDown();
    auto restarted = client();
    EXPECT_EQ(restarted->getString("banner"), "active");
    EXPECT_EQ(restarted->getValue("banner").source(), RemoteConfigValueSource::Remote);
    EXPECT_TRUE(restarted->activate());
    EXPECT_EQ(restarted->getString("banner"), "pending");
}

TEST_F(FirebaseRemoteConfig, UnreadableCacheIsKeptAsideAndTheClientStartsOnDefaults) {
    {
        QFile file(dir_.filePath("remote_config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"active\": {\"entries\": {\"banner\": \"half");
    }
    auto rc = client();
    EXPECT_EQ(rc->getValue("banner").source(), RemoteConfigValueSource::Default);
    EXPECT_TRUE(QFile::exists(dir_.filePath("remote_config.json.corrupt")));
    server_.setValues({{"banner", "fresh"}});
    rozi::test::runTask(rc->fetchAndActivate());
    EXPECT_EQ(client()->getString("banner"), "fresh");
    // A second damaged file goes beside the first instead of replacing it.
    rc.reset();
    {
        QFile file(dir_.filePath("remote_config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("second damage");
    }
    client();
    QFile first(dir_.filePath("remote_config.json.corrupt"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_TRUE(first.readAll().startsWith("{\"active\""));
    QFile second(dir_.filePath("remote_config.json.2.corrupt"));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(second.readAll(), QByteArray("second damage"));
}

TEST_F(FirebaseRemoteConfig, AddressThatIsNeitherHttpsNorLoopbackIsNeverContacted) {
    auto rc = client("http://example.com");
    EXPECT_FALSE(rc->isConfigured());
    EXPECT_EQ(errorCode([&] { return rc->fetchAndActivate(); }), "unavailable");
    EXPECT_EQ(rc->getInt("limit"), 1200);
}

TEST_F(FirebaseRemoteConfig, RealtimeNoticeOfANewTemplateFetchesAndReportsTheChangedKeys) {
    auto rc = client();
    server_.setValues({{"banner", "one"}, {"same", "s"}});
    rozi::test::runTask(rc->fetchAndActivate());
    server_.setValues({{"banner", "two"}, {"same", "s"}, {"added", "a"}});
    QSignalSpy updates(rc.get(), &RemoteConfig::configUpdated);
    rc->startRealtimeUpdates();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return updates.count() > 0; }));
    const auto keys = updates.first().first().value<QSet<QString>>();
    EXPECT_EQ(keys, (QSet<QString>{"banner", "added"}));
    EXPECT_EQ(rc->getString("banner"), "one") << "a notice does not activate by itself";
    EXPECT_TRUE(rc->activate());
    EXPECT_EQ(rc->getString("banner"), "two");
    const auto streams = std::count_if(server_.requests().begin(), server_.requests().end(),
                                       [](const auto &r) { return r.isStream(); });
    EXPECT_EQ(streams, 1);
    rc->stopRealtimeUpdates();
}

// A shared network manager that goes while the real-time stream is open ends the updates: the
// stream's wait ends, the end is reported, and the client no longer says it listens.
TEST_F(FirebaseRemoteConfig, TheUpdatesEndWhenTheirSharedNetworkGoes) {
    server_.setHang(true);
    auto network = std::make_unique<QNetworkAccessManager>();
    auto rc = client({}, network.get());
    QSignalSpy errors(rc.get(), &RemoteConfig::realtimeError);
    rc->startRealtimeUpdates();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !server_.requests().empty(); }));
    ASSERT_TRUE(rc->isListening());
    network.reset();
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().front().toString().contains("network connection was closed"));
    EXPECT_FALSE(rc->isListening());
    clock_->advance(10min);
    EXPECT_EQ(errors.size(), 1) << "nothing retries on a network that is gone";
}

// A fetch still waiting for its answer when the client or its shared network goes ends with its
// typed error, at once when the reply goes with it, otherwise by the fetch's own time-out; it never
// stays suspended.
struct GoneCase {
    const char *name;
    bool sharedNetwork;
    bool clientGoes;   // else the shared network goes
    bool needsTimeout; // the reply outlives the client: only the time-out ends it
    const char *code;
};

void PrintTo(const GoneCase &c, std::ostream *os) { *os << c.name; }

const GoneCase kGoneCases[] = {
    {"client_with_its_own_network", false, true, false, "unavailable"},
    {"shared_network", true, false, false, "network"},
    {"client_on_a_shared_network", true, true, true, "unavailable"},
};

QCoro::Task<void> recordOutcome(QCoro::Task<void> fetch, std::shared_ptr<std::optional<std::string>> code) {
    try {
        co_await std::move(fetch);
        *code = "none";
    } catch (const RemoteConfigException &e) {
        *code = e.code.toStdString();
    }
}

class FirebaseRemoteConfigGone : public FirebaseRemoteConfig, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(FirebaseRemoteConfigGone, AFetchInFlightEndsWithItsError) {
    const GoneCase &c = GetParam();
    server_.setHang(true);
    auto network = std::make_unique<QNetworkAccessManager>();
    auto rc = client({}, c.sharedNetwork ? network.get() : nullptr);
    rc->setConfigSettings({5s, 0s});
    auto code = std::make_shared<std::optional<std::string>>();
    auto outcome = recordOutcome(rc->fetch(), code);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return server_.fetchCount() > 0; }));
    if (c.clientGoes) rc.reset();
    else network.reset();
    QCoreApplication::processEvents();
    if (c.needsTimeout) {
        EXPECT_FALSE(code->has_value()) << "the reply is still open";
        clock_->advance(5s);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return code->has_value(); }));
    }
    ASSERT_TRUE(code->has_value()) << "the fetch is still suspended";
    EXPECT_EQ(**code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseRemoteConfigGone, ::testing::ValuesIn(kGoneCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FirebaseRemoteConfig, DestroyingTheClientWithItsStreamOpenIsSafe) {
    server_.setHang(true);  // the stream request stays open
    auto rc = client();
    rc->startRealtimeUpdates();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !server_.requests().empty(); }));
    rc.reset();
    QCoreApplication::processEvents();
    clock_->advance(10min);
    SUCCEED();
}

}  // namespace
