// The sharing calls against the development cloud's own functions: a session named by its local
// id is shared under its cloud id, links and shares are listed live and revoked, a single-use link
// is opened once, and the calls' refusals and malformed answers fail clearly.
#include <QTimer>

#include <firebase/errors.h>
#include <firebase/functions.h>

#include "cloud_fixture.h"
#include "features/sharing/session_share_validator.h"
#include "features/sharing/share_controller.h"
#include "features/sharing/share_service.h"
#include "support/share_service_twin.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The three addresses the service builds its links from. The tests spell out the results: a
// session link starts with the first one plus /shared/, a public link with the second plus /s/.
// Names under .invalid are reserved and never resolve, so a link followed by mistake reaches
// nobody.
const ShareHosts kHosts{QStringLiteral("https://app.rozi.invalid"), QStringLiteral("share.rozi.invalid"), QStringLiteral("share-eu.rozi.invalid")};

// Each test starts with one signed-in owner, one cloud session and a ShareService whose
// surroundings are scripted. Function calls and Firestore reads go to the fixture's cloud, while
// the local session lookups are answered from row_ and full_. The scripted lambdas read the
// members when they are called, so a test can change full_, cloudSyncOn_ or orgAccount_ midway and
// the same service sees it on its next call.
class ShareServiceTest : public CloudFixture {
protected:
    // The order matters: the functions are installed before any client calls them, and the sign-in
    // yields uid_, which the document path, row_ and the environment all need. The service is
    // therefore made last.
    void SetUp() override {
        CloudFixture::SetUp();
        cloud_.installDevelopmentFunctions();
        app_ = client("a");
        uid_ = signIn(*app_, "demo@rozi.dev");
        // The local id 7 and the cloud id cloud-7 differ on purpose, so a request carrying the
        // wrong one shows. The cloudSyncEnabled mark lets the session pass the share check without
        // being uploaded first.
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-7",
                           Map{{"title", Value("Weekly sync")}, {"recap", Value("Budget review.")}, {"cloudSyncEnabled", Value(true)}});
        // row_ is what the ownership lookup answers and has no transcript or duration. full_ adds
        // both, because the share check refuses a session that lacks either.
        row_ = Json{{"id", 7}, {"firestore_id", "cloud-7"}, {"user_id", uid_.toStdString()}, {"title", "Weekly sync"}};
        full_ = row_;
        full_["transcript"] = "Speaker 1: Budget review.";
        full_["duration"] = 1800;
        service_ = std::make_unique<ShareService>(environmentFor(*app_, uid_));
    }

    // Builds the surroundings for one account. The first test calls it a second time for a guest,
    // so both services then share this fixture's row_, full_, switches and counters and differ
    // only in the app and the uid.
    ShareServiceTwin::Script environmentFor(FirebaseApp &app, const QString &uid) {
        ShareServiceTwin::Script e;
        // The lambdas copy this pointer, not the app itself, so the app has to outlive each
        // service made from the result.
        FirebaseApp *a = &app;
        e.currentUid = [a] { return a->auth().currentUid(); };
        e.database = [a] { return &a->firestore(); };
        // The name is noted before the call goes out, so sentTo_ also holds calls that end in an
        // error. Its emptiness therefore proves that nothing was even tried.
        e.call = [this, a](QString name, Map data) -> QCoro::Task<Map> {
            sentTo_ << name;
            const Value answer = co_await a->functions().httpsCallable(name).call(Value(std::move(data)));
            co_return answer.map();
        };
        // Accepts the session under its local or its cloud id, and only for the account the
        // environment was made for. Anything else, such as target 99, answers nothing and becomes
        // the service's "Session not found" refusal.
        e.ownedSession = [this, uid](QString owner, QString target) -> std::optional<Json> {
            if (owner != uid || (target != "7" && target != "cloud-7")) return std::nullopt;
            return row_;
        };
        e.fullSession = [this](Json) -> QCoro::Task<std::optional<Json>> {
            const Json copy = full_;  // co_return of a member would move it out
            co_return copy;
        };
        // The real validator runs here; only its document reader is supplied.
        e.validate = [a](Json session, QString owner) -> QCoro::Task<ShareValidationResult> {
            auto checking = session_share_validator::validateForSharing(std::move(session), std::move(owner),
                                                                        [a](QString path) -> QCoro::Task<std::optional<Map>> {
                                                                            // Asks the server and not the client's cache, so a
                                                                            // stale local copy can't decide whether a session
                                                                            // may be shared.
                                                                            const DocumentSnapshot doc = co_await a->firestore().doc(path).get(Source::Server);
                                                                            if (!doc.exists()) co_return std::nullopt;
                                                                            co_return doc.data();
                                                                        });
            co_return co_await std::move(checking);
        };
        e.cloudSyncOn = [this] { return cloudSyncOn_; };
        // The count makes the lookup itself visible: a test can demand that a refused topic was
        // never looked up at all.
        e.ownTopicCloudId = [this](QString, QString) -> std::optional<QString> {
            ++topicLookups_;
            return QStringLiteral("topic-cloud");
        };
        e.isOrgAccount = [this] { return orgAccount_; };
        // The upload step has an environment of its own. It gets the same account and, further
        // down, the same database, so an upload lands in the document that the share check read.
        e.upload.currentUid = e.currentUid;
        e.upload.fullSession = [this](std::optional<qint64>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            const Json copy = full_;
            co_return copy;
        };
        // No separate local session, no running recording and no chat: what an upload writes comes
        // from full_ and can be checked field by field.
        e.upload.localSession = [](qint64) -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; };
        e.upload.isRecordingHere = [](QString) { return false; };
        e.upload.chatText = [](QString, std::optional<qint64>) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        e.upload.structuredChat = [](QString, std::optional<qint64>) -> QCoro::Task<std::vector<Json>> { co_return std::vector<Json>{}; };
        e.upload.regionalDatabase = e.database;
        e.reloadSessions = [this] { ++reloads_; };
        e.hosts = kHosts;
        return e;
    }
    // Lets the listeners poll once more.
    void poll() {
        // Moves the fixture's clock instead of waiting real seconds. One pass of the event loop
        // may not carry a request, its answer and the listener's callback, hence the twenty
        // passes; callers still settle on the condition they need.
        clock_->advance(6s);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // The body of the latest request to one function, as raw bytes so that key order can be
    // checked. If the function was never called the result is empty, and a contains check on it
    // fails instead of reading the back of an empty list.
    QByteArray lastBodyTo(const QString &function) const {
        const auto sent = cloud_.requestsTo(function);
        return sent.empty() ? QByteArray() : sent.back().body;
    }

    // Declared before service_, and so destroyed after it: the service's lambdas hold a plain
    // pointer to this app.
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    Json row_;
    Json full_;
    std::unique_ptr<ShareService> service_;
    // Names of the functions called through a service's environment, in order. Calls a test makes
    // directly on a client's functions() don't appear here.
    QStringList sentTo_;
    // The defaults let a share through: sync is on and the account is a personal one. Tests for
    // refusals flip one of them.
    bool cloudSyncOn_ = true;
    bool orgAccount_ = false;
    int topicLookups_ = 0;
    int reloads_ = 0;
};

