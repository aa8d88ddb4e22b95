#include "fake_cloud.h"
#include "fake_remote_config_server.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "core/config/remote_config_service.h"
#include "core/config/settings.h"

#include "support/run_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

using Values = std::map<QString, nlohmann::ordered_json>;

const Values kHealthy = {
    {"llmAPI_v2", "vertex"},
    {"largeModelUrlDesktop", "https://models.example/large.bin"},
    {"mailerLiteGroupId", "grp-1"},
    {"largeModelUrlDesktopFallback", "https://mirror.example/large.bin"},
    {"vertexModel", "gemini-x"},
    {"vertexLocation", "us-central1"},
    {"vertexLocationEU", "europe-west1"},
    {"enablePromptCacheKey", "true"},
    {"warning_banner_text", "Scheduled maintenance"},
    {"youtube_import_warning", "Imports are slow today"},
    {"sentryDSN", "https://key@errors.example/1"},
    {"portkeyIntentConfigs_v12", R"({"recap":"cfg-recap","chat":"cfg-chat"})"},
};

class AppUtilsRemoteConfig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        logger().setPrinter([this](const QString &line) { lines_ << line; });
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("preferences.json"));
    }
    void TearDown() override { logger().setPrinter(nullptr); }

    std::unique_ptr<RemoteConfigService> service() {
        const QString base = server_.baseUrl();
        const QString cache = dir_.filePath("remote_config.json");
        return std::make_unique<RemoteConfigService>([base, cache] {
            firebase::RemoteConfigOptions o;
            o.baseUrl = base;
            o.projectId = "rozi-test";
            o.apiKey = "key";
            o.cacheFile = cache;
            return std::make_unique<firebase::RemoteConfig>(o);
        });
    }

    // Leaves an activated configuration with `values` in the cache file, as an earlier launch would.
    void earlierLaunchActivated(const Values &values) {
        server_.setValues(values);
        auto earlier = service();
        ASSERT_TRUE(rozi::test::runTask(earlier->fetchAndActivate()));
        server_.clear();
    }

    bool logged(const QString &level, const QString &text) const {
        for (const QString &line : lines_)
            if (line.contains("[" + level + "] " + text)) return true;
        return false;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    FakeRemoteConfigServer server_;
    std::unique_ptr<PreferencesStore> prefs_;
    Settings settings_;
    QStringList lines_;
};

TEST_F(AppUtilsRemoteConfig, FirstLaunchFetchesAndAppliesEveryValueBeforeSettingsInit) {
    server_.setValues(kHealthy);
    auto svc = service();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    EXPECT_EQ(server_.fetchCount(), 1);
    EXPECT_TRUE(logged("INFO", "Remote config fetched and activated successfully."));
    EXPECT_EQ(settings_.sentryDsn(), "https://key@errors.example/1");
    EXPECT_EQ(settings_.warningBannerText(), "Scheduled maintenance");
    EXPECT_EQ(settings_.onlineVideoImportWarning(), "Imports are slow today");
    EXPECT_EQ(settings_.vertexModel(), "gemini-x");
    EXPECT_EQ(settings_.vertexLocation(), "us-central1");
    EXPECT_EQ(settings_.vertexLocationEU(), "europe-west1");
    EXPECT_TRUE(settings_.enablePromptCacheKey());
    EXPECT_EQ(settings_.largeModelUrlDesktop(), "https://models.example/large.bin");
    EXPECT_EQ(settings_.largeModelUrlDesktopFallback(), "https://mirror.example/large.bin");
    EXPECT_EQ(settings_.portkeyIntentConfigs(),
              (QMap<QString, QString>{{"recap", "cfg-recap"}, {"chat", "cfg-chat"}}));
    // The remote route is pending until init stores it as the default.
    EXPECT_EQ(settings_.remoteLlmApiDefault(), "vertex");
    settings_.init(prefs_.get());
    EXPECT_EQ(prefs_->getString("remote_llm_api_default"), QString("vertex"));
}

