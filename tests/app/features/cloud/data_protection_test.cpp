// Data regions: reading region and source texts, the data protection record's stored form, the
// per-account region cache, and the country detection against two loopback geolocation services.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fake_cloud.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/cloud/data_protection.h"
#include "features/cloud/data_region_cache.h"
#include "features/cloud/gdpr_country_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "core/config/deployment_config.h"

using namespace firebase;
using namespace std::chrono_literals;

namespace {

struct CountryCase {
    const char *code;
    DataProtectionRegion want;
};
const CountryCase kCountryCases[] = {
    {"de", DataProtectionRegion::Eu}, {"GB", DataProtectionRegion::Eu}, {"CH", DataProtectionRegion::Eu},
    {"NO", DataProtectionRegion::Eu}, {"us", DataProtectionRegion::Us}, {"CA", DataProtectionRegion::Row},
    {"", DataProtectionRegion::Eu},   {"XX", DataProtectionRegion::Row},
};

TEST(DataProtectionTexts, CountriesMapToTheirRegion) {
    for (const auto &c : kCountryCases)
        EXPECT_EQ(dataProtectionRegionFromCountryCode(QString::fromLatin1(c.code)), c.want) << c.code;
}

TEST(DataProtectionTexts, RegionAndSourceTextsIgnoreCaseAndDefault) {
    EXPECT_EQ(dataProtectionRegionFromString(QStringLiteral("EU")), DataProtectionRegion::Eu);
    EXPECT_EQ(dataProtectionRegionFromString(QStringLiteral("Row")), DataProtectionRegion::Row);
    EXPECT_EQ(dataProtectionRegionFromString(QStringLiteral("asia")), DataProtectionRegion::Eu);
    EXPECT_EQ(dataProtectionRegionFromString(std::nullopt), DataProtectionRegion::Eu);
    EXPECT_EQ(dataProtectionSourceFromString(QStringLiteral("AUTODETECTED")), DataProtectionSource::AutoDetected);
    EXPECT_EQ(dataProtectionSourceFromString(QStringLiteral("somethingElse")), DataProtectionSource::DefaultFallback);
    EXPECT_EQ(dataProtectionSourceFromString(std::nullopt), DataProtectionSource::DefaultFallback);
}

struct RecordCase {
    const char *name;
    Map stored;
    qint64 wantCount;
    bool typeError;
};

TEST(DataProtectionRecord, ReadsWhatIsStoredAndRefusesWrongTypes) {
    const RecordCase cases[] = {
        {"no_count", Map{{"region", Value("us")}}, 0, false},
        {"fractional_count", Map{{"region", Value("us")}, {"modificationCount", Value(3.7)}}, 3, false},
        {"textual_count", Map{{"region", Value("us")}, {"modificationCount", Value("3")}}, 0, true},
        {"region_not_text", Map{{"region", Value(1)}}, 0, true},
        {"source_not_text", Map{{"source", Value(true)}}, 0, true},
    };
    for (const auto &c : cases) {
        if (c.typeError) {
            EXPECT_THROW(UserDataProtection::fromFirestore(c.stored), DataProtectionTypeError) << c.name;
        } else {
            EXPECT_EQ(UserDataProtection::fromFirestore(c.stored).modificationCount, c.wantCount) << c.name;
        }
    }
}

TEST(DataProtectionRecord, RoundTripsAndWritesNoCountryWhenNoneWasFound) {
    ScopedVirtualClock clock;
    UserDataProtection p = DataProtectionDetectionResult{DataProtectionRegion::Row, DataProtectionSource::AutoDetected,
                                                         std::nullopt}
                               .toProtection();
    const Map stored = p.toFirestore();
    EXPECT_EQ(stored.keys(), (QStringList{"region", "setAt", "lastModifiedAt", "source", "modificationCount"}));
    EXPECT_EQ(stored.value(u"source").toString(), QStringLiteral("autoDetected"));
    EXPECT_TRUE(stored.value(u"modificationCount").isInteger());
    p.detectedCountryCode = QStringLiteral("CA");
    const UserDataProtection back = UserDataProtection::fromFirestore(p.toFirestore());
    EXPECT_EQ(back.region, DataProtectionRegion::Row);
    EXPECT_EQ(back.detectedCountryCode, QStringLiteral("CA"));
    EXPECT_EQ(back.setAt, p.setAt);
    EXPECT_TRUE(back.shouldPromoteSameRegionConfirmation());

    clock->advance(1h);
    const UserDataProtection changed = back.copyWithRegion(DataProtectionRegion::Eu);
    EXPECT_EQ(changed.source, DataProtectionSource::UserSelected);
    EXPECT_EQ(changed.modificationCount, 1);
    EXPECT_EQ(changed.setAt, p.setAt);
    EXPECT_GT(changed.lastModifiedAt, p.lastModifiedAt);
    EXPECT_FALSE(changed.shouldPromoteSameRegionConfirmation());
    EXPECT_EQ(UserDataProtection::fromFirestore(std::nullopt).source, DataProtectionSource::DefaultFallback);
}

class PreferencesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
    }
    void TearDown() override { PreferencesStore::setInstance(nullptr); }
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
};