// The road of a single-use link: made on the session by its local id, listed among the owner's
// links, opened once by a second account (which then lists the share and gets the session through
// getSharedSessions), refused to a third, and revoked.
TEST_F(ShareServiceTest, ASingleUseLinkIsMadeListedOpenedOnceAndRevoked) {
    ShareController controller(service_.get());
    controller.refreshShares();
    // An empty list is also what the controller shows before its first answer, so the check below
    // means something only once the lists are ready.
    settle([&] { return controller.listsReady(); });
    EXPECT_TRUE(controller.shareLinks().empty());

    const std::optional<QString> url = run(controller.shareViaLink("7", "Weekly sync", "session"));
    ASSERT_TRUE(url) << controller.errorText().toStdString();
    EXPECT_TRUE(lastBodyTo("createShareLink").contains(R"("targetId":"cloud-7")")) << "the function never sees a local id";
    EXPECT_EQ(controller.generatedLink(), *url);
    // Takes the part after the last slash: a url ending in /shared/abc gives abc. The same id then
    // names the listed link, the calls' linkId and the share_links document.
    const QString linkId = url->section('/', -1);
    EXPECT_EQ(*url, "https://app.rozi.invalid/shared/" + linkId);
    // The controller learns of the new link through its listener, so the clock has to move before
    // the list can hold it.
    poll();
    settle([&] { return controller.shareLinks().size() == 1; });
    const ShareLink listed = controller.shareLinks()[0];
    EXPECT_EQ(listed.id, linkId);
    EXPECT_EQ(listed.meta.value("title"), "Weekly sync");
    EXPECT_FALSE(listed.isUsed());

    // A second client with its own sign-in, so that owner and guest are both signed in at once.
    auto guest = client("b");
    const QString guestUid = signIn(*guest, "guest@rozi.dev");
    // Looking at the link doesn't use it up: the accessShareLink call that follows still succeeds
    // on this single-use link.
    const Value info = run(guest->functions().httpsCallable("validateShareLink").call(Value(Map{{"linkId", Value(linkId)}})));
    EXPECT_EQ(info.map().value(u"targetTitle").toString(), "Weekly sync");
    EXPECT_EQ(info.map().value(u"type").toString(), "session");
    EXPECT_EQ(info.map().value(u"alreadyHasAccess"), Value(false));
    run(guest->functions().httpsCallable("accessShareLink").call(Value(Map{{"linkId", Value(linkId)}})));
    const Value shared = run(guest->functions().httpsCallable("getSharedSessions").call(Value(Map{{"limit", Value(100)}})));
    // Stops the test here when the list isn't exactly one long, because the next line reads its
    // first entry.
    ASSERT_EQ(shared.map().value(u"sessions").array().size(), 1u);
    const Map item = shared.map().value(u"sessions").array()[0].map();
    EXPECT_EQ(item.value(u"sessionId").toString(), "cloud-7");
    EXPECT_EQ(item.value(u"ownerId").toString(), uid_);
    EXPECT_EQ(item.value(u"data").map().value(u"recap").toString(), "Budget review.");

    // Declared after the guest's client and so destroyed before it, which the pointers in its
    // environment require.
    ShareService guestService(environmentFor(*guest, guestUid));
    // The callback writes into this vector by reference. It stands before the listening handle so
    // that the handle goes first and no late answer writes into a vector that is gone.
    std::vector<Share> withGuest;
    auto listening = guestService.listenSharedWithMe([&](std::vector<Share> list) { withGuest = std::move(list); }, {});
    settle([&] { return withGuest.size() == 1; });
    EXPECT_EQ(withGuest[0].type, "session");
    EXPECT_EQ(withGuest[0].meta.value("title"), "Weekly sync");

    auto third = client("c");
    signIn(*third, "third@rozi.dev");
    try {
        run(third->functions().httpsCallable("accessShareLink").call(Value(Map{{"linkId", Value(linkId)}})));
        // Without this line a call that wrongly succeeded would skip the catch and the test would
        // pass.
        ADD_FAILURE() << "a used link opened again";
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), "already-exists");
    }

    poll();
    // The wait evaluates this again and again, also while the list is empty, so the size is tested
    // before the first element is read.
    settle([&] { return !controller.shareLinks().empty() && controller.shareLinks()[0].isUsed(); });
    EXPECT_TRUE(run(controller.revokeShareLink(linkId)));
    poll();
    settle([&] { return controller.shareLinks().empty(); });
    // Revoking keeps the document and turns its active field off; it is the owner's list that
    // drops the link.
    EXPECT_FALSE(cloud_.document("(default)", "share_links/" + linkId)->value(u"active").toBool());
}