TEST_F(AppUtilsRemoteConfig, OfflineFirstLaunchRunsOnTheDefaults) {
    server_.shutDown();
    auto svc = service();
    const QString fallback = settings_.largeModelUrlDesktopFallback();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    EXPECT_TRUE(logged("ERROR", "Failed to fetch and activate remote config."));
    EXPECT_FALSE(logged("WARNING", "Remote Config cache appears corrupted - forcing fresh fetch"));
    EXPECT_EQ(settings_.remoteLlmApiDefault(), "portkey");
    EXPECT_EQ(settings_.vertexModel(), "gemini-2.5-flash-lite");
    EXPECT_EQ(settings_.vertexLocation(), "us-east5");
    EXPECT_EQ(settings_.vertexLocationEU(), "europe-west4");
    EXPECT_EQ(settings_.largeModelUrlDesktopFallback(), fallback);
    EXPECT_TRUE(settings_.portkeyIntentConfigs().isEmpty());
    EXPECT_EQ(svc->feedbackMaxTokens(), 1200);
    EXPECT_EQ(svc->feedbackMaxTranscriptChars(), 50000);
    EXPECT_EQ(svc->feedbackEvaluationMaxTokens(), 300);
}

TEST_F(AppUtilsRemoteConfig, UnansweredFetchDelaysStartUpByTenSecondsAtMost) {
    server_.setHang(true);
    auto svc = service();
    const qint64 started = clock_->monotonicMs();
    rozi::test::runTaskAdvancing(initializeRemoteConfig(*svc, settings_, nullptr), [&] { clock_->advance(250ms); });
    const qint64 waited = clock_->monotonicMs() - started;
    EXPECT_GE(waited, 10'000);
    EXPECT_LE(waited, 10'500);
    EXPECT_TRUE(logged("WARNING", "Failed to fetch/activate remote config: Timed out."));
    EXPECT_FALSE(logged("INFO", "Forcing fresh Remote Config fetch to resolve cache corruption..."));
}

TEST_F(AppUtilsRemoteConfig, UsableCacheStartsWithoutWaitingAndRefreshesOnceInTheBackground) {
    earlierLaunchActivated(kHealthy);
    clock_->advance(301s);  // the minimum interval has passed since that fetch
    server_.setHang(true);  // the network would never answer
    auto svc = service();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    EXPECT_EQ(settings_.vertexModel(), "gemini-x");
    EXPECT_EQ(settings_.remoteLlmApiDefault(), "vertex");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return server_.fetchCount() == 1; }));
    EXPECT_FALSE(logged("INFO", "Remote config fetched and activated successfully."));
}

TEST_F(AppUtilsRemoteConfig, BlankCriticalValueForcesAFreshFetchAndLogsWhenItStaysBlank) {
    Values blank = kHealthy;
    blank["largeModelUrlDesktop"] = "   ";
    earlierLaunchActivated(blank);
    auto svc = service();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    EXPECT_TRUE(logged("WARNING",
                       "Critical Remote Config key \"largeModelUrlDesktop\" is empty - indicating possible cache corruption"));
    EXPECT_TRUE(logged("WARNING", "Remote Config cache appears corrupted - forcing fresh fetch"));
    // The first fetch is answered from the cache (within 300 s); the forced one goes to the network.
    EXPECT_EQ(server_.fetchCount(), 1);
    EXPECT_EQ(svc->client()->configSettings().minimumFetchInterval, 0ms);
    EXPECT_TRUE(logged("ERROR",
                       "Remote Config still has empty critical values after forced refresh - possible network/server issue"));
}

TEST_F(AppUtilsRemoteConfig, ForcedFetchResolvesABlankCriticalValue) {
    Values blank = kHealthy;
    blank["mailerLiteGroupId"] = "";
    earlierLaunchActivated(blank);
    server_.setValues(kHealthy);
    auto svc = service();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    EXPECT_TRUE(logged("INFO", "Remote Config cache corruption resolved by forced fresh fetch"));
    EXPECT_EQ(svc->getString("mailerLiteGroupId"), "grp-1");
}

