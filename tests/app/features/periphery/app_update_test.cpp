// Update checks: the version comparison, reading the feed, fetching it over loopback TLS, and the
// controller's shared check, cache and periodic timer.
#include "features/periphery/app_update_controller.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/periphery/app_update_service.h"

#include "fake_model_server.h"
#include "support/app_update_host_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// ------------------------------------------------------------------------------ versions

struct VersionCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and has to be unique in its table.
    const char *name;
    const char *current;
    const char *latest;
    bool newer;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failure would print the raw
// bytes of the struct, pointers included.
void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

// Missing parts count as zero, so 1.4 equals 1.4.0. Parts compare as numbers, so 1.10.0 is above
// 1.9.0 and rc.10 above rc.2. Anything after a plus is ignored, and a pre-release sorts below its
// own release but above an older one. The huge case has 20 digits, more than a 64-bit integer
// holds, and still has to count as larger than 0.
const VersionCase kVersionCases[] = {
    {"patch_release", "1.4.2", "1.4.3", true},
    {"build_metadata_ignored", "1.4.2", "1.4.2+55", false},
    {"pre_release_before_its_release", "1.5.0", "1.5.0-beta.1", false},
    {"pre_release_after_older_release", "1.4.9", "1.5.0-beta.1", true},
    {"short_feed_version_older", "1.5.0", "1.4", false},
    {"short_feed_version_equal", "1.4.0", "1.4", false},
    {"short_running_version_equal", "1.4", "1.4.0", false},
    {"short_feed_version_newer", "1.4.0", "1.5", true},
    {"numbers_compare_as_numbers", "1.9.0", "1.10.0", true},
    {"pre_release_numeric_identifiers", "1.0.0-rc.2", "1.0.0-rc.10", true},
    {"numeric_identifier_before_text", "1.0.0-alpha.beta", "1.0.0-alpha.1", false},
    {"garbage_is_not_newer", "1.4.0", "latest", false},
    {"same_version", "2.0.0", "2.0.0", false},
    {"huge_numbers", "1.0.0", "1.0.99999999999999999999", true},
};

class AppPeripheryVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(AppPeripheryVersions, DecideWhetherTheFeedIsNewer) {
    const VersionCase &c = GetParam();
    // The running version comes first and the feed's second; swapped, the cases that expect true
    // would fail.
    EXPECT_EQ(isNewerSemanticVersion(QString::fromUtf8(c.current), QString::fromUtf8(c.latest)), c.newer);
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryVersions, ::testing::ValuesIn(kVersionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------ feed reading

struct FeedCase {
    const char *name;
    const char *feed;
    const char *want;  // empty: no version
};

void PrintTo(const FeedCase &c, std::ostream *os) { *os << c.name; }

// The first item decides, so the 0.1.0 of the second item is never the answer. The short version
// is found by its local name at any depth, under a declared or an undeclared prefix, and its
// blanks are trimmed; without one, the version is picked out of the item's title. A title of the
// channel does not count. An unclosed channel and an unknown entity are tolerated, but an item
// that is never closed gives nothing.
const FeedCase kFeedCases[] = {
    {"short_version_with_prefix",
     "<rss xmlns:sparkle=\"s\"><channel><item><title>Rozi 9</title><sparkle:shortVersionString> 1.5.0 "
     "</sparkle:shortVersionString></item><item><sparkle:shortVersionString>0.1.0</sparkle:shortVersionString></item>"
     "</channel></rss>",
     "1.5.0"},
    {"short_version_deep_in_the_item",
     "<rss><channel><item><enclosure><x:shortVersionString>2.0.1</x:shortVersionString></enclosure></item></channel></rss>",
     "2.0.1"},
    {"title_with_build", "<rss><channel><item><title>Version 2.3.1 (build 12)</title></item></channel></rss>", "2.3.1"},
    {"title_with_pre_release", "<rss><channel><item><title>2.3.1-rc.1 notes</title></item></channel></rss>",
     "2.3.1-rc.1"},
    {"malformed_but_repairable", "<rss><channel><item><title>Version 3.0.0 &nbsp;</title></item>", "3.0.0"},
    {"unclosed_item_beyond_the_repair", "<rss><channel><item><title>Version 3.0.0</title>", ""},
    {"no_item", "<rss><channel><title>1.2.3</title></channel></rss>", ""},
    {"title_without_version", "<rss><channel><item><title>Rozi</title></item></channel></rss>", ""},
    {"empty", "", ""},
    {"not_xml", "\xff\xfe garbage", ""},
    // A document type is refused, even one that only spells the version.
    {"document_type_declaring_the_version",
     "<!DOCTYPE rss [<!ENTITY v \"4.0.0\">]><rss><channel><item><title>Version &v;</title></item></channel></rss>", ""},
    {"bare_document_type", "<!DOCTYPE rss><rss><channel><item><title>Version 4.0.0</title></item></channel></rss>", ""},
};

class AppPeripheryFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(AppPeripheryFeed, ReadsTheLatestVersion) {
    const FeedCase &c = GetParam();
    const auto version = AppUpdateService::versionFromFeed(QString::fromUtf8(c.feed));
    // No version and an empty one both become an empty string here, which is how the table writes
    // "no version".
    EXPECT_EQ(version.value_or(QString()).toStdString(), std::string(c.want));
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryFeed, ::testing::ValuesIn(kFeedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------ fetching

QByteArray feedOfSize(qint64 size, const QByteArray &version = "7.1.0") {
    QByteArray head = "<rss><channel><item><title>Rozi " + version + "</title></item></channel></rss><!--";
    QByteArray tail = "-->";
    QByteArray body = head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    return body;
}

// Fetches go to a real local server over TLS with a certificate made for the test, so the host
// check, the certificate check and the reading of the body all run as they do in use.
class AppPeripheryFeedFetch : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = rozi::test::makeTestCertificate();
        ASSERT_TRUE(cert_);
        server_ = std::make_unique<FakeModelServer>(cert_->certificate, cert_->key);
        tls_ = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities in this configuration, so a service given tls_ trusts
        // the test certificate and nothing else.
        tls_.setCaCertificates({cert_->certificate});
    }

    // Builds a service that may reach the given hosts. It gets a plain pointer to the fixture's
    // network manager, so a service must not outlive the fixture; the tests hold theirs in locals.
    std::unique_ptr<AppUpdateService> service(QSet<QString> hosts = {QStringLiteral("localhost")}) {
        AppUpdateService::Options o;
        o.network = &network_;
        o.allowedHosts = std::move(hosts);
        o.tls = tls_;
        return std::make_unique<AppUpdateService>(o);
    }

    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeModelServer> server_;
    QSslConfiguration tls_;
    QNetworkAccessManager network_;
};

TEST_F(AppPeripheryFeedFetch, ReadsUpToOneMebibyteAndRefusesOneByteMore) {
    // The version stands within the first hundred bytes of both feeds, so only the size of the
    // whole body can decide the outcome. The two versions differ, so a mixed-up answer would show.
    server_->setFile("/at_limit.xml", {feedOfSize(AppUpdateService::kMaxBytes, "7.1.0")});
    server_->setFile("/over_limit.xml", {feedOfSize(AppUpdateService::kMaxBytes + 1, "7.2.0")});
    rozi::test::ScopedLogCapture logs;
    auto s = service();
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(QUrl(server_->url("/at_limit.xml")))), QStringLiteral("7.1.0"));
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(QUrl(server_->url("/over_limit.xml")))), std::nullopt);
    EXPECT_TRUE(logs->contains(QStringLiteral("AppUpdateService: Appcast response too large (")));
}

// Entities that stand for each other ten times over, each within the parser's own limit on one
// expansion: 64 KB of feed would expand to some 60 million characters. The feed is refused with
// the reason in the log; a plain one still reads.
TEST_F(AppPeripheryFeedFetch, AFeedWithADocumentTypeIsRefusedAndAPlainOneStillReads) {
    // The base entity is 40 characters and each of the two levels repeats the one below ten times:
    // 40, then 400, then 4,000 characters behind a single four-byte reference.
    QByteArray entities = "<!ENTITY e0 \"" + QByteArray(40, 'x') + "\">";
    for (int level = 1; level <= 2; ++level) {
        // Refers to the entity one level down, so an entity is declared before the next one uses
        // it.
        const QByteArray below = "&e" + QByteArray::number(level - 1) + ";";
        entities += "<!ENTITY e" + QByteArray::number(level) + " \"" + below.repeated(10) + "\">";
    }
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE rss [" + entities + "]><rss><channel><item><title>";
    while (laughs.size() < 64 * 1024 - 200) laughs += "&e2;";
    // The short version is in plain reach after the title. Getting no version therefore shows that
    // the whole feed was refused, not just its title.
    laughs += "</title><sparkle:shortVersionString>9.9.9</sparkle:shortVersionString></item></channel></rss>";
    server_->setFile("/laughs.xml", {laughs});
    server_->setFile("/feed.xml", {feedOfSize(400)});
    rozi::test::ScopedLogCapture logs;
    auto s = service();
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(QUrl(server_->url("/laughs.xml")))), std::nullopt);
    EXPECT_TRUE(logs->contains(QStringLiteral("a document type declaration is not accepted")));
    // The refusal leaves nothing behind in the service: the same one reads the next feed.
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(QUrl(server_->url("/feed.xml")))), QStringLiteral("7.1.0"));
}