// An invitation goes to the development cloud's invitation hook (no mail leaves the machine) and
// answers the invitation's result.
TEST_F(ShareServiceTest, AnInvitationIsHandedToTheInvitationHook) {
    QStringList invited;
    // Address and url are joined by one space. A single string then proves who was invited and
    // with which link, and its last path segment still gives the link id.
    cloud_.setInvitationHook([&invited](const QString &address, const QString &url) { invited << address + " " + url; });
    ShareController controller(service_.get());
    const auto result = run(controller.shareViaEmail("Ana@Rozi.dev", "7", "Weekly sync", "session"));
    ASSERT_TRUE(result) << controller.errorText().toStdString();
    EXPECT_EQ((*result)["success"], true);
    EXPECT_EQ((*result)["type"], "invitation_sent");
    // The answer repeats the address as it was typed, while the hook below receives it in lower
    // case.
    EXPECT_EQ((*result)["message"], "Invitation is being sent to Ana@Rozi.dev");
    ASSERT_EQ(invited.size(), 1);
    EXPECT_TRUE(invited[0].startsWith("ana@rozi.dev https://app.rozi.invalid/shared/")) << invited[0].toStdString();
    EXPECT_FALSE(controller.isSendingEmail());

    // The invitation opens for the invited address only: a forwarded link tells another account
    // nothing, not even the session's title or its owner's address.
    const Value linkId(invited[0].section('/', -1));
    auto other = client("c");
    signIn(*other, "other@rozi.dev");
    // Both functions must give the same not-found, so neither looking nor opening reveals that the
    // link exists.
    for (const char *function : {"validateShareLink", "accessShareLink"}) {
        SCOPED_TRACE(function);
        try {
            run(other->functions().httpsCallable(function).call(Value(Map{{"linkId", linkId}})));
            ADD_FAILURE() << "an invitation opened for another account";
        } catch (const FirebaseFunctionsException &e) {
            EXPECT_EQ(e.code(), "not-found");
        }
    }
    // The invited account comes last: its success also shows that the two refused attempts didn't
    // use up the link.
    auto ana = client("b");
    signIn(*ana, "ana@rozi.dev");
    const Value info = run(ana->functions().httpsCallable("validateShareLink").call(Value(Map{{"linkId", linkId}})));
    EXPECT_EQ(info.map().value(u"targetTitle").toString(), "Weekly sync");
    run(ana->functions().httpsCallable("accessShareLink").call(Value(Map{{"linkId", linkId}})));
    const Value shared = run(ana->functions().httpsCallable("getSharedSessions").call(Value(Map{})));
    EXPECT_EQ(shared.map().value(u"sessions").array().size(), 1u);
}

