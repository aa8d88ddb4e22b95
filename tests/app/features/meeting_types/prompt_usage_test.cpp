// Quick-prompt usage on the loopback cloud: a use merges exactly one entry of the usage document,
// an unreadable entry is skipped without losing the others, a load waits for the account's regional
// database, and a second sign-in never shows the first user's counts; the ranking reads the counts.
#include "cloud_fixture.h"
#include "core/prompts/quick_prompt_resolver.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/meeting_types/prompt_usage_service.h"
#include "shell/quick_prompt_wiring.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

// Drives PromptUsageService against a cloud held by the fixture: each test seeds the usage
// document, calls the service, then compares the stored document or the recorded requests with
// what the service reports. SetUp signs in the first user and readies the static regional service
// before the usage service is built, and TearDown takes this apart in reverse. run() waits for a
// task the test holds, while settle() polls for the result of a load that hands the test no task.
class PromptUsageTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        // Only a raw pointer is handed over; app_ keeps ownership, so the static service must be
        // cleared again before the fixture's members are destroyed.
        RegionalFirestoreService::setApp(app_.get());
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        service_ = std::make_unique<PromptUsageService>(promptUsageAccount());
        service_->onInit();
    }
    void TearDown() override {
        // The usage service goes first, while the regional service is still set up. Static state
        // left behind here would carry into the next test.
        service_.reset();
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
    }
    static QString path(const QString &uid) { return "users/" + uid + "/settings/prompt_usage"; }
    // A document that doesn't exist reads as an empty map, so a missing write fails an expectation
    // instead of dereferencing an empty optional.
    Map doc(const QString &uid) { return cloud_.document("(default)", path(uid)).value_or(Map{}); }
    // Takes any Value rather than a number, so a test can also store a count of the wrong type.
    static Value entry(Value count) { return Value(Map{{"count", std::move(count)}}); }

    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<PromptUsageService> service_;
};

TEST_F(PromptUsageTest, AUseMergesOneEntryAndKeepsTheRestOfTheDocument) {
    // The neighbour key in the same group would reveal a write that replaces the group's map, and
    // the second group one that replaces the document.
    cloud_.putDocument("(default)", path(uid_),
                       Map{{"business_meetings", Value(Map{{"v11:0:0", entry(qint64(4))}})},
                           {"sales_meeting", Value(Map{{"custom:p1", entry(qint64(1))}})}});
    run(service_->loadUsageData());
    ASSERT_TRUE(service_->isLoaded());

    run(service_->recordUsage("business_meetings", "v11:0:1"));
    const Map after = doc(uid_);
    const Map business = after.value(u"business_meetings").map();
    EXPECT_EQ(business.value(u"v11:0:0").map().value(u"count"), Value(qint64(4)));
    EXPECT_EQ(business.value(u"v11:0:1").map().value(u"count"), Value(qint64(1)));
    EXPECT_TRUE(business.value(u"v11:0:1").map().value(u"lastUsed").toTimestamp());
    EXPECT_EQ(after.value(u"sales_meeting").map().value(u"custom:p1").map().value(u"count"), Value(qint64(1)));
    // On the wire: a merge whose only writes are the two transforms of the entry, its key quoted.
    const auto commits = cloud_.requestsTo(":commit");
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(commits.empty());
    const auto write = nlohmann::json::parse(commits.back().body.toStdString())["writes"][0];
    // With an empty mask no plain field is overwritten. The count is raised by the server, so the
    // request carries the step of 1 and not a total.
    EXPECT_EQ(write["updateMask"]["fieldPaths"], nlohmann::json::array()) << write.dump();
    ASSERT_EQ(write["updateTransforms"].size(), 2u) << write.dump();
    // The key contains colons, so it needs backticks to count as one segment of the field path.
    EXPECT_EQ(write["updateTransforms"][0]["fieldPath"], "business_meetings.`v11:0:1`.count");
    // Firestore's JSON form carries 64-bit integers as strings, hence "1" in quotes.
    EXPECT_EQ(write["updateTransforms"][0]["increment"], nlohmann::json({{"integerValue", "1"}}));
    EXPECT_EQ(write["updateTransforms"][1]["fieldPath"], "business_meetings.`v11:0:1`.lastUsed");
    EXPECT_EQ(write["updateTransforms"][1]["setToServerValue"], "REQUEST_TIME");

    // A second use adds to the count in the cloud.
    run(service_->recordUsage("business_meetings", "v11:0:1"));
    EXPECT_EQ(doc(uid_).value(u"business_meetings").map().value(u"v11:0:1").map().value(u"count"), Value(qint64(2)));
    // The key was absent at load, so the service's own count went 0, 1, 2 in step with the cloud,
    // with no reload requested here.
    EXPECT_EQ(service_->getUsageForType("business_meetings").value("v11:0:1").count, 2);

    // A custom-type prompt used once ranks after the built-in prompt used twice, though its group
    // leads without any use.
    run(service_->recordUsage("business_meetings", customSessionTypeQuickPromptKey("t1", 0)));
    // One goal with two prompts gives the keys v11:0:0 and v11:0:1. With the custom prompt the
    // counts are now 4, 2 and 1, which is the order expected below.
    MeetingType type{"business_meetings", "Business", "", "briefcase",
                     {Goal{"Goal", {Prompt{"S0", "F0", "L0"}, Prompt{"S1", "F1", "L1"}}}}};
    CustomSessionTypeSnapshot snapshot;
    snapshot.customSessionTypeId = "t1";
    snapshot.quickPrompts = {CustomQuickPrompt{"Risk check", "Any risk?"}};
    const auto ranked = resolveQuickPrompts(std::nullopt, std::nullopt, {}, type, std::nullopt, service_.get(), snapshot);
    ASSERT_EQ(ranked.size(), 3);
    EXPECT_EQ(ranked[0].promptKey, "v11:0:0");  // four uses
    EXPECT_EQ(ranked[1].promptKey, "v11:0:1");
    EXPECT_EQ(ranked[2].promptKey, "cst:t1:0");
}