TEST_F(AppPeripheryFeedFetch, AllowsOnlyHttpsToAnAllowedHostInAnyCase) {
    server_->setFile("/feed.xml", {feedOfSize(400)});
    auto s = service();
    QUrl upper(server_->url("/feed.xml"));
    upper.setHost(QStringLiteral("LOCALHOST"));
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(upper)), QStringLiteral("7.1.0"));
    // Counted after the one fetch that is allowed, so the equal count below shows that both
    // refusals happen before anything is sent.
    const auto before = server_->requests().size();

    rozi::test::ScopedLogCapture logs;
    QUrl plain(server_->url("/feed.xml"));
    // Only the scheme differs from the address that just worked, so the host cannot be the reason
    // for the refusal.
    plain.setScheme(QStringLiteral("http"));
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(plain)), std::nullopt);
    // Here the scheme is right and the host is missing from the allowed set, which is the other
    // half of the rule.
    auto other = service({QStringLiteral("rozi.app")});
    EXPECT_EQ(rozi::test::runTask(other->fetchLatestVersion(QUrl(server_->url("/feed.xml")))), std::nullopt);
    EXPECT_EQ(server_->requests().size(), before);
    EXPECT_TRUE(logs->contains(QStringLiteral("AppUpdateService: Appcast URL not allowed: ")));
}

TEST_F(AppPeripheryFeedFetch, AFailedFetchIsNoVersion) {
    rozi::test::ScopedLogCapture logs;
    auto s = service();
    // No file was set for this path, so the server answers 404, and the status has to appear in
    // the log.
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(QUrl(server_->url("/missing.xml")))), std::nullopt);
    EXPECT_TRUE(logs->contains(QStringLiteral("AppUpdateService: Appcast fetch failed (404)")));

    // A server this client does not trust is never read.
    QNetworkAccessManager fresh;  // no connection to reuse from the trusting client
    AppUpdateService::Options untrusted;
    untrusted.network = &fresh;
    // The host is allowed and tls is left at its default, which does not know the test
    // certificate. The handshake is then the only thing that can fail.
    untrusted.allowedHosts = QSet<QString>{QStringLiteral("localhost")};
    AppUpdateService strict(untrusted);
    // The file exists, so the missing version cannot be put down to a 404.
    server_->setFile("/feed.xml", {feedOfSize(400)});
    EXPECT_EQ(rozi::test::runTask(strict.fetchLatestVersion(QUrl(server_->url("/feed.xml")))), std::nullopt);
}

TEST_F(AppPeripheryFeedFetch, AFeedThatStallsIsGivenUpAfterAMinuteSoTheNextCheckCanRun) {
    ScopedVirtualClock clock;
    FakeModelServer::File stalled;
    stalled.body = feedOfSize(4000, "7.3.0");
    // The stall comes at byte 1,000 of 4,000, well after the title with 7.3.0. The result must
    // still be no version: a partly received feed is not used.
    stalled.stallAt = 1000;
    server_->setFile("/stalled.xml", stalled);
    rozi::test::ScopedLogCapture logs;
    auto s = service();
    auto fetching = s->fetchLatestVersion(QUrl(server_->url("/stalled.xml")));
    // Time is moved only once the request has reached the server, so the fetch is known to be
    // waiting for its answer when the clock jumps.
    ASSERT_TRUE(rozi::test::spinUntil([this] { return server_->requests().size() == 1; }));
    // One second before the limit the fetch must still be pending; the next second ends it. The
    // clock is virtual, so no real minute passes.
    clock->advance(AppUpdateService::kFetchTimeout - 1s);
    ASSERT_FALSE(fetching.isReady());
    clock->advance(1s);
    EXPECT_EQ(rozi::test::runTask(std::move(fetching)), std::nullopt);
    EXPECT_TRUE(logs->contains(QStringLiteral("AppUpdateService: Appcast fetch timed out after 60 s")));

    // The same service reads a feed that answers.
    server_->setFile("/feed.xml", {feedOfSize(400, "7.4.0")});
    EXPECT_EQ(rozi::test::runTask(s->fetchLatestVersion(QUrl(server_->url("/feed.xml")))), QStringLiteral("7.4.0"));
}

