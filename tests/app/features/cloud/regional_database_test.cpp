// The regional database and the callable client against the loopback cloud: an account's data
// lands in its region's database, early access before the region is known never writes an EU
// account's data to the default database, and callables follow the account's region.
#include <QTemporaryDir>

#include <firebase/errors.h>
#include <firebase/functions.h>

#include "cloud_fixture.h"
#include "runtime/preferences_store.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/data_region_cache.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "support/log_capture.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;

namespace {

class RegionalDatabaseTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        RegionalFirestoreService::setApp(app_.get());
        CallableService::setApp(app_.get());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        reports_ = std::make_shared<rozi::test::CapturedLogs>();
        FirestoreService::setReportSink(reports_);
    }
    void TearDown() override {
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        FirestoreService::setReportSink(nullptr);
        RegionalFirestoreService::setApp(nullptr);
        CallableService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    int commitsTo(const QString &database) const {
        int n = 0;
        for (const auto &r : cloud_.requestsTo(QStringLiteral(":commit")))
            if (r.path.contains(QStringLiteral("/databases/") + database + QStringLiteral("/"))) ++n;
        return n;
    }
    // Registers `name` in both deployment regions, answering which copy was called.
    void answerWhereCalled(const QString &name) {
        for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                             std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
            const QString where = region + QLatin1Char('/') + name + suffix;
            cloud_.setCallable(region, name + suffix, [where](const firebase::fake::CallableRequest &) {
                return firebase::fake::CallableReply::ok(Value(Map{{"calledAt", Value(where)}}));
            });
        }
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    std::shared_ptr<rozi::test::CapturedLogs> reports_;
};

TEST_F(RegionalDatabaseTest, EachRegionHasItsDatabase) {
    EXPECT_EQ(RegionalFirestoreService::databaseIdForRegion(DataProtectionRegion::Eu), QStringLiteral("rozi-eu"));
    EXPECT_EQ(RegionalFirestoreService::databaseIdForRegion(DataProtectionRegion::Us), QStringLiteral("(default)"));
    EXPECT_EQ(RegionalFirestoreService::databaseIdForRegion(DataProtectionRegion::Row), QStringLiteral("(default)"));
}

TEST_F(RegionalDatabaseTest, AnEuAccountsWritesLandInTheEuDatabase) {
    const QString uid = signIn(*app_, "eva@example.com");
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Eu, uid));
    FirestoreService::markAuthComplete();
    const QString path = QStringLiteral("users/%1/settings/data_protection").arg(uid);
    run(FirestoreService::instance().doc(path).set(Map{{"region", Value("eu")}}));
    EXPECT_TRUE(cloud_.document(QStringLiteral("rozi-eu"), path).has_value());
    EXPECT_FALSE(cloud_.document(QStringLiteral("(default)"), path).has_value());
    EXPECT_EQ(commitsTo(QStringLiteral("(default)")), 0);
    EXPECT_EQ(&FirestoreService::instance(), &app_->firestore(QStringLiteral("rozi-eu")));  // one handle per id
}

struct EarlyAccessCase {
    const char *name;
    bool signedIn;
    std::optional<DataProtectionRegion> cachedRegion;
    bool handsOutDefault;
    int reports;
};
const EarlyAccessCase kEarlyAccessCases[] = {
    {"signed_out", false, std::nullopt, true, 0},
    {"signed_in_region_unknown", true, std::nullopt, false, 1},
    {"signed_in_cached_eu", true, DataProtectionRegion::Eu, false, 1},
    {"signed_in_cached_us", true, DataProtectionRegion::Us, true, 1},
    {"signed_in_cached_row", true, DataProtectionRegion::Row, true, 1},
};

