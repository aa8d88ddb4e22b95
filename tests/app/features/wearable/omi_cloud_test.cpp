// The Omi wearable link and transcript follower against the loopback cloud: the link state comes
// from the callable functions as the signed-in account, and the live query of a session's
// segments delivers every change in order until its stream is dropped.
#include <QSignalSpy>
#include <QTemporaryDir>

#include <firebase/errors.h>

#include "cloud_fixture.h"
#include "features/wearable/omi_controller.h"
#include "shell/wearable_wiring.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/account_cloud.h"
#include "features/speech/cloud/omi_transcript_source.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;

namespace {

// The fixture connects one signed-in client to the loopback cloud and publishes it through
// process-wide setters, so the services under test find this test's app and preferences. SetUp
// hands out raw pointers while the members keep ownership, and TearDown clears those pointers
// before the members are destroyed. Tests script functions with answer, write documents with
// putSegment and read back who called from callers_.
class OmiCloudTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        CallableService::setApp(app_.get());
        // The resets come before initialize below, so that call does not build on state an earlier
        // test left in these process-wide services.
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        registry().put(std::make_unique<CallableService>());
        // Sign-in must come before initialize, which takes the uid. The same uid later forms the
        // document paths in putSegment and the expected entries in callers_.
        uid_ = signIn(*app_, "omi@example.com");
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        FirestoreService::markAuthComplete();
    }
    void TearDown() override {
        // The registry is emptied first, while the app and preferences that its services may use
        // still exist. The setters then drop the raw pointers before app_ and prefs_ are
        // destroyed.
        registry().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        CallableService::setApp(nullptr);
        FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    // `name` answers `reply` and records the uid of every caller.
    void answer(const QString &name, fake::CallableReply reply) {
        // The handler copies name and reply but reaches callers_ through this, so it may only run
        // while the fixture lives. Calling answer again for the same name replaces the reply,
        // which the link test uses to turn omiStatus from unlinked to linked.
        cloud_.setCallable(QStringLiteral("us-central1"), name, [this, name, reply](const fake::CallableRequest &r) {
            callers_ << name + QLatin1Char(':') + (r.caller ? r.caller->uid : QStringLiteral("anonymous"));
            return reply;
        });
    }
    void putSegment(const QString &session, const QString &id, const Map &fields) {
        // The path lies under uid_, so these segments belong to the signed-in account. The id is
        // only the document's name and is not stored as a field.
        cloud_.putDocument(QStringLiteral("(default)"),
                           QStringLiteral("users/%1/sessions/%2/omiSegments/%3").arg(uid_, session, id), fields);
    }
    static Map segment(const QString &text, double start) {
        return Map{{"text", Value(text)}, {"startTime", Value(start)}, {"endTime", Value(start + 1)}};
    }

    // Members are destroyed in reverse order, so the store goes before the directory that holds
    // its file.
    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    QStringList callers_;
};

TEST_F(OmiCloudTest, StatusComesFromTheCallableAsTheSignedInAccount) {
    struct Case {
        const char *name;
        std::optional<fake::CallableReply> reply;  // none: the function is not deployed
        bool linked;
        std::optional<QString> omiUid;
        bool error;
    };
    // The undeployed row has to stay first. A handler installed by answer remains for the
    // following rows, so a row without a reply placed after "linked" would get that earlier
    // answer.
    const std::vector<Case> cases{
        {"not deployed", std::nullopt, false, std::nullopt, false},
        {"linked", fake::CallableReply::ok(Value(Map{{"isLinked", Value(true)}, {"omiUid", Value("omi-9")}})), true,
         QString("omi-9"), false},
        {"not linked", fake::CallableReply::ok(Value(Map{{"isLinked", Value(false)}})), false, std::nullopt, false},
        {"refused", fake::CallableReply::error("PERMISSION_DENIED", "no"), false, std::nullopt, true},
    };
    for (const auto &c : cases) {
        if (c.reply) answer(QStringLiteral("omiStatus"), *c.reply);
        callers_.clear();
        // A new controller for each row keeps the link state and error text of one row out of the
        // next.
        OmiController controller(wearable_wiring::omiCloudFunctions(registry().find<CallableService>()), nullptr);
        run(controller.refreshStatus());
        EXPECT_EQ(controller.linked(), c.linked) << c.name;
        EXPECT_EQ(controller.omiUid(), c.omiUid) << c.name;
        EXPECT_EQ(controller.errorText().has_value(), c.error) << c.name;
        EXPECT_FALSE(controller.busy()) << c.name;
        // Comparing the whole list also proves that one refresh makes exactly one call. The
        // undeployed row has no handler that could record a caller.
        if (c.reply) EXPECT_EQ(callers_, QStringList{"omiStatus:" + uid_}) << c.name;
    }
}