// ------------------------------------------------------------------------------ the controller

class AppPeripheryUpdateController : public AppPeripheryFeedFetch {
protected:
    void SetUp() override {
        // The base has to run first, because controller() builds its service from the TLS settings
        // made there.
        AppPeripheryFeedFetch::SetUp();
        store_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        // The registry is shared by the whole process and the handler captures this fixture, so
        // TearDown has to remove it again.
        ChannelRegistry::instance().setSyncMethodHandler(
            QStringLiteral("com.rozi.app/sparkle"), [this](const QString &method, const QVariant &) -> QVariant {
                // Read at the time of the call, so a test can set the address after SetUp. Left
                // unset, it is an invalid QVariant and the controller gets no address.
                if (method == QLatin1String("getAppcastUrl")) return appcastUrl_;
                if (method == QLatin1String("checkForUpdates")) ++hostChecks_;
                return QVariant();
            });
    }
    // An empty handler takes the old one out, so no later call can reach a destroyed fixture.
    void TearDown() override { ChannelRegistry::instance().setSyncMethodHandler(QStringLiteral("com.rozi.app/sparkle"), {}); }

    // Builds a controller that takes over its own service and is told which version is running. It
    // keeps a reference to store_, so it has to be destroyed before the fixture, as the locals of
    // the tests are.
    std::unique_ptr<AppUpdateController> controller(QString running = QStringLiteral("1.4.2")) {
        AppUpdateHostTwin::Script d;
        d.updateService = std::shared_ptr<AppUpdateService>(service().release());
        // The version is captured by value in the lambda, whose closure has to live until the
        // coroutine ends, since a coroutine does not copy its lambda's captures into its frame.
        d.currentVersionProvider = [running]() -> QCoro::Task<QString> { co_return running; };
        // Fixed to true so that the tests behave the same on every platform they are built for.
        d.isSupportedPlatform = [] { return true; };
        return std::make_unique<AppUpdateController>(*store_, std::move(d));
    }

    // Declared before store_, so the store is destroyed while its directory still exists.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> store_;
    QVariant appcastUrl_;
    int hostChecks_ = 0;
};

TEST_F(AppPeripheryUpdateController, SimultaneousChecksShareOneRequestAndAreRemembered) {
    ScopedVirtualClock clock;
    server_->setFile("/feed.xml", {feedOfSize(400, "1.4.3")});
    // The blanks around the address must be trimmed by the controller, or the fetch would have no
    // usable URL.
    appcastUrl_ = QString("  " + server_->url("/feed.xml") + "  ");
    auto c = controller();
    // All three checks start before the event loop runs again, so the first is still under way
    // when the other two join it.
    auto a = c->checkForUpdates();
    auto b = c->checkForUpdates();
    auto d = c->checkForUpdates();
    // Each task is run to its end: the callers that joined must finish too, not only the one that
    // began the request.
    rozi::test::runTask(std::move(a));
    rozi::test::runTask(std::move(b));
    rozi::test::runTask(std::move(d));
    EXPECT_EQ(server_->requests().size(), 1u);
    EXPECT_TRUE(c->isUpdateAvailable());
    EXPECT_EQ(c->latestVersion(), QStringLiteral("1.4.3"));

    // The result is read back from the store and not from the controller, since this entry is what
    // a later start shows before it has checked.
    const QJsonObject cache = QJsonDocument::fromJson(store_->getString("app_update_cache")->toUtf8()).object();
    EXPECT_EQ(cache.value("latestVersion").toString(), QStringLiteral("1.4.3"));
    EXPECT_TRUE(cache.value("isUpdateAvailable").toBool());
    EXPECT_TRUE(cache.value("checkedAt").isDouble());

    // A later failing feed keeps what the earlier check found.
    server_->setFile("/feed.xml", {QByteArray(), {}, {}, {}, {}, {}, 500});
    rozi::test::runTask(c->checkForUpdates());
    // The second request shows that checks are shared only while one is running; a finished result
    // does not hold back the next check.
    EXPECT_EQ(server_->requests().size(), 2u);
    EXPECT_TRUE(c->isUpdateAvailable());
}