TEST_F(AppUtilsRemoteConfig, MalformedOrEmptyValuesKeepWhatSettingsHad) {
    settings_.updatePortkeyIntentConfigs({{"recap", "old"}});
    settings_.updateVertexModel("kept-model");
    settings_.setSentryDsn("https://built-in@errors.example/1");
    server_.setValues({{"llmAPI_v2", "openai"},
                       {"largeModelUrlDesktop", "u"},
                       {"mailerLiteGroupId", "g"},
                       {"vertexModel", ""},
                       {"portkeyIntentConfigs_v12", R"({"recap": 7})"},
                       {"enablePromptCacheKey", "maybe"}});
    auto svc = service();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    EXPECT_EQ(settings_.portkeyIntentConfigs(), (QMap<QString, QString>{{"recap", "old"}}));
    EXPECT_TRUE(logged("WARNING", "Ignoring malformed Portkey intent configs (reason=invalid_map, type="));
    EXPECT_EQ(settings_.vertexModel(), "kept-model");
    EXPECT_TRUE(logged("WARNING", "Ignoring empty vertexModel from remote config, keeping current: kept-model"));
    EXPECT_EQ(settings_.remoteLlmApiDefault(), "portkey");
    EXPECT_FALSE(settings_.enablePromptCacheKey());
    EXPECT_TRUE(logged("WARNING", "[RemoteConfig] Value of enablePromptCacheKey is not a boolean; reading it as false"));
    EXPECT_EQ(settings_.sentryDsn(), "") << "an absent DSN is applied as it is";
}

TEST_F(AppUtilsRemoteConfig, RealTimeUpdateIsActivatedAppliedAndAnnounced) {
    server_.setValues(kHealthy);
    auto svc = service();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    QSignalSpy activated(svc.get(), &RemoteConfigService::configActivated);
    // The stream's first answer names the version already held; the next connection brings news.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return clock_->pendingTimers() > 0; }));
    Values next = kHealthy;
    next["llmAPI_v2"] = "portkey";
    next["warning_banner_text"] = "Back to normal";
    server_.setValues(next);
    clock_->advance(6s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return activated.count() == 1; }));
    EXPECT_TRUE(logged("INFO", "Remote config updated and activated"));
    EXPECT_EQ(settings_.warningBannerText(), "Back to normal");
    EXPECT_EQ(settings_.remoteLlmApiDefault(), "portkey");
    svc->client()->stopRealtimeUpdates();
}

TEST_F(AppUtilsRemoteConfig, StructuredLogAllowListFollowsTheUserAndEachActivation) {
    Values listed = kHealthy;
    listed["sentry_log_whitelist"] = " a , ,u1 ";
    server_.setValues(listed);
    auto svc = service();
    CustomLogger::AuthStateListener authListener;
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, [&](CustomLogger::AuthStateListener l) {
        authListener = std::move(l);
    }));
    ASSERT_TRUE(authListener);
    authListener(QString("u1"));
    EXPECT_TRUE(logger().structuredLogsEnabled());
    authListener(std::nullopt);
    EXPECT_FALSE(logger().structuredLogsEnabled());
    authListener(QString("u1"));
    // An activation that drops the user re-evaluates without an auth event.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return clock_->pendingTimers() > 0; }));
    listed["sentry_log_whitelist"] = "a";
    server_.setValues(listed);
    clock_->advance(6s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !logger().structuredLogsEnabled(); }));
    svc->client()->stopRealtimeUpdates();
}

TEST_F(AppUtilsRemoteConfig, MalformedSuggestionLimitsFallBackToTheirDefaultsWithAWarning) {
    server_.setValues({{"feedbackMaxTokens", "lots"}, {"feedbackMaxTranscriptChars", "0"},
                       {"feedbackEvaluationMaxTokens", "-5"}, {"feedbackIntervalSeconds", "90"}});
    auto svc = service();
    rozi::test::runTask(initializeRemoteConfig(*svc, settings_, nullptr));
    EXPECT_EQ(svc->feedbackMaxTokens(), 1200);
    EXPECT_TRUE(logged("WARNING", "[RemoteConfig] Value of feedbackMaxTokens is not an integer; reading it as 0"));
    EXPECT_EQ(svc->feedbackMaxTranscriptChars(), 50000);
    EXPECT_EQ(svc->feedbackEvaluationMaxTokens(), 300);
    EXPECT_EQ(svc->getInt("feedbackIntervalSeconds"), 90);
}

class FakeAuth : public QObject {
    Q_OBJECT
public:
    struct User {
        QString uid;
    };
    std::optional<User> currentUser() const { return user; }
    void signIn(const QString &uid) {
        user = User{uid};
        emit authStateChanged();
    }
    void signOut() {
        user.reset();
        emit authStateChanged();
    }
    std::optional<User> user;
signals:
    void authStateChanged();
};