TEST_F(PromptUsageTest, AnUnreadableEntryIsSkippedAndTheOthersLoad) {
    // Damage at three depths: a count that is text, a whole group that isn't a map, and a single
    // entry that isn't a map. Good entries sit beside the bad ones.
    cloud_.putDocument(
        "(default)", path(uid_),
        Map{{"business_meetings", Value(Map{{"v11:0:0", entry("many")},
                                            {"v11:0:1", Value(Map{{"count", Value(qint64(3))},
                                                                  {"lastUsed", Value("2026-01-01T00:00:00Z")}})},
                                            {"v11:0:2", entry(2.9)}})},
            {"journalism", Value("not a map")},
            {"sales_meeting", Value(Map{{"custom:p1", entry(qint64(1))}, {"custom:p2", Value("x")}})}});
    run(service_->loadUsageData());
    const PromptUsageMap business = service_->getUsageForType("business_meetings");
    EXPECT_FALSE(business.contains("v11:0:0"));
    EXPECT_EQ(business.value("v11:0:1").count, 3);
    // The time was stored as text rather than as a timestamp value, and is still read.
    EXPECT_EQ(business.value("v11:0:1").lastUsed, Timestamp::parseRfc3339(u"2026-01-01T00:00:00Z"));
    // The fraction is cut off: 2.9 becomes 2, where rounding would give 3.
    EXPECT_EQ(business.value("v11:0:2").count, 2);
    EXPECT_TRUE(service_->getUsageForType("journalism").isEmpty());
    EXPECT_EQ(service_->getUsageForType("sales_meeting").keys(), QStringList{"custom:p1"});
    EXPECT_TRUE(service_->isLoaded());
}

TEST_F(PromptUsageTest, ASecondSignInClearsTheFirstUsersCountsBeforeItsOwnLoad) {
    cloud_.putDocument("(default)", path(uid_), Map{{"journalism", Value(Map{{"v11:0:0", entry(qint64(5))}})}});
    run(service_->loadUsageData());
    // Makes sure there is a count to clear; otherwise the empty map after sign-out would prove
    // nothing.
    ASSERT_EQ(service_->getUsageForType("journalism").value("v11:0:0").count, 5);

    run(app_->auth().signOut());
    EXPECT_TRUE(service_->getUsageForType("journalism").isEmpty());
    const QString other = signIn(*app_, "bob@example.com");
    // Stored before the region is switched, so a load that ran too early would find this entry and
    // fail the checks below.
    cloud_.putDocument("(default)", path(other), Map{{"journalism", Value(Map{{"v11:1:0", entry(qint64(1))}})}});
    // The region is still the first account's: the load waits instead of reading anything.
    QCoreApplication::processEvents();
    EXPECT_TRUE(service_->getUsageForType("journalism").isEmpty());
    EXPECT_FALSE(service_->isLoaded());

    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, other));
    // Must follow initialize(): this call tells the waiting service that the region now belongs to
    // the signed-in account.
    service_->onRegionalServiceReady();
    settle([&] { return service_->isLoaded(); });
    EXPECT_EQ(service_->loadedForUid(), other);
    // Compares the full key list, so a leftover v11:0:0 from the first user would fail as well.
    EXPECT_EQ(service_->getUsageForType("journalism").keys(), QStringList{"v11:1:0"});

    // Signed out, a use writes nothing and counts nothing.
    run(app_->auth().signOut());
    // Taken after sign-out and just before the use, so one extra commit would change the number.
    const size_t commits = cloud_.requestsTo(":commit").size();
    run(service_->recordUsage("journalism", "v11:1:0"));
    EXPECT_EQ(cloud_.requestsTo(":commit").size(), commits);
    EXPECT_TRUE(service_->getUsageForType("journalism").isEmpty());
}

}  // namespace