// The hydration of one shared session asks for it by its ids and gets that one, even past the
// hundred sessions a plain list answers.
TEST_F(ShareServiceTest, ASharedSessionAskedForByItsIdsIsAnsweredPastTheListsBound) {
    auto guest = client("b");
    const QString guestUid = signIn(*guest, "guest@rozi.dev");
    // 101 shares, one more than a plain list answers. They are written straight into the store,
    // without the service or its share check.
    for (int i = 0; i < 101; ++i) {
        // Pads the number to three digits: 7 becomes s-007 and 100 stays s-100. The ids then sort
        // in number order and s-100 is the last of them.
        const QString id = QStringLiteral("s-%1").arg(i, 3, 10, QLatin1Char('0'));
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/" + id, Map{{"title", Value("Session " + id)}});
        cloud_.putDocument("(default)", "shares/share-" + id,
                           Map{{"ownerId", Value(uid_)}, {"sharedWithUserId", Value(guestUid)}, {"type", Value("session")},
                               {"targetId", Value(id)}, {"active", Value(true)}});
    }
    // Sends the request as given, so an empty map asks for the plain list and a map with ids asks
    // for one session.
    auto sessionsOf = [&](Map request) {
        const Value answer = run(guest->functions().httpsCallable("getSharedSessions").call(Value(std::move(request))));
        return answer.map().value(u"sessions").array();
    };
    EXPECT_EQ(sessionsOf({}).size(), 100u);
    const auto one = sessionsOf(Map{{"sessionId", Value("s-100")}, {"ownerId", Value(uid_)}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].map().value(u"data").map().value(u"title").toString(), "Session s-100");
    // The right session under the wrong owner is an empty answer and not an error. An id with a
    // path in it, as on the next line, is refused outright.
    EXPECT_TRUE(sessionsOf(Map{{"sessionId", Value("s-100")}, {"ownerId", Value(guestUid)}}).empty());
    EXPECT_THROW(sessionsOf(Map{{"sessionId", Value("../s-100")}}), FirebaseFunctionsException);
}