using DataRegionCacheTest = PreferencesFixture;

TEST_F(DataRegionCacheTest, OnlyExactNamesReadBackAndClearingRemovesEveryKey) {
    DataRegionCache::setForUser(QStringLiteral("u1"), DataProtectionRegion::Row);
    EXPECT_EQ(prefs_->getString(QStringLiteral("data_region_u1")), QStringLiteral("row"));
    EXPECT_EQ(DataRegionCache::getForUser(QStringLiteral("u1")), DataProtectionRegion::Row);
    prefs_->setString(QStringLiteral("data_region_u2"), QStringLiteral("EU"));
    EXPECT_EQ(DataRegionCache::getForUser(QStringLiteral("u2")), std::nullopt);
    prefs_->setInt(QStringLiteral("data_region_synced_at_u1"), 5);
    prefs_->setBool(QStringLiteral("region_selection_complete_u1"), true);
    DataRegionCache::clearForUser(QStringLiteral("u1"));
    EXPECT_TRUE(prefs_->keys() == QStringList{QStringLiteral("data_region_u2")});
}

// Two geolocation services on loopback: plain text first, JSON second.
class CountryDetectionTest : public PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        ASSERT_NE(plain_.start(), 0);
        ASSERT_NE(json_.start(), 0);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.countryLookupPlainUrl = plain_.origin().toString() + QStringLiteral("/country");
        config.countryLookupJsonUrl = json_.origin().toString() + QStringLiteral("/json");
        DeploymentConfig::setCurrent(config);
        answerPlain(200, "de\n");
        answerJson(200, R"({"country_code":"CA"})");
    }
    void TearDown() override {
        DeploymentConfig::resetToBuiltIn();
        PreferencesFixture::TearDown();
    }
    void answerPlain(int status, QByteArray body) { answer(plain_, QStringLiteral("/country"), status, std::move(body)); }
    void answerJson(int status, QByteArray body) { answer(json_, QStringLiteral("/json"), status, std::move(body)); }
    static void answer(firebase::fake::FakeCloud &server, const QString &path, int status, QByteArray body) {
        server.setHttpRoute(path, [status, body](const firebase::fake::RecordedRequest &) {
            return firebase::fake::HttpReply{status, body, "text/plain", {}};
        });
    }
    // Answers come over loopback well within the limit: virtual time stands still.
    DataProtectionDetectionResult detect() { return rozi::test::runTask(GdprCountryService::detectDataProtectionRegion()); }
    // For a service that never answers: virtual time runs on.
    DataProtectionDetectionResult detectAdvancing() {
        return rozi::test::runTaskAdvancing(GdprCountryService::detectDataProtectionRegion(),
                                            [this] { clock_->advance(100ms); });
    }
    int asked(firebase::fake::FakeCloud &server) const { return int(server.requests().size()); }

    ScopedVirtualClock clock_;
    firebase::fake::FakeCloud plain_;
    firebase::fake::FakeCloud json_;
    void recordBoth() {
        plain_.recordRequests();
        json_.recordRequests();
    }
};

struct AnswerCase {
    const char *name;
    int plainStatus;
    QByteArray plainBody;
    QByteArray jsonBody;
    std::optional<QString> want;  // nullopt: eu by default
    int jsonAsked;
};