TEST(AppUtilsRemoteConfigAuthStates, ListenerHearsTheCurrentUserThenEveryChange) {
    FakeAuth auth;
    auth.user = FakeAuth::User{"u0"};
    QList<std::optional<QString>> heard;
    authStatesOf(&auth)([&](const std::optional<QString> &uid) { heard.append(uid); });
    auth.signOut();
    auth.signIn("u1");
    EXPECT_EQ(heard, (QList<std::optional<QString>>{QString("u0"), std::nullopt, QString("u1")}));
}

TEST_F(AppUtilsRemoteConfig, ServiceWithoutAUsableClientAnswersEmpty) {
    RemoteConfigService svc([] {
        firebase::RemoteConfigOptions o;
        o.baseUrl = "http://example.com";  // neither https nor loopback
        o.projectId = "p";
        return std::make_unique<firebase::RemoteConfig>(o);
    });
    EXPECT_FALSE(svc.isBacked());
    EXPECT_EQ(svc.getString("warning_banner_text"), "");
    EXPECT_EQ(svc.getInt("feedbackMaxTokens"), 0);
    EXPECT_FALSE(rozi::test::runTask(svc.fetchAndActivate()));
    EXPECT_FALSE(svc.hasActivatedValues());
}

struct IntentCase {
    const char *name;
    const char *value;
    bool applied;
};

void PrintTo(const IntentCase &c, std::ostream *os) { *os << c.name; }

const IntentCase kIntentCases[] = {
    {"empty", "", false},
    {"empty_object", "{}", false},
    {"valid", R"({"recap":"c1"})", true},
    {"number_value", R"({"recap":1})", false},
    {"empty_value", R"({"recap":""})", false},
    {"empty_key", R"({"":"c"})", false},
    {"array", R"(["c"])", false},
    {"not_json", "{recap", false},
};

class AppUtilsRemoteConfigIntents : public ::testing::TestWithParam<IntentCase> {};

TEST_P(AppUtilsRemoteConfigIntents, OnlyAMapOfNonEmptyTextsIsApplied) {
    int calls = 0;
    const bool applied = applyPortkeyIntentConfigsRemoteValue(GetParam().value, [&](const auto &) { ++calls; });
    EXPECT_EQ(applied, GetParam().applied);
    EXPECT_EQ(calls, GetParam().applied ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsRemoteConfigIntents, ::testing::ValuesIn(kIntentCases),
                         [](const auto &info) { return std::string(info.param.name); });

// With the development cloud that `./rozi run` names in the environment, the default client
// fetches from that cloud (its project, its values) and never from the deployed service.
TEST(AppUtilsRemoteConfigDevelopmentCloud, FetchesFromTheCloudNamedInTheEnvironment) {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev-7"));
    cloud.recordRequests();
    ASSERT_NE(cloud.start(), 0);
    cloud.setRemoteConfigValues({{"llmAPI_v2", "vertex"}});
    qputenv("ROZI_CLOUD_DEV_ORIGIN", cloud.origin().toString().toUtf8());
    qputenv("ROZI_CLOUD_DEV_PROJECT", "rozi-dev-7");
    {
        RemoteConfigService service;
        EXPECT_TRUE(rozi::test::runTask(service.fetchAndActivate()));
        EXPECT_EQ(service.getString("llmAPI_v2"), QStringLiteral("vertex"));
        service.listenForUpdates();  // the stream is held open by the development cloud
        ASSERT_TRUE(rozi::test::spinUntil([&] { return cloud.requestsTo(":streamFetchInvalidations").size() == 1; }));
    }
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    qunsetenv("ROZI_CLOUD_DEV_PROJECT");
    const auto fetches = cloud.requestsTo("/namespaces/firebase:fetch");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches.front().path, QStringLiteral("/v1/projects/rozi-dev-7/namespaces/firebase:fetch"));
    EXPECT_EQ(cloud.requestsTo(":streamFetchInvalidations").size(), 1u);  // not answered, so not retried
}

}  // namespace

#include "remote_config_service_test.moc"