TEST_F(RegionalDatabaseTest, EarlyAccessIsReportedAndNeverLeavesTheAccountsRegion) {
    int account = 0;
    for (const auto &c : kEarlyAccessCases) {
        run(app_->auth().signOut());
        QString uid;
        if (c.signedIn) uid = signIn(*app_, QStringLiteral("user%1@example.com").arg(++account));
        if (c.cachedRegion) DataRegionCache::setForUser(uid, *c.cachedRegion);
        reports_->reports.clear();
        rozi::test::ScopedLogCapture logs;
        const int before = commitsTo(QStringLiteral("(default)"));
        if (c.handsOutDefault) {
            EXPECT_EQ(&FirestoreService::instance(), &app_->firestore()) << c.name;
        } else {
            try {
                run(FirestoreService::instance().doc(QStringLiteral("users/%1/topics/t1").arg(uid)).set(Map{{"a", Value(1)}}));
                ADD_FAILURE() << c.name << ": an early write went through";
            } catch (const RegionNotResolvedException &e) {
                EXPECT_EQ(e.toString(), QStringLiteral("RegionNotResolvedException: RegionalFirestoreService not initialized. "
                                                       "Call initialize(region, uid) after authentication."));
            }
            EXPECT_EQ(commitsTo(QStringLiteral("(default)")), before) << c.name;
        }
        ASSERT_EQ(int(reports_->reports.size()), c.reports) << c.name;
        int warnings = 0;
        for (const auto &b : logs->breadcrumbs)
            if (b.message.contains(QStringLiteral("SAFETY NET: Early Firestore access detected"))) ++warnings;
        EXPECT_EQ(warnings, c.reports) << c.name;
        if (c.reports == 1) {
            const auto &report = reports_->reports.front();
            EXPECT_EQ(report.exception.type(), QStringLiteral("EarlyFirestoreAccessException")) << c.name;
            ASSERT_TRUE(report.scope && report.scope->contexts) << c.name;
            EXPECT_EQ(report.scope->contexts->at(QStringLiteral("hint")).value(QStringLiteral("uid")).toString(), uid) << c.name;
        }
    }
}

TEST_F(RegionalDatabaseTest, AfterSignInFinishedAMissingRegionIsAnError) {
    const QString uid = signIn(*app_, "ann@example.com");
    DataRegionCache::setForUser(uid, DataProtectionRegion::Us);
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
    FirestoreService::markAuthComplete();
    RegionalFirestoreService::reset();
    EXPECT_THROW(FirestoreService::instance(), RegionNotResolvedException);
    EXPECT_TRUE(reports_->reports.empty());
    FirestoreService::resetInstance();  // sign-out: back to the start
    EXPECT_EQ(&FirestoreService::instance(), &app_->firestore());
}

TEST_F(RegionalDatabaseTest, TheLastInitializationWins) {
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Eu, QStringLiteral("first")));
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Row, QStringLiteral("second")));
    EXPECT_EQ(RegionalFirestoreService::initializedForUid(), QStringLiteral("second"));
    EXPECT_EQ(RegionalFirestoreService::instance().region, DataProtectionRegion::Row);
    EXPECT_EQ(RegionalFirestoreService::instance().firestore, &app_->firestore());
}

struct AccountRegionCase {
    const char *name;
    bool cloudApp;
    bool signedIn;
    std::optional<DataProtectionRegion> opened;  // the regional database opened, for this account or not
    bool openedForThisAccount;
    DataProtectionRegion want;
};
const AccountRegionCase kAccountRegionCases[] = {
    {"no_cloud_app", false, true, DataProtectionRegion::Us, true, DataProtectionRegion::Eu},
    {"signed_out", true, false, DataProtectionRegion::Us, false, DataProtectionRegion::Eu},
    {"not_opened_yet", true, true, std::nullopt, false, DataProtectionRegion::Eu},
    {"opened_for_an_earlier_account", true, true, DataProtectionRegion::Us, false, DataProtectionRegion::Eu},
    {"opened_for_this_account_us", true, true, DataProtectionRegion::Us, true, DataProtectionRegion::Us},
    {"opened_for_this_account_row", true, true, DataProtectionRegion::Row, true, DataProtectionRegion::Row},
    {"opened_for_this_account_eu", true, true, DataProtectionRegion::Eu, true, DataProtectionRegion::Eu},
};

