#include "core/config/firebase_config.h"

#include <gtest/gtest.h>

namespace {

class AppUtilsFirebaseConfig : public ::testing::Test {
protected:
    void SetUp() override {
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.firebase.projectId = "proj";
        config.callableBaseUrl = "http://127.0.0.1:9/{region}/{projectId}";
        config.httpFunctionsDefault = {{"proxyPortkeyHttp", "https://portkey-us"},
                                       {"proxyVovoreHttp", "https://vovore-us"},
                                       {"proxyMailerHttp", "https://mailer-us"}};
        config.httpFunctionsEu = {{"proxyPortkeyHttp", "https://portkey-eu"}, {"proxyVovoreHttp", "https://vovore-eu"}};
        config.apiBaseDefault = "https://api-default";
        config.apiBaseEu = "https://api-eu";
        DeploymentConfig::setCurrent(config);
    }
    void TearDown() override {
        DeploymentConfig::resetToBuiltIn();
    }
};

struct CallableCase {
    const char *name;
    DataProtectionRegion region;
    const char *function;
    const char *wantName;
    const char *wantRegion;
};

void PrintTo(const CallableCase &c, std::ostream *os) { *os << c.name; }

const CallableCase kCallableCases[] = {
    {"eu_copy", DataProtectionRegion::Eu, "getWebhooks", "getWebhooksEU", "europe-west3"},
    {"us_plain", DataProtectionRegion::Us, "getWebhooks", "getWebhooks", "us-central1"},
    {"row_plain", DataProtectionRegion::Row, "getWebhooks", "getWebhooks", "us-central1"},
    {"other_case_never_suffixed", DataProtectionRegion::Eu, "getwebhooks", "getwebhooks", "us-central1"},
    {"outside_set_stays_us", DataProtectionRegion::Eu, "signOutAllDevices", "signOutAllDevices", "us-central1"},
    {"first_of_set", DataProtectionRegion::Eu, "validateShareLink", "validateShareLinkEU", "europe-west3"},
    {"last_of_set", DataProtectionRegion::Eu, "orgResendInvite", "orgResendInviteEU", "europe-west3"},
    {"erasure_call", DataProtectionRegion::Eu, "onUserDeleted", "onUserDeletedEU", "europe-west3"},
};

class AppUtilsFirebaseCallable : public AppUtilsFirebaseConfig, public ::testing::WithParamInterface<CallableCase> {};

TEST_P(AppUtilsFirebaseCallable, NameAndRegionFollowTheAccountRegion) {
    const CallableCase &c = GetParam();
    const CallableTarget target = FirebaseConfig::callableFor(c.function, c.region);
    EXPECT_EQ(target.name, c.wantName);
    EXPECT_EQ(target.region, c.wantRegion);
    EXPECT_EQ(target.baseUrl, QString("http://127.0.0.1:9/%1/proj").arg(c.wantRegion));
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsFirebaseCallable, ::testing::ValuesIn(kCallableCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsFirebaseConfig, TheApiBaseFollowsTheRegion) {
    EXPECT_EQ(FirebaseConfig::getApiBaseUrl(DataProtectionRegion::Eu), "https://api-eu");
    EXPECT_EQ(FirebaseConfig::getApiBaseUrl(DataProtectionRegion::Us), "https://api-default");
    EXPECT_EQ(FirebaseConfig::getApiBaseUrl(DataProtectionRegion::Row), "https://api-default");
}

struct UrlCase {
    const char *name;
    const char *function;
    DataProtectionRegion region;
    std::optional<QString> url;
    std::optional<QString> fallback;
};

void PrintTo(const UrlCase &c, std::ostream *os) { *os << c.name; }

const UrlCase kUrlCases[] = {
    {"portkey_us", "proxyPortkeyHttp", DataProtectionRegion::Us, QString("https://portkey-us"),
     QString("https://portkey-eu")},
    {"portkey_row", "proxyPortkeyHttp", DataProtectionRegion::Row, QString("https://portkey-us"),
     QString("https://portkey-eu")},
    {"portkey_eu", "proxyPortkeyHttp", DataProtectionRegion::Eu, QString("https://portkey-eu"), std::nullopt},
    {"vovore_us_not_stamped", "proxyVovoreHttp", DataProtectionRegion::Us, QString("https://vovore-us"), std::nullopt},
    {"mailer_eu_uses_default_table", "proxyMailerHttp", DataProtectionRegion::Eu, QString("https://mailer-us"),
     std::nullopt},
    {"unknown", "unknownHttp", DataProtectionRegion::Us, std::nullopt, std::nullopt},
};

class AppUtilsFirebaseHttpUrl : public AppUtilsFirebaseConfig, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(AppUtilsFirebaseHttpUrl, TablesAndFallback) {
    const UrlCase &c = GetParam();
    EXPECT_EQ(FirebaseConfig::getCloudRunUrl(c.function, c.region), c.url);
    EXPECT_EQ(FirebaseConfig::getFallbackCloudRunUrl(c.function, c.region), c.fallback);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsFirebaseHttpUrl, ::testing::ValuesIn(kUrlCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsFirebaseDeployment, BuiltInValuesCoverEveryHttpFunctionAndTheSdkOptions) {
    const DeploymentConfig &built = DeploymentConfig::builtIn();
    for (const char *name : {"proxyPortkeyHttp", "proxyVovoreHttp", "storeCalendarTokensHttp", "proxyMailerHttp",
                             "getRemoteConfigHttp"})
        EXPECT_TRUE(built.httpFunctionsDefault.count(name)) << name;
    for (const char *name : {"proxyPortkeyHttp", "proxyVovoreHttp", "storeCalendarTokensHttp"})
        EXPECT_TRUE(built.httpFunctionsEu.count(name)) << name;
    EXPECT_FALSE(built.httpFunctionsEu.count("proxyMailerHttp"));
    EXPECT_FALSE(built.httpFunctionsEu.count("getRemoteConfigHttp"));
    EXPECT_EQ(built.firebase.apiKey.size(), 39);
    EXPECT_FALSE(built.firebase.projectId.isEmpty());
    EXPECT_TRUE(built.sentryDsn.startsWith("https://7f3a9c0e5b1d8246a0c9e7f31b5d4a28@"));
    EXPECT_FALSE(built.remoteConfigBaseUrl.isEmpty());
    EXPECT_TRUE(FirebaseConfig::stampsResponses("proxyPortkeyHttp"));
    EXPECT_FALSE(FirebaseConfig::stampsResponses("proxyVovoreHttp"));
}

}  // namespace
