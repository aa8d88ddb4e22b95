// Region routing against the loopback cloud: the route is created once and never overwritten, a
// second writer's region wins, deleted accounts are refused, and the defensive resolution falls
// back from the routing document to the callable only when it must.
#include <QTimer>

#include <firebase/errors.h>

#include "cloud_fixture.h"
#include "features/cloud/region_routing_service.h"
#include "support/log_capture.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;

namespace {

class RegionRoutingTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        cloud_.installDevelopmentFunctions();
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        routing_ = std::make_unique<RegionRoutingService>(*app_);
    }
    QString route() const { return QStringLiteral("routing/") + uid_; }
    void putRoute(const Map &fields) { cloud_.putDocument(QStringLiteral("(default)"), route(), fields); }
    int commitsTo(const QString &database) const {
        int n = 0;
        for (const auto &r : cloud_.requestsTo(QStringLiteral(":commit")))
            if (r.path.contains(QStringLiteral("/databases/") + database + QStringLiteral("/"))) ++n;
        return n;
    }
    int regionCalls() const { return int(cloud_.requestsTo(QStringLiteral("getUserRegion")).size()); }
    // Drives a task that waits on the App clock: virtual time moves on at a real-time pace, so
    // loopback requests answer long before their own virtual limits.
    template <typename T>
    T runAdvancing(QCoro::Task<T> task) {
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] { clock_->advance(20ms); });
        ticker.start(5);
        return run(std::move(task));
    }

    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<RegionRoutingService> routing_;
};

TEST_F(RegionRoutingTest, AnExistingRouteWinsOverTheRequestAndNothingIsWritten) {
    putRoute(Map{{"region", Value("us")}});
    cloud_.clearRequests();
    const auto result = run(routing_->createAndVerifyRoutingDocument(DataProtectionRegion::Eu, uid_));
    EXPECT_EQ(result, (RoutingDocumentResolution{DataProtectionRegion::Eu, DataProtectionRegion::Us}));
    EXPECT_EQ(commitsTo(QStringLiteral("(default)")), 0);
    EXPECT_EQ(cloud_.document(QStringLiteral("(default)"), route())->value(u"region").toString(), QStringLiteral("us"));
}

TEST_F(RegionRoutingTest, ANewRouteIsCreatedOnlyIfMissingWithServerTime) {
    const auto result = run(routing_->createAndVerifyRoutingDocument(DataProtectionRegion::Eu, uid_));
    EXPECT_EQ(result, (RoutingDocumentResolution{DataProtectionRegion::Eu, DataProtectionRegion::Eu}));
    const auto commits = cloud_.requestsTo(QStringLiteral(":commit"));
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_TRUE(commits[0].body.contains(R"("currentDocument":{"exists":false})")) << commits[0].body.toStdString();
    const auto stored = cloud_.document(QStringLiteral("(default)"), route());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value(u"region").toString(), QStringLiteral("eu"));
    EXPECT_TRUE(stored->value(u"createdAt").toTimestamp().has_value());
}

TEST_F(RegionRoutingTest, ASecondWriterBetweenReadAndCreateWins) {
    bool raced = false;
    cloud_.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        if (!raced && r.path.endsWith(QStringLiteral(":commit"))) {
            raced = true;  // the other device's route lands just before ours
            putRoute(Map{{"region", Value("row")}});
        }
    });
    const auto result = run(routing_->createAndVerifyRoutingDocument(DataProtectionRegion::Eu, uid_));
    EXPECT_TRUE(raced);
    EXPECT_EQ(result.effectiveRegion, DataProtectionRegion::Row);
    EXPECT_EQ(cloud_.document(QStringLiteral("(default)"), route())->value(u"region").toString(), QStringLiteral("row"));
}

TEST_F(RegionRoutingTest, DeletedAccountsAreRefusedBeforeTheirRegionIsRead) {
    putRoute(Map{{"region", Value("us")}, {"deleted", Value(true)}});
    EXPECT_THROW(run(routing_->createAndVerifyRoutingDocument(DataProtectionRegion::Us, uid_)), AccountDeletedException);
    EXPECT_THROW(run(routing_->getUserRegion(uid_)), AccountDeletedException);
    EXPECT_THROW(run(routing_->resolveRegionDefensively(uid_)), AccountDeletedException);
    EXPECT_EQ(commitsTo(QStringLiteral("(default)")), 0);
}

struct StoredRegionCase {
    const char *name;
    std::optional<Value> region;
    std::optional<DataProtectionRegion> want;
};
const StoredRegionCase kStoredRegionCases[] = {
    {"eu", Value("eu"), DataProtectionRegion::Eu},
    {"row", Value("row"), DataProtectionRegion::Row},
    {"other_case", Value("EU"), std::nullopt},
    {"unknown", Value("asia"), std::nullopt},
    {"not_text", Value(3), std::nullopt},
    {"absent", std::nullopt, std::nullopt},
};

TEST_F(RegionRoutingTest, OnlyTheThreeExactNamesCountAsARegion) {
    for (const auto &c : kStoredRegionCases) {
        Map fields{{"createdAt", Value(Timestamp{1700000000, 0})}};
        if (c.region) fields.set(QStringLiteral("region"), *c.region);
        putRoute(fields);
        EXPECT_EQ(run(routing_->getUserRegion(uid_)), c.want) << c.name;
    }
}