// A sign-out while a link is being made leaves nothing of it for the next account.
TEST_F(ShareServiceTest, ALinkThatEndsAfterASignOutChangesNothing) {
    ShareController controller(service_.get());
    // A QCoro task starts at once and runs to its first suspension, so the link is already being
    // made when the account data is reset on the next line.
    auto making = controller.shareViaLink("7", "Weekly sync", "session");
    run(controller.resetUserData());
    EXPECT_FALSE(run(std::move(making)));
    EXPECT_TRUE(controller.generatedLink().isEmpty());
    // The dropped result must not turn into an error either: the next account would see a failure
    // it had no part in.
    EXPECT_TRUE(controller.errorText().isEmpty());
    EXPECT_FALSE(controller.isGeneratingLink());
}

// A link or public link that ends after its sheet was closed and the sheet opened again (for
// another session) never shows there as that sheet's own link, nor is handed back to be copied;
// an invitation still answers that it went out, without touching the new sheet's state.
TEST_F(ShareServiceTest, AResultForAnEarlierSheetStaysOutOfTheReopenedOne) {
    ShareController controller(service_.get());
    // All three operations are started and none is awaited, so each is still under way when the
    // sheet is reset. The reset doesn't cancel them; they run to their end, and only then does
    // each decide what to do with its result.
    auto making = controller.shareViaLink("7", "Weekly sync", "session");
    auto publishing = controller.createPublicLink(30, PublicShareScope{}, "7", "Weekly sync");
    auto inviting = controller.shareViaEmail("ana@rozi.dev", "7", "Weekly sync", "session");
    controller.resetDialogState();
    EXPECT_FALSE(run(std::move(making)));
    EXPECT_FALSE(run(std::move(publishing)));
    EXPECT_TRUE(run(std::move(inviting))) << "an invitation that went out still says so";
    EXPECT_FALSE(controller.isSendingEmail());
    EXPECT_TRUE(controller.generatedLink().isEmpty());
    EXPECT_FALSE(controller.publicLinkResult());
    EXPECT_TRUE(controller.errorText().isEmpty());

    // The reopened sheet's own link still lands.
    const auto own = run(controller.shareViaLink("7", "Weekly sync", "session"));
    // Shows that dropping late results is tied to the earlier sheet and doesn't leave the
    // controller refusing all that follow.
    ASSERT_TRUE(own);
    EXPECT_EQ(controller.generatedLink(), *own);
    EXPECT_FALSE(controller.isGeneratingLink());
}