TEST_F(OmiCloudTest, LinkRequestEndsWhenTheCloudReportsTheLinkAndUnlinkFailuresArePassedOn) {
    answer(QStringLiteral("omiCreateLinkNonce"),
           fake::CallableReply::ok(Value(Map{{"expiresAt", Value(clock_->now().addSecs(300).toString(Qt::ISODateWithMs))}})));
    answer(QStringLiteral("omiStatus"), fake::CallableReply::ok(Value(Map{{"isLinked", Value(false)}})));
    OmiController controller(wearable_wiring::omiCloudFunctions(registry().find<CallableService>()), nullptr);
    run(controller.startWaitingForLink());
    ASSERT_TRUE(controller.waitingForLink());
    EXPECT_EQ(controller.linkExpiresAt(), clock_->now().addSecs(300));

    // The uid arrives as the number 7 and must come out as the text "7".
    answer(QStringLiteral("omiStatus"), fake::CallableReply::ok(Value(Map{{"isLinked", Value(true)}, {"omiUid", Value(7)}})));
    // Advancing the virtual clock by 5 s makes the next status poll due, and settle then waits for
    // its answer to reach the controller.
    clock_->advance(5s);
    settle([&] { return controller.linked(); });
    EXPECT_EQ(controller.omiUid(), QString("7"));
    EXPECT_FALSE(controller.waitingForLink());
    EXPECT_TRUE(callers_.contains("omiCreateLinkNonce:" + uid_));

    answer(QStringLiteral("omiUnlink"), fake::CallableReply::error("UNAVAILABLE", "try later"));
    // The failure must do two things: reach the caller as an exception and stay behind as the
    // controller's error text.
    EXPECT_THROW(run(controller.unlinkAccount()), FirebaseFunctionsException);
    EXPECT_TRUE(controller.errorText().has_value());

    // Signed out, nothing is asked of the cloud.
    run(app_->auth().signOut());
    // Clearing after sign-out leaves only what the refresh does. The omiStatus handler is still
    // installed and would record even an anonymous caller, so an empty list means no status call
    // arrived.
    callers_.clear();
    run(controller.refreshStatus());
    EXPECT_TRUE(callers_.isEmpty());
}

TEST_F(OmiCloudTest, LiveQueryFollowsOneSessionsSegmentsInOrderUntilDropped) {
    // Written out of order on purpose of the check: start 20 goes in before start 10, and the
    // other session holds the earliest start, 5. "first second" therefore needs both sorting by
    // time and filtering by session.
    putSegment("s1", "b", segment("second", 20));
    putSegment("s1", "a", segment("first", 10));
    putSegment("s2", "x", segment("other session", 5));
    OmiTranscriptSource source(std::make_shared<AppAccountDatabase>());
    auto stream = source.watchSession("s1", uid_);
    QSignalSpy updated(stream.get(), &OmiTranscriptStream::updated);
    QSignalSpy failed(stream.get(), &OmiTranscriptStream::failed);
    settle([&] { return !updated.isEmpty(); });
    // Reads the newest update on each call. It needs at least one recorded signal, which the
    // settle above guarantees.
    auto last = [&] { return updated.last().at(0).value<OmiTranscriptUpdate>(); };
    EXPECT_EQ(last().text, "first second");
    ASSERT_EQ(last().segments.size(), 2u);
    EXPECT_EQ(last().segments[0].value(u"omiSegmentId").toString(), "a") << "the document id stands in for a missing one";

    // A segment that arrives late but started earlier takes its place; blank ones are left out.
    putSegment("s1", "c", segment("between", 15));
    // With starts 10, 12, 15 and 20, the blank text at 12 would fall between "first" and
    // "between". Dropping it leaves three segments out of four documents.
    putSegment("s1", "d", segment("   ", 12));
    clock_->advance(5s);
    settle([&] { return last().text == "first between second"; });
    EXPECT_EQ(last().segments.size(), 3u);
    EXPECT_TRUE(failed.isEmpty());

    // Dropping the stream ends the query: later changes reach nobody.
    const auto before = cloud_.requestsTo(QStringLiteral("omiSegments")).size();
    // The request count is taken just before the stream goes, so a query that kept running would
    // raise it during the two clock steps below.
    stream.reset();
    putSegment("s1", "e", segment("after", 30));
    clock_->advance(5s);
    clock_->advance(5s);
    QCoreApplication::processEvents();
    EXPECT_EQ(cloud_.requestsTo(QStringLiteral("omiSegments")).size(), before);
}

TEST_F(OmiCloudTest, AnotherAccountsSessionIsRefusedAsAFailure) {
    // This user is created but not signed in here. The app still acts as uid_, so the watch below
    // asks for a path that belongs to somebody else.
    const QString other = cloud_.createUser(QStringLiteral("someone@example.com"), QStringLiteral("pw-123456"));
    cloud_.putDocument(QStringLiteral("(default)"), QStringLiteral("users/%1/sessions/s1/omiSegments/a").arg(other),
                       segment("private", 1));
    OmiTranscriptSource source(std::make_shared<AppAccountDatabase>());
    auto stream = source.watchSession("s1", other);
    QSignalSpy updated(stream.get(), &OmiTranscriptStream::updated);
    QSignalSpy failed(stream.get(), &OmiTranscriptStream::failed);
    settle([&] { return !failed.isEmpty(); });
    // Updates before the failure are allowed as long as they carry no text. With no update at all
    // the loop passes.
    for (const auto &u : updated) EXPECT_TRUE(u.at(0).value<OmiTranscriptUpdate>().text.isEmpty());
}

}  // namespace