TEST_F(RegionRoutingTest, AnOldAccountWithDataInTheDefaultDatabaseIsBackfilledAsUs) {
    cloud_.putDocument(QStringLiteral("(default)"), QStringLiteral("users/") + uid_, Map{{"email", Value("ann@example.com")}});
    EXPECT_EQ(run(routing_->resolveRegionDefensively(uid_)), DataProtectionRegion::Us);
    EXPECT_EQ(cloud_.document(QStringLiteral("(default)"), route())->value(u"region").toString(), QStringLiteral("us"));
    EXPECT_EQ(regionCalls(), 0);
}

TEST_F(RegionRoutingTest, NoRouteAndNoUserDataAsksForARegionChoice) {
    EXPECT_THROW(run(routing_->resolveRegionDefensively(uid_)), RegionSelectionRequiredException);
    EXPECT_FALSE(cloud_.document(QStringLiteral("(default)"), route()).has_value());
}

TEST_F(RegionRoutingTest, PermissionDeniedThenAGoodReReadNeedsNoCallable) {
    putRoute(Map{{"region", Value("eu")}});
    firebase::fake::Fault denied;
    denied.method = "GET";
    denied.pathContains = route();
    denied.status = 403;
    denied.body = R"({"error":{"code":403,"status":"PERMISSION_DENIED","message":"Missing or insufficient permissions."}})";
    cloud_.addFault(denied);
    EXPECT_EQ(run(routing_->resolveRegionDefensively(uid_)), DataProtectionRegion::Eu);
    EXPECT_EQ(regionCalls(), 0);
}

TEST_F(RegionRoutingTest, AnUnreachableDatabaseFallsBackToTheCallable) {
    putRoute(Map{{"region", Value("row")}});
    firebase::fake::Fault down;
    down.pathContains = QStringLiteral("/documents/");
    down.status = 503;
    down.times = -1;
    cloud_.addFault(down);
    EXPECT_EQ(run(routing_->resolveRegionDefensively(uid_)), DataProtectionRegion::Row);
    EXPECT_EQ(regionCalls(), 1);
}

struct CallableAnswerCase {
    const char *name;
    Value answer;
    const char *wantPrefix;  // nullptr: resolves to row
};
const CallableAnswerCase kCallableAnswers[] = {
    {"row", Value(Map{{"region", Value("row")}}), nullptr},
    {"list", Value(Array{Value("row")}), "Unexpected response shape: List"},
    {"bad_region", Value(Map{{"region", Value("asia")}}), "Invalid region in response: asia"},
    {"upper_case", Value(Map{{"region", Value("ROW")}}), "Invalid region in response: ROW"},
};

TEST_F(RegionRoutingTest, TheCallableAnswerIsCheckedBeforeItIsUsed) {
    for (const auto &c : kCallableAnswers) {
        const Value answer = c.answer;
        cloud_.setCallable(QStringLiteral("us-central1"), QStringLiteral("getUserRegion"),
                           [answer](const firebase::fake::CallableRequest &) {
                               return firebase::fake::CallableReply::ok(answer);
                           });
        RegionRoutingHttpsClient https(*app_);
        try {
            EXPECT_EQ(run(https.resolveRegion()), DataProtectionRegion::Row) << c.name;
            EXPECT_EQ(c.wantPrefix, nullptr) << c.name;
        } catch (const RegionResolutionException &e) {
            ASSERT_NE(c.wantPrefix, nullptr) << c.name << ": " << e.what();
            EXPECT_TRUE(e.text().startsWith(QString::fromLatin1(c.wantPrefix))) << c.name << ": " << e.what();
        }
    }
}

TEST_F(RegionRoutingTest, BothPathsFailingNeedsAConnection) {
    cloud_.setUnavailable(true);
    try {
        run(routing_->resolveRegionDefensively(uid_));
        FAIL() << "resolved without a server";
    } catch (const RequiresConnectivityException &e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Region resolution failed via Firestore and HTTPS: "))) << e.what();
    }
}

TEST_F(RegionRoutingTest, ThreeFailedAttemptsWaitThenMakeALastCheck) {
    firebase::fake::Fault broken;
    broken.pathContains = route();
    broken.status = 500;
    broken.body = R"({"error":{"code":500,"status":"INTERNAL","message":"boom"}})";
    broken.times = -1;
    cloud_.addFault(broken);
    const qint64 start = clock_->monotonicMs();
    try {
        runAdvancing(routing_->createAndVerifyRoutingDocument(DataProtectionRegion::Us, uid_));
        FAIL() << "no route could be written";
    } catch (const SignupFailedException &e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Unable to establish data region after 3 attempts: "))) << e.what();
    }
    // 500 ms after the first attempt and 1,000 ms after the second.
    EXPECT_GE(clock_->monotonicMs() - start, 1'500);
    // Three attempts and the last check each read the route once.
    EXPECT_EQ(cloud_.requestsTo(route()).size(), 4u);
}

}  // namespace