// The public link's request carries the six scope flags and the expiry in the fixed order, and
// its answer is checked before it is used.
TEST_F(ShareServiceTest, APublicLinkSendsItsScopeInOrderAndRefusesAMalformedAnswer) {
    // The recap flag is on by default. Only the transcript is switched on here, so the expected
    // body has exactly these two as true.
    PublicShareScope scope;
    scope.transcript = true;
    const PublicShareLinkResult made = run(service_->createPublicLink(30, {}, scope, "7", "Weekly sync"));
    // Compares the text of the body. Parsing it first would hide a change in the order of the
    // keys, which is what this check is for.
    EXPECT_TRUE(lastBodyTo("createPublicShareLink").contains(
        R"({"data":{"type":"session","targetId":"cloud-7","targetTitle":"Weekly sync","scope":{"recap":true,"minutes":false,"todos":false,"sessionNotes":false,"transcript":true,"chat":false},"expiresInDays":30}})"))
        << lastBodyTo("createPublicShareLink").toStdString();
    EXPECT_EQ(made.shareUrl, "https://share.rozi.invalid/s/" + made.linkId);
    ASSERT_TRUE(made.expiresAt);
    // daysTo counts calendar days, so the moments that pass between the request and this check
    // don't matter as long as the date stays the same.
    EXPECT_EQ(made.expiresAt->daysTo(Clock::instance().now().addDays(30)), 0);

    const PublicShareLinkResult never = run(service_->createPublicLink(std::nullopt, {}, PublicShareScope{}, "7", "Weekly sync"));
    // A link without an end sends an explicit null; the key is not left out.
    EXPECT_TRUE(lastBodyTo("createPublicShareLink").contains(R"("expiresInDays":null)"));
    EXPECT_FALSE(never.expiresAt);

    // Replaces the function with one whose linkId is the number 12 beside a url that looks right.
    // The id must be refused for its type, not read as the text "12".
    cloud_.setCallable("us-central1", "createPublicShareLink", [](const fake::CallableRequest &) {
        return fake::CallableReply::ok(Value(Map{{"linkId", Value(12)}, {"shareUrl", Value("https://share.rozi.invalid/s/12")}}));
    });
    try {
        run(service_->createPublicLink(7, {}, PublicShareScope{}, "7", "Weekly sync"));
        ADD_FAILURE() << "a numeric link id was taken";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Invalid public share response");
    }
}

// The cloud's refusals of a public link become their own failures, so the dialog can say why.
TEST_F(ShareServiceTest, APublicLinkWithoutRecapOrContentFailsWithItsOwnKind) {
    // Empties the session's recap but keeps it marked as synced, so the share check passes and the
    // refusal comes from the function.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-7", Map{{"recap", Value("")}, {"cloudSyncEnabled", Value(true)}});
    EXPECT_THROW(run(service_->createPublicLink(7, {}, PublicShareScope{}, "7", "Weekly sync")), PublicShareRecapRequiredException);
    // With the recap switched off and the other flags off by default, nothing is left to share.
    // That is a different failure from asking for a recap that is empty.
    EXPECT_THROW(run(service_->createPublicLink(7, {}, PublicShareScope{false}, "7", "Weekly sync")), PublicShareContentRequiredException);
}

// A revocation whose call fails still counts when the server's copy already reads inactive; an
// active or missing link passes the first failure on.
TEST_F(ShareServiceTest, AFailedRevokeOfAnInactiveLinkCountsAsDone) {
    // One inactive and one active link, with a third id that has no document. The function is then
    // made to fail for all of them, so only the stored copy can make the outcomes differ.
    cloud_.putDocument("(default)", "share_links/gone", Map{{"ownerId", Value(uid_)}, {"active", Value(false)}});
    cloud_.putDocument("(default)", "share_links/live", Map{{"ownerId", Value(uid_)}, {"active", Value(true)}});
    cloud_.setCallable("us-central1", "revokeShareLink", [](const fake::CallableRequest &) {
        return fake::CallableReply::error("DEADLINE_EXCEEDED", "timed out");
    });
    EXPECT_NO_THROW(run(service_->revokeShareLink("gone")));
    // Forgets the call just made for the link "gone"; otherwise the emptiness check below would
    // fail on it.
    sentTo_.clear();
    EXPECT_THROW(run(service_->revokeShareLink("../gone")), ShareException);
    EXPECT_THROW(run(service_->revokeShare("")), ShareException);
    EXPECT_TRUE(sentTo_.isEmpty()) << "an id that is no document id is never sent";
    // The error that reaches the caller is the function's own type, not the ShareException used
    // for malformed ids.
    EXPECT_THROW(run(service_->revokeShareLink("live")), FirebaseFunctionsException);
    EXPECT_THROW(run(service_->revokeShareLink("missing")), FirebaseFunctionsException);
}