TEST_F(AppPeripheryUpdateController, TheCacheShowsTheBannerBeforeAnyRequestAndTheTimerChecksHourly) {
    ScopedVirtualClock clock;
    // The cache claims 9.9.9 while the feed offers 1.4.2, the same as the running version. The
    // cached banner and the result of a real check can thus be told apart.
    store_->setString("app_update_cache", R"({"checkedAt":1,"latestVersion":" 9.9.9 ","isUpdateAvailable":true})");
    server_->setFile("/feed.xml", {feedOfSize(400, "1.4.2")});
    appcastUrl_ = server_->url("/feed.xml");
    auto c = controller();
    c->onInit();
    EXPECT_TRUE(c->isUpdateAvailable());
    EXPECT_EQ(c->latestVersion(), QStringLiteral("9.9.9"));
    // The cache is applied inside onInit itself; the first request needs the event loop, which has
    // not run yet.
    EXPECT_TRUE(server_->requests().empty());

    // The first check runs right after registration.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return server_->requests().size() == 1 && !c->isUpdateAvailable(); }));
    // At 3,599 seconds nothing may happen; one more second completes the hour and brings the
    // second request. Handling events in between gives a timer that fires too early the chance to
    // show itself.
    clock->advance(3599s);
    QCoreApplication::processEvents();
    EXPECT_EQ(server_->requests().size(), 1u);
    clock->advance(1s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return server_->requests().size() == 2; }));
    c->onClose();
    // Two more hours would bring further checks if onClose left the timer running.
    clock->advance(7200s);
    QCoreApplication::processEvents();
    EXPECT_EQ(server_->requests().size(), 2u);
}

// One stored cache entry and what loading it must give: the flag, the version text and whether a
// warning is logged.
struct CacheCase {
    const char *name;
    std::optional<const char *> text;  // stored as text; null: stored as a number
    bool available;
    const char *latest;
    bool warns;
};

void PrintTo(const CacheCase &c, std::ostream *os) { *os << c.name; }

// Missing fields and JSON that is not an object load as no update, without a warning. Broken JSON
// or a field of the wrong type warns and rejects the entry as a whole: a version of 5 beside a
// true flag leaves the flag false. A blank version is trimmed to nothing, but its flag still
// counts.
const CacheCase kCacheCases[] = {
    {"valid", R"({"latestVersion":"2.0.0","isUpdateAvailable":true})", true, "2.0.0", false},
    {"absent_fields", R"({})", false, "", false},
    {"not_an_object", R"([1,2])", false, "", false},
    {"not_json", R"({"latestVersion":)", false, "", true},
    {"available_not_a_bool", R"({"isUpdateAvailable":"yes"})", false, "", true},
    {"version_not_a_text", R"({"latestVersion":5,"isUpdateAvailable":true})", false, "", true},
    {"blank_version", R"({"latestVersion":"   ","isUpdateAvailable":true})", true, "", false},
    {"stored_as_a_number", std::nullopt, false, "", true},
};

// WithParamInterface adds only the parameter to the existing fixture; TestWithParam would bring in
// a second testing::Test base.
class AppPeripheryUpdateCache : public AppPeripheryUpdateController,
                                public ::testing::WithParamInterface<CacheCase> {};

TEST_P(AppPeripheryUpdateCache, LoadsOnlyWellTypedValues) {
    const CacheCase &c = GetParam();
    if (c.text)
        store_->setString("app_update_cache", QString::fromUtf8(*c.text));
    else
        store_->setInt("app_update_cache", 7);
    rozi::test::ScopedLogCapture logs;
    auto ctl = controller();
    // Called directly and not through onInit, so no check starts that could change the loaded
    // values.
    ctl->loadCache();
    EXPECT_EQ(ctl->isUpdateAvailable(), c.available);
    EXPECT_EQ(ctl->latestVersionText().toStdString(), std::string(c.latest));
    // Compared with the expected value, so a warning where none belongs fails just as a missing
    // one does.
    EXPECT_EQ(logs->contains(QStringLiteral("AppUpdateController: Failed to load cache: ")), c.warns);
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryUpdateCache, ::testing::ValuesIn(kCacheCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppPeripheryUpdateController, IsRefusedWithoutItsHost) {
    // The dependencies are left at their defaults, and the constructor has to throw, so a
    // controller without its host never comes into being.
    EXPECT_THROW(AppUpdateController(*store_, AppUpdateController::Dependencies{}), std::invalid_argument);
}

TEST_F(AppPeripheryUpdateController, OpeningTheUpdateAsksTheHostUpdater) {
    AppUpdateHostTwin::Script d;
    d.isSupportedPlatform = [] { return true; };
    d.updateService = std::shared_ptr<AppUpdateService>(service().release());
    AppUpdateController c(*store_, std::move(d));
    c.openUpdate();
    // The counter goes up only when the host's checkForUpdates is called over the channel, which
    // is apart from the controller's own reading of the feed. The wait lets the event loop deliver
    // that call.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return hostChecks_ == 1; }));
}

}  // namespace