TEST_F(RegionalDatabaseTest, TheAccountsRegionIsKnownOnlyOnceOpenedForTheSignedInAccount) {
    AppAccountRegion region;
    int account = 0;
    for (const auto &c : kAccountRegionCases) {
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(app_.get());
        run(app_->auth().signOut());
        QString uid;
        if (c.signedIn) uid = signIn(*app_, QStringLiteral("region%1@example.com").arg(++account));
        if (c.opened) run(RegionalFirestoreService::initialize(*c.opened, c.openedForThisAccount ? uid : QStringLiteral("earlier")));
        if (!c.cloudApp) RegionalFirestoreService::setApp(nullptr);
        EXPECT_EQ(region.current(), c.want) << c.name;
    }
    RegionalFirestoreService::setApp(app_.get());
}

TEST_F(RegionalDatabaseTest, CallablesFollowTheAccountsRegion) {
    answerWhereCalled(QStringLiteral("getWebhooks"));
    answerWhereCalled(QStringLiteral("onUserDeleted"));
    CallableService callable;
    const QString uid = signIn(*app_, "eva@example.com");
    // Not initialised for this account yet: routed like an EU account.
    EXPECT_EQ(run(callable.call(QStringLiteral("getWebhooks"))).value(u"calledAt").toString(),
              QStringLiteral("europe-west3/getWebhooksEU"));
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
    EXPECT_EQ(run(callable.call(QStringLiteral("getWebhooks"))).value(u"calledAt").toString(),
              QStringLiteral("us-central1/getWebhooks"));
    EXPECT_EQ(run(callable.callLongRunning()).value(u"calledAt").toString(), QStringLiteral("us-central1/onUserDeleted"));
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Eu, uid));
    EXPECT_EQ(run(callable.callLongRunning()).value(u"calledAt").toString(), QStringLiteral("europe-west3/onUserDeletedEU"));
}

TEST_F(RegionalDatabaseTest, ACallableAnsweringSomethingOtherThanAMapIsAnError) {
    cloud_.setCallable(QStringLiteral("europe-west3"), QStringLiteral("getWebhooksEU"), [](const firebase::fake::CallableRequest &) {
        return firebase::fake::CallableReply::ok(Value(Array{Value(1)}));
    });
    CallableService callable;
    try {
        run(callable.call(QStringLiteral("getWebhooks")));
        FAIL() << "a list was taken for a map";
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("internal"));
    }
}

// Virtual seconds until the call fails on a server that does not answer in time.
qint64 secondsUntilDeadline(VirtualClock &clock, QCoro::Task<Map> task) {
    const qint64 start = clock.monotonicMs();
    try {
        rozi::test::runTaskAdvancing(std::move(task), [&clock] { clock.advance(1s); });
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("deadline-exceeded"));
        return (clock.monotonicMs() - start) / 1000;
    }
    ADD_FAILURE() << "the call was answered";
    return -1;
}

TEST_F(RegionalDatabaseTest, TheAccountErasureMayRunTenMinutesOtherCallsOne) {
    answerWhereCalled(QStringLiteral("getWebhooks"));
    answerWhereCalled(QStringLiteral("onUserDeleted"));
    firebase::fake::Fault slow;
    slow.kind = firebase::fake::Fault::Kind::Delay;
    slow.delayMs = 20'000;  // real time: far beyond what the virtual clock runs through
    slow.times = 2;
    cloud_.addFault(slow);
    CallableService callable;
    const qint64 normal = secondsUntilDeadline(*clock_, callable.call(QStringLiteral("getWebhooks")));
    EXPECT_GE(normal, 60);
    EXPECT_LT(normal, 70);
    const qint64 erasure = secondsUntilDeadline(*clock_, callable.callLongRunning());
    EXPECT_GE(erasure, 600);
    EXPECT_LT(erasure, 610);
}

struct TransientCase {
    const char *code;
    bool transient;
};
const TransientCase kTransientCases[] = {
    {"unavailable", true},        {"deadline-exceeded", true}, {"resource-exhausted", true}, {"cancelled", true},
    {"permission-denied", false}, {"not-found", false},        {"internal", false},           {"unauthenticated", false},
};

TEST(CallableServiceFailures, OnlyPassingFailuresCountAsTransient) {
    for (const auto &c : kTransientCases)
        EXPECT_EQ(CallableService::isTransientSharedListFailure(FirebaseFunctionsException(c.code, "x")), c.transient) << c.code;
    EXPECT_FALSE(CallableService::isTransientSharedListFailure(FirestoreException("unavailable", "x")));
}

}  // namespace