// What is refused before any function is called.
TEST_F(ShareServiceTest, TargetsThatCannotBeSharedAreRefusedBeforeTheCall) {
    cloudSyncOn_ = false;
    try {
        run(service_->createLinkShare({}, "topic-1", "Roadmap", "topic"));
        ADD_FAILURE();
    } catch (const ShareException &e) {
        EXPECT_EQ(e.message(), "shareTopic.needsCloudSync");
    }
    EXPECT_EQ(topicLookups_, 0) << "the sync switch is checked before the topic is looked up";
    try {
        // The ownership script knows only 7 and cloud-7. Cloud sync is still off here, yet the
        // refusal is about the session, so the switch tested above doesn't decide for sessions.
        run(service_->createLinkShare({}, "99", "Other", "session"));
        ADD_FAILURE();
    } catch (const ShareException &e) {
        EXPECT_EQ(e.message(), "Session not found or you don't have permission to share it");
    }
    // A duration is present and above zero but still counts as missing. The e-mail path reports
    // this as a result with an errorKey, where the link path throws.
    full_["duration"] = 0.4;
    const Json declined = run(service_->createEmailShare({}, "ana@rozi.dev", "7", "Weekly sync", "session"));
    EXPECT_EQ(declined, (Json{{"success", false}, {"errorKey", "shareSync.missingDuration"}}));
    EXPECT_FALSE(sentTo_.contains("createShareLink"));
    // full_ still has the bad duration at this point. Getting "Not authenticated" instead of the
    // duration's error shows that the sign-in is checked first.
    app_->auth().signOut();
    try {
        run(service_->createLinkShare({}, "7", "Weekly sync", "session"));
        ADD_FAILURE();
    } catch (const ShareException &e) {
        EXPECT_EQ(e.message(), "Not authenticated");
    }
}

// A session whose cloud copy is not marked for sharing is uploaded once the user agrees, and the
// share is made in the same operation; declining or an organisation account uploads nothing.
TEST_F(ShareServiceTest, ASessionNotInTheCloudForSharingIsUploadedOnlyAfterTheUserAgrees) {
    // Replaces the session with one that carries neither mark. webOnly exists only in the cloud,
    // so it will show whether the later upload merges or overwrites.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-7", Map{{"title", Value("Weekly sync")}, {"webOnly", Value(4)}});
    full_["recap"] = "Budget review.";
    QStringList asked;
    // Makes a confirmation that notes the reason it was asked with and then gives the fixed
    // answer. The notes go into one list across all calls, so its size counts every question.
    auto answer = [&asked](bool yes) {
        return [&asked, yes](QString reason) -> QCoro::Task<bool> {
            asked << reason;
            co_return yes;
        };
    };
    try {
        run(service_->createLinkShare(answer(false), "7", "Weekly sync", "session"));
        ADD_FAILURE();
    } catch (const ShareException &e) {
        EXPECT_EQ(e.message(), "shareSync.userDeclined");
    }
    EXPECT_EQ(run(service_->createEmailShare(answer(false), "ana@rozi.dev", "7", "Weekly sync", "session")),
              (Json{{"success", false}, {"errorKey", "shareSync.userDeclined"}}));
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_ + "/sessions/cloud-7")->contains(u"manuallySyncedForShare"));

    // The confirmation would say yes, but it isn't reached: the failure is needsCloudSync and not
    // userDeclined, and the list of questions keeps its two entries.
    orgAccount_ = true;
    try {
        run(service_->createLinkShare(answer(true), "7", "Weekly sync", "session"));
        ADD_FAILURE();
    } catch (const ShareException &e) {
        EXPECT_EQ(e.message(), "shareSync.needsCloudSync");
    }
    EXPECT_EQ(asked.size(), 2) << "an organisation account is never asked";

    orgAccount_ = false;
    const auto link = run(service_->createLinkShare(answer(true), "7", "Weekly sync", "session"));
    // Two entries come from the declined link and the declined e-mail, the third from this agreed
    // one.
    EXPECT_EQ(asked, QStringList({"shareSync.needsCloudSync", "shareSync.needsCloudSync", "shareSync.needsCloudSync"}));
    EXPECT_TRUE(link.value("url").startsWith("https://app.rozi.invalid/shared/"));
    const auto stored = cloud_.document("(default)", "users/" + uid_ + "/sessions/cloud-7");
    EXPECT_EQ(stored->value(u"manuallySyncedForShare"), Value(true));
    EXPECT_EQ(stored->value(u"recap").toString(), "Budget review.");
    EXPECT_EQ(stored->value(u"webOnly"), Value(4)) << "the cloud copy's other fields stay";
    // One upload in the whole test, hence one reload; the declined and refused attempts caused
    // none.
    EXPECT_EQ(reloads_, 1);
}