TEST_F(CountryDetectionTest, TheServicesAreAskedInTurnAndOddAnswersFallBack) {
    const AnswerCase cases[] = {
        {"plain_code_trimmed", 200, "de\n", R"({"country_code":"CA"})", QStringLiteral("DE"), 0},
        {"plain_undefined", 200, "Undefined", R"({"country_code":"ca"})", QStringLiteral("CA"), 1},
        {"plain_status_500", 500, "", R"({"country_code":"US"})", QStringLiteral("US"), 1},
        {"json_not_json", 200, "Undefined", "<html>", std::nullopt, 1},
        {"json_number", 200, "", R"({"country_code":12})", QStringLiteral("12"), 1},
        {"json_list", 200, "", R"(["CA"])", std::nullopt, 1},
        {"json_no_field", 200, "", R"({"country":"CA"})", std::nullopt, 1},
    };
    for (const auto &c : cases) {
        prefs_->clear();
        recordBoth();
        plain_.clearRequests();
        json_.clearRequests();
        answerPlain(c.plainStatus, c.plainBody);
        answerJson(200, c.jsonBody);
        const auto result = detect();
        if (c.want) {
            EXPECT_EQ(result.detectedCountryCode, c.want) << c.name;
            EXPECT_EQ(result.source, DataProtectionSource::AutoDetected) << c.name;
            EXPECT_EQ(prefs_->getString(QStringLiteral("cached_country_code")), c.want) << c.name;
        } else {
            EXPECT_EQ(result, (DataProtectionDetectionResult{DataProtectionRegion::Eu, DataProtectionSource::DefaultFallback,
                                                             std::nullopt}))
                << c.name;
            EXPECT_FALSE(prefs_->contains(QStringLiteral("cached_country_code"))) << c.name;
        }
        EXPECT_EQ(asked(json_), c.jsonAsked) << c.name;
    }
}

TEST_F(CountryDetectionTest, AHangingFirstServiceEndsTheLookupAfterFiveSeconds) {
    recordBoth();
    firebase::fake::Fault hang;
    hang.kind = firebase::fake::Fault::Kind::Delay;
    hang.delayMs = 20'000;
    plain_.addFault(hang);
    rozi::test::ScopedLogCapture logs;
    const qint64 start = clock_->monotonicMs();
    const auto result = detectAdvancing();
    EXPECT_EQ(result.source, DataProtectionSource::DefaultFallback);
    EXPECT_GE(clock_->monotonicMs() - start, 5'000);
    EXPECT_EQ(asked(json_), 0);
    EXPECT_TRUE(logs->contains(QStringLiteral("Failed to fetch country from IP")));
}

TEST_F(CountryDetectionTest, ACachedCountryIsUsedForLessThanThirtyDays) {
    recordBoth();
    const qint64 now = clock_->now().toMSecsSinceEpoch();
    const qint64 day = 86'400'000;
    prefs_->setString(QStringLiteral("cached_country_code"), QStringLiteral("FR"));
    prefs_->setInt(QStringLiteral("country_check_timestamp"), now - qint64(29.9 * day));
    EXPECT_EQ(detect().detectedCountryCode, QStringLiteral("FR"));
    EXPECT_EQ(asked(plain_), 0);
    prefs_->setInt(QStringLiteral("country_check_timestamp"), now - 30 * day);
    EXPECT_EQ(detect().detectedCountryCode, QStringLiteral("DE"));
    EXPECT_EQ(asked(plain_), 1);
    EXPECT_EQ(prefs_->getInt(QStringLiteral("country_check_timestamp")), clock_->now().toMSecsSinceEpoch());
}

TEST_F(CountryDetectionTest, OnlyHttpsOrLoopbackAddressesAreAsked) {
    DeploymentConfig config = DeploymentConfig::current();
    config.countryLookupPlainUrl = QStringLiteral("http://example.com/country");
    DeploymentConfig::setCurrent(config);
    recordBoth();
    EXPECT_EQ(detect().source, DataProtectionSource::DefaultFallback);
    EXPECT_EQ(asked(json_), 0);
}

}  // namespace