// The share check: a transcript, a duration and a cloud document marked as synced or uploaded
// for sharing (as booleans).
TEST_F(ShareServiceTest, TheShareCheckNeedsTranscriptDurationAndAMarkedCloudDocument) {
    // One row of the check: the fields to lay over full_, the document the reader answers and the
    // verdict expected.
    struct Case {
        const char *name;
        Json change;
        std::optional<Map> document;
        ShareValidationResult want;
    };
    // The only failing verdict in the table with canSync set, because an upload can cure it. A
    // missing transcript or duration stays missing whatever is uploaded.
    const ShareValidationResult notInCloud{false, true, "shareSync.needsCloudSync"};
    const Case cases[] = {
        {"valid", Json::object(), Map{{"cloudSyncEnabled", Value(true)}}, {true, false, ""}},
        {"uploaded once", Json::object(), Map{{"manuallySyncedForShare", Value(true)}}, {true, false, ""}},
        {"blank transcript", Json{{"transcript", "  "}}, Map{{"cloudSyncEnabled", Value(true)}}, {false, false, "shareSync.missingTranscript"}},
        {"duration 0.4", Json{{"duration", 0.4}}, Map{{"cloudSyncEnabled", Value(true)}}, {false, false, "shareSync.missingDuration"}},
        {"duration text 0", Json{{"duration", "0"}}, Map{{"cloudSyncEnabled", Value(true)}}, {false, false, "shareSync.missingDuration"}},
        {"sync as text", Json::object(), Map{{"cloudSyncEnabled", Value("true")}}, notInCloud},
        {"no document", Json::object(), std::nullopt, notInCloud},
        {"no cloud id", Json{{"firestore_id", " "}}, Map{{"cloudSyncEnabled", Value(true)}}, notInCloud},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy so that one case's change doesn't reach the next. update replaces the
        // keys it is given, and an empty object leaves the session as it was.
        Json session = full_;
        session.update(c.change);
        // The reader ignores the path and always answers the case's document. In the case without
        // a cloud id a perfectly good document is on offer, so the blank id alone must cause the
        // refusal.
        const auto result = run(session_share_validator::validateForSharing(
            session, uid_, [&c](QString) -> QCoro::Task<std::optional<Map>> { co_return c.document; }));
        EXPECT_EQ(result.isValid, c.want.isValid);
        EXPECT_EQ(result.canSync, c.want.canSync);
        EXPECT_EQ(result.errorKey, c.want.errorKey);
    }
}

}  // namespace
