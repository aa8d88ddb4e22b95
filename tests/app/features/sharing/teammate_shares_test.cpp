// Teammate shares: the owner shares a session with a teammate through the development cloud's team
// functions and the teammate lists and opens it; the answers of the wrong shape and the server's
// errors reach the callers in their one mapped form; the sessions list merges the shares by date
// under the list's filter; the controller keeps one share per session and closes a withdrawn one.
#include <firebase/errors.h>
#include <firebase/functions.h>

#include "cloud_fixture.h"
#include "features/sharing/teammate_share_controller.h"
#include "features/sharing/teammate_share_list_seam.h"
#include "features/sharing/teammate_share_service.h"

using namespace firebase;
using namespace sharing;
using firebase::testing::CloudFixture;
using Json = nlohmann::ordered_json;

namespace {

// The claims, the seeded organisation and the service calls all use this one id, so caller and
// membership agree; the refusal of a foreign organisation needs a different id and passes
// "other-org".
const QString kOrg = QStringLiteral("rozi-demo-org");

// Turns a signed-in app into the call function the service takes: the name and request go out
// through that app's callable and the map of the answer comes back. The closure holds a raw
// pointer, so the app has to outlive each service built on it. Errors are not caught here; they
// travel up through the await into the service.
TeammateShareService::Call callThrough(FirebaseApp &app) {
    FirebaseApp *a = &app;
    return [a](QString name, Map data) -> QCoro::Task<Map> {
        const Value answer = co_await a->functions().httpsCallable(name).call(Value(std::move(data)));
        co_return answer.map();
    };
}

// The role in these claims is set apart from the role given to addOrganizationMember, so a test
// that changes one has to change the other to keep them in agreement.
Map orgClaims(const QString &role) { return Map{{"orgId", Value(kOrg)}, {"role", Value(role)}}; }

class TeammateSharesTest : public CloudFixture {
protected:
    // The order matters: the uids exist only after signIn, and the profile, the memberships and
    // the session path are all built from them.
    void SetUp() override {
        CloudFixture::SetUp();
        cloud_.installDevelopmentFunctions();
        owner_ = client("owner");
        ownerUid_ = signIn(*owner_, "demo@rozi.dev", orgClaims("owner"));
        cloud_.putDocument("(default)", "users/" + ownerUid_, Map{{"name", Value("Demo")}});
        ana_ = client("ana");
        anaUid_ = signIn(*ana_, "ana@rozi.dev", orgClaims("member"));
        cloud_.seedOrganization(kOrg, "Rozi Demo Team", "membersChoice");
        cloud_.addOrganizationMember(kOrg, ownerUid_, "owner");
        cloud_.addOrganizationMember(kOrg, anaUid_, "member");
        // The session lies under the owner's uid and in its raw stored form, with a fractional
        // duration and the spoken text under "conversations"; the teammate later reads that text
        // as a transcript segment. The start, in milliseconds, is 2025-12-29T09:20:00Z.
        cloud_.putDocument("(default)", "users/" + ownerUid_ + "/sessions/cloud-7",
                           Map{{"title", Value("Weekly sync")},
                               {"recap", Value("Budget review.")},
                               {"duration", Value(30.4)},
                               {"startTime", Value(Timestamp::fromMilliseconds(1'767'000'000'000))},
                               {"conversations", Value(Array{Value(Map{{"speakerId", Value(0)}, {"text", Value("Hello")}})})}});
    }

    // The fixture owns the apps, so they outlive the services in a test body, which only borrow
    // them through callThrough.
    std::unique_ptr<FirebaseApp> owner_, ana_;
    QString ownerUid_, anaUid_;
};

TEST_F(TeammateSharesTest, ATeammateAddedByTheOwnerListsAndOpensTheSessionUntilRemoved) {
    TeammateShareService owner(callThrough(*owner_));
    TeammateShareService ana(callThrough(*ana_));

    // The owner is a member of the organisation too, yet the single candidate must be the
    // teammate: nobody is offered their own session.
    const TeammateSharePeople before = run(owner.access(kOrg, "cloud-7"));
    ASSERT_EQ(before.candidates.size(), 1u);
    EXPECT_EQ(before.candidates[0].uid, anaUid_);
    EXPECT_TRUE(before.canAdd);
    EXPECT_FALSE(before.addBlockedReason);

    const TeammateShareChange added = run(owner.add(kOrg, "cloud-7", {anaUid_}));
    EXPECT_EQ(added.peopleCount, 1);
    EXPECT_EQ(added.notified, 1);
    // Asks again instead of relying on the answer to add, so the share is known to be stored and
    // not merely counted.
    EXPECT_EQ(run(owner.access(kOrg, "cloud-7")).people.size(), 1u);

    // The listing is kept past the removal below, because its locator is needed once more when the
    // row itself has gone from the list.
    const TeammateShareListing listed = run(ana.list(kOrg));
    ASSERT_EQ(listed.rows.size(), 1u);
    EXPECT_EQ(listed.rows[0].session.title, "Weekly sync");
    EXPECT_EQ(listed.rows[0].session.ownerDisplayName, "Demo");
    EXPECT_FALSE(listed.truncated);
    const SharedSessionProjection projection = run(ana.get(kOrg, listed.rows[0].locator()));
    EXPECT_EQ(projection.recap, "Budget review.");
    ASSERT_EQ(projection.transcriptSegments.size(), 1u);
    EXPECT_EQ(projection.transcriptSegments[0]["text"], "Hello");
    // The owner's own list holds no share of their own session.
    EXPECT_TRUE(run(owner.list(kOrg)).rows.empty());

    run(owner.remove(kOrg, "cloud-7", anaUid_));
    EXPECT_TRUE(run(ana.list(kOrg)).rows.empty());
    // Opens with the locator obtained while the share existed: holding an old locator must not be
    // enough. FAIL returns from the test without throwing, so the handler below sees only the
    // service's exception.
    try {
        run(ana.get(kOrg, listed.rows[0].locator()));
        FAIL() << "a removed share still opened";
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_TRUE(TeammateShareService::isUnavailable(e));
        EXPECT_TRUE(e.message().isEmpty());  // the server's message never reaches the caller
    }
}

TEST_F(TeammateSharesTest, TheServerRefusesWhatThePolicyAndTheSessionForbid) {
    TeammateShareService owner(callThrough(*owner_));
    // Sharing with everyone blocks adding individual people, with its reason.
    run(owner.setEveryone(kOrg, "cloud-7", true));
    // The teammate sees the session without having been added by name. The temporary service lives
    // until the end of the full expression, which covers the whole run.
    EXPECT_EQ(run(TeammateShareService(callThrough(*ana_)).list(kOrg)).rows.size(), 1u);
    // A plain EXPECT_THROW would check only the type; the code and the reason in the details have
    // to be read as well.
    try {
        run(owner.add(kOrg, "cloud-7", {anaUid_}));
        FAIL();
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), "failed-precondition");
        EXPECT_EQ(e.details().map().value(u"reason").toString(), "everyone-on");
    }
    // A session that is not in the cloud is not ready to share.
    const TeammateSharePeople missing = run(owner.access(kOrg, "device-only"));
    // An unknown session is answered rather than thrown: adding is off and a reason is given.
    EXPECT_FALSE(missing.canAdd);
    EXPECT_EQ(missing.addBlockedReason.value_or(""), "session-not-ready");
    // A locked policy refuses the member's own choice; members' choice takes it.
    const Value state = run(ana_->functions().httpsCallable("teamSetCloudSyncPreference")
                                .call(Value(Map{{"orgId", Value(kOrg)}, {"preference", Value("off")}})));
    EXPECT_EQ(state.map().value(u"preference").toString(), "off");
    // Seeding the same id again switches the policy, so this has to come after the choice that
    // must be accepted. The same call with "on" is then refused.
    cloud_.seedOrganization(kOrg, "Rozi Demo Team", "enforceOff");
    EXPECT_THROW(run(ana_->functions().httpsCallable("teamSetCloudSyncPreference")
                         .call(Value(Map{{"orgId", Value(kOrg)}, {"preference", Value("on")}}))),
                 FirebaseFunctionsException);
    // Another organisation's id is refused.
    EXPECT_THROW(run(TeammateShareService(callThrough(*ana_)).list("other-org")), FirebaseFunctionsException);
}

// ---- the answers' shapes

Map header(const QString &owner = "u1", const QString &session = "s1") {
    // These fields are common to a list row and a projection. The defaults "u1" and "s1" match the
    // locator the projection test asks for, so a changed default would make the valid answer look
    // like another session's.
    return Map{{"ownerUid", Value(owner)}, {"ownerDisplayName", Value("Demo")}, {"sessionId", Value(session)},
               {"title", Value("Weekly sync")}, {"duration", Value(30)}, {"sessionType", Value("meeting")}};
}

// The smallest changes to this valid answer make the broken cases, so it has to stay acceptable to
// the parser. The controller test also serves it, with the session id replaced.
Map projectionAnswer() {
    Map m = header();
    m.set("projectionVersion", Value(1));
    // The texts are empty but present. Empty is accepted while a missing one is refused, as the
    // "no recap" case shows.
    for (const char *key : {"transcript", "recap", "meeting_minutes", "session_notes"}) m.set(key, Value(""));
    // The "extra" key is there to be dropped by the parser.
    m.set("transcriptSegments", Value(Array{Value(Map{{"speakerId", Value(1)}, {"speakerLabel", Value("Ana")},
                                                       {"text", Value("Hi")}, {"extra", Value(true)}})}));
    // The due date is an explicit null, which is allowed and has to come out as null; a number in
    // its place is refused.
    m.set("user_todos", Value(Array{Value(Map{{"id", Value("t1")}, {"text", Value("Send")}, {"completed", Value(false)},
                                              {"dueDate", Value()}})}));
    return m;
}

TEST(TeammateShareAnswers, AProjectionOfTheWrongShapeOrAnotherSessionIsRefusedWhole) {
    const TeammateShareLocator asked{"u1", "s1"};
    // The unspoiled answer is parsed first; were it refused, every broken case would throw for the
    // wrong reason and still pass.
    const SharedSessionProjection ok = parseSharedSessionProjection(projectionAnswer(), asked);
    // Comparing the exact text shows both that "extra" is gone and that the speaker id is still
    // the integer 1, since a real would print as 1.0.
    EXPECT_EQ(ok.transcriptSegments[0].dump(), R"({"speakerId":1,"speakerLabel":"Ana","text":"Hi"})");
    EXPECT_TRUE(ok.userTodos[0]["dueDate"].is_null());

    // Each entry spoils one thing only, so a case that stops throwing points at the single check
    // that was lost.
    const std::vector<std::pair<const char *, std::function<void(Map &)>>> broken = {
        {"version 2", [](Map &m) { m.set("projectionVersion", Value(2)); }},
        {"no version", [](Map &m) { m.remove(u"projectionVersion"); }},
        {"another owner", [](Map &m) { m.set("ownerUid", Value("u2")); }},
        {"another session", [](Map &m) { m.set("sessionId", Value("s2")); }},
        {"real speaker id",
         [](Map &m) {
             // 1.0 equals 1 in value but is held as a real, and the parser goes by the type.
             m.set("transcriptSegments", Value(Array{Value(Map{{"speakerId", Value(1.0)}, {"speakerLabel", Value("A")}, {"text", Value("x")}})}));
         }},
        {"numeric due date",
         [](Map &m) {
             m.set("user_todos", Value(Array{Value(Map{{"id", Value("t")}, {"text", Value("x")}, {"completed", Value(true)}, {"dueDate", Value(3)}})}));
         }},
        {"no recap", [](Map &m) { m.remove(u"recap"); }},
        {"textual duration", [](Map &m) { m.set("duration", Value("30")); }},
    };
    for (const auto &[name, spoil] : broken) {
        // A fresh answer for each case, so one case's damage does not carry over and hide the
        // next.
        Map m = projectionAnswer();
        spoil(m);
        EXPECT_THROW(parseSharedSessionProjection(m, asked), TeammateShareResponseException) << name;
    }
}

TEST(TeammateShareAnswers, ListsAndAccessAnswersNeedTheirRequiredFields) {
    Map row = header();
    // The common header has no share date, and a list row needs one.
    row.set("sharedAt", Value("2026-12-01T10:00:00Z"));
    const TeammateShareListing listing = parseTeammateShareList(Map{{"sessions", Value(Array{Value(row)})}, {"truncated", Value(true)}});
    ASSERT_EQ(listing.rows.size(), 1u);
    EXPECT_TRUE(listing.truncated);
    // Read in UTC so the hour does not depend on the zone of the machine running the test.
    EXPECT_EQ(listing.rows[0].sharedAt.toUTC().time().hour(), 10);
    // The row is good; leaving out "truncated" is enough to refuse the answer.
    EXPECT_THROW(parseTeammateShareList(Map{{"sessions", Value(Array{Value(row)})}}), TeammateShareResponseException);
    row.set("sharedAt", Value("yesterday"));
    // "truncated" is given this time, so the unreadable date is the only thing wrong.
    EXPECT_THROW(parseTeammateShareList(Map{{"sessions", Value(Array{Value(row)})}, {"truncated", Value(false)}}),
                 TeammateShareResponseException);

    // The blocked reason and the candidate's former-member mark are left out on purpose: they are
    // optional and read as no reason and false, whereas a candidate without a label is refused
    // below.
    Map access{{"everyone", Value(false)}, {"people", Value(Array{})}, {"canAdd", Value(true)},
               {"candidates", Value(Array{Value(Map{{"uid", Value("u2")}, {"label", Value("Ana")}})})}, {"emailsDisabled", Value(false)}};
    const TeammateSharePeople people = parseTeammateSharePeople(access);
    EXPECT_FALSE(people.addBlockedReason);
    EXPECT_FALSE(people.candidates[0].formerMember);
    access.set("candidates", Value(Array{Value(Map{{"uid", Value("u2")}})}));
    EXPECT_THROW(parseTeammateSharePeople(access), TeammateShareResponseException);
    // Counts have to be whole numbers, so 1.5 is refused rather than rounded.
    EXPECT_THROW(parseTeammateShareChange(Map{{"everyone", Value(false)}, {"notified", Value(1.5)}, {"peopleCount", Value(1)}}),
                 TeammateShareResponseException);
}

TEST(TeammateShareAnswers, ServerErrorsKeepOnlyTheirStandardCodeAndKnownReason) {
    // An empty expectedReason also means that the mapped error must carry null details.
    struct Case {
        QString code;
        Value details;
        QString expectedCode;
        QString expectedReason;
    };
    // The unknown reason "quota" is dropped while its code stays; "count" is dropped beside a
    // known reason; a code outside the standard set becomes "unknown".
    const std::vector<Case> cases = {
        {"resource-exhausted", Value(Map{{"reason", Value("quota")}}), "resource-exhausted", ""},
        {"failed-precondition", Value(Map{{"reason", Value("everyone-on")}, {"count", Value(3)}}), "failed-precondition", "everyone-on"},
        {"failed-precondition", Value(Map{{"reason", Value("session-not-ready")}}), "failed-precondition", "session-not-ready"},
        {"teapot", Value(), "unknown", ""},
    };
    for (const Case &c : cases) {
        try {
            // mapError hands back an exception pointer instead of throwing, so it is rethrown here
            // to be inspected.
            std::rethrow_exception(TeammateShareService::mapError(
                std::make_exception_ptr(FirebaseFunctionsException(c.code, "secret server text", c.details))));
        } catch (const FirebaseFunctionsException &e) {
            EXPECT_EQ(e.code(), c.expectedCode) << c.code.toStdString();
            EXPECT_TRUE(e.message().isEmpty());
            EXPECT_EQ(e.details().map().value(u"reason").toString(), c.expectedReason) << c.code.toStdString();
            if (c.expectedReason.isEmpty()) EXPECT_TRUE(e.details().isNull());
            // Exactly one key may remain beside a known reason, which proves "count" was removed;
            // null details read as an empty map, hence 0.
            EXPECT_EQ(e.details().map().keys().size(), c.expectedReason.isEmpty() ? 0 : 1);
        }
    }
    // A foreign exception is turned into the functions exception, so callers have one type to
    // catch for failed calls, while a wrong-shape exception passes through with its own type.
    EXPECT_THROW(std::rethrow_exception(TeammateShareService::mapError(std::make_exception_ptr(std::runtime_error("x")))),
                 FirebaseFunctionsException);
    EXPECT_THROW(std::rethrow_exception(TeammateShareService::mapError(std::make_exception_ptr(TeammateShareResponseException()))),
                 TeammateShareResponseException);
}

// ---- merging into the sessions list

TeammateShare shareAt(const QString &session, const QString &start, double minutes) {
    TeammateShare s;
    s.session.ownerUid = "u1";
    s.session.ownerDisplayName = "Demo";
    s.session.sessionId = session;
    // The id doubles as the title, so the order of rows can be checked by titles alone.
    s.session.title = session;
    // An empty start leaves the field unset, which makes the row fall back to its share date.
    if (!start.isEmpty()) s.session.startTime = parseIsoDateTime(start);
    s.session.duration = firebase::Value(minutes);
    // Older than every start used with this helper, so a merge that sorted by share date instead
    // of start would put the rows in the wrong place.
    s.sharedAt = *parseIsoDateTime("2020-01-01T00:00:00");
    return s;
}

// Cuts rows down to their titles for comparing order; a row without one gives an empty string
// instead of throwing.
std::vector<std::string> titles(const std::vector<Json> &rows) {
    std::vector<std::string> out;
    for (const Json &r : rows) out.push_back(r.value("title", std::string()));
    return out;
}

TEST(TeammateShareMerge, TeammateRowsJoinByDateOnlyUnderFiltersTheyCanMeet) {
    // The undated row sits in the middle on purpose: a merge has to move it last, while a filter
    // that keeps teammates out leaves it where it is.
    const std::vector<Json> own = {Json{{"title", "own-new"}, {"date", "2026-12-03T10:00:00.000"}, {"duration", 45}},
                                   Json{{"title", "own-undated"}},
                                   Json{{"title", "own-old"}, {"date", "2026-12-01T10:00:00.000"}, {"duration", 10}}};
    const std::vector<TeammateShare> shares = {shareAt("mate-mid", "2026-12-02T10:00:00", 40),
                                               shareAt("mate-same", "2026-12-01T10:00:00", 5)};

    // Newest first. "own-old" and "mate-same" share the same start, and on such a tie the own row
    // goes first.
    EXPECT_EQ(titles(TeammateShareListSeam::mergeRows(own, shares, SessionFilter(), false)),
              (std::vector<std::string>{"own-new", "mate-mid", "own-old", "mate-same", "own-undated"}));
    // Oldest first: the dated rows are reordered, but the tie still favours the own row and the
    // undated row is still last.
    EXPECT_EQ(titles(TeammateShareListSeam::mergeRows(own, shares, SessionFilter(), true)),
              (std::vector<std::string>{"own-old", "mate-same", "mate-mid", "own-new", "own-undated"}));

    // Filters that no teammate row gets through, whatever its data: "mate-same" starts on 1
    // December and is still left out under that very date.
    const std::vector<std::pair<const char *, SessionFilter>> ownOnly = {
        {"topic", SessionFilter(TopicFilter::NoTopicOnly, {})},
        {"type", SessionFilter(TopicFilter::Any, {"interview"})},
        {"date", SessionFilter(TopicFilter::Any, {}, std::nullopt, QDate(2026, 12, 1))},
    };
    // The own rows come back unchanged in content and order. The merge does not filter them
    // itself: "own-new" of 3 December stays under the date filter, so the caller has to pass rows
    // already filtered.
    for (const auto &[name, filter] : ownOnly)
        EXPECT_EQ(titles(TeammateShareListSeam::mergeRows(own, shares, filter, false)), titles(own)) << name;

    // A duration bucket admits the teammate rows whose rounded minutes fall in it.
    const auto bucket = TeammateShareListSeam::mergeRows({}, shares, SessionFilter(TopicFilter::Any, {}, DurationBucket::M30to60), false);
    // 40 minutes falls in the bucket from 30 to 60 and 5 does not.
    EXPECT_EQ(titles(bucket), (std::vector<std::string>{"mate-mid"}));
    // No start and 0.4 minutes: the duration rounds down to 0 and is still written.
    const Json row = TeammateShareListSeam::rowFor(shareAt("tiny", "", 0.4));
    EXPECT_EQ(row["duration"], 0);
    EXPECT_EQ(row["date"], "2020-01-01T00:00:00.000");  // dated by when it was shared
    EXPECT_TRUE(TeammateShareListSeam::isTeammateRow(row));
    // The row carries enough to find the share again, so a click on a merged row needs no lookup
    // in the list of shares.
    EXPECT_EQ(TeammateShareListSeam::locatorOf(row), (TeammateShareLocator{"u1", "tiny"}));
}

// A row is written field by field in a fixed order: texts beyond ASCII keep their UTF-8 and the
// start keeps every digit down to the millisecond once moved into the list's zone.
TEST(TeammateShareMerge, ARowKeepsItsFieldsTextsAndStartInTheListsZone) {
    // The start is chosen to cross midnight and the year: 23:59:58.045Z plus two hours is
    // 01:59:58.045 on 1 January 2027. The 29.6 minutes round up to 30.
    TeammateShare share = shareAt(QStringLiteral("Zoë's 会议 🎙"), "2026-12-31T23:59:58.045Z", 29.6);
    share.session.ownerDisplayName = QStringLiteral("Ça va");
    share.session.formerMember = true;
    // The order of the keys here is part of the expectation, because the ordered JSON type keeps
    // it and the texts are compared whole.
    const Json expected = {{"_teammate_share", true},
                           {"is_shared", true},
                           {"date", "2027-01-01T01:59:58.045"},
                           {"duration", 30},
                           {"title", "Zoë's 会议 🎙"},
                           {"firestore_id", "Zoë's 会议 🎙"},
                           {"_team_owner_uid", "u1"},
                           {"_team_owner_label", "Ça va"},
                           {"_team_read_only", true},
                           {"_team_has_start", true},
                           {"_team_former_member", true}};
    EXPECT_EQ(TeammateShareListSeam::rowFor(share, QTimeZone(2 * 3600)).dump(), expected.dump());

    // Covers a millisecond part with a leading zero, a start without milliseconds, which gains
    // ".000", and an offset: 23:30 at +01:00 is 22:30 in UTC.
    const std::vector<std::pair<const char *, const char *>> starts = {
        {"2026-03-04T05:06:07.089Z", "2026-03-04T05:06:07.089"},
        {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07.000"},
        {"2026-03-04T23:30:00+01:00", "2026-03-04T22:30:00.000"},
    };
    for (const auto &[start, date] : starts)
        EXPECT_EQ(TeammateShareListSeam::rowFor(shareAt("s", start, 1), QTimeZone::utc())["date"], date) << start;
}

// ---- the controller

class FixedAccess final : public TeamAccessSource {
public:
    TeamAccess access() const override { return access_; }
    quint64 accountGeneration() const override { return generation_; }
    // Both values are stored before the signal goes out, so a listener that reads them from its
    // handler never sees the new account with the old generation.
    void set(TeamAccess a, quint64 generation) {
        access_ = std::move(a);
        generation_ = generation;
        emit accessChanged();
    }
    TeamAccess access_{"ana", "org", "member", true, false};
    quint64 generation_ = 1;
};

// Repeated ids give repeated rows, which is how the duplicate reaches the controller.
Map listAnswer(const std::vector<QString> &sessions) {
    Array rows;
    for (const QString &s : sessions) {
        Map row = header("u1", s);
        row.set("sharedAt", Value("2026-12-01T10:00:00Z"));
        rows.push_back(Value(row));
    }
    return Map{{"sessions", Value(rows)}, {"truncated", Value(false)}};
}

TEST(TeammateShareControllerTest, KeepsOneSharePerSessionAndClosesAWithdrawnSelection) {
    // The service's lambda captures this by reference, so assigning to it later changes what the
    // next list call answers.
    std::vector<QString> listed = {"s1", "s1", "s2"};
    int lists = 0;
    auto service = std::make_shared<TeammateShareService>([&](QString, Map request) -> QCoro::Task<Map> {
        if (request.value(u"op").toString() == "list") {
            ++lists;
            co_return listAnswer(listed);
        }
        // Any request other than a list gets a projection. It has to echo the requested id, since
        // the parser refuses an answer for another session.
        Map p = projectionAnswer();
        p.set("sessionId", request.value(u"sessionId"));
        co_return p;
    });
    // Declared before the controller, which is given its address, so it is destroyed after it.
    FixedAccess access;
    TeammateShareController controller(&access, service);
    rozi::test::runTask(controller.reload());
    ASSERT_EQ(controller.shares().size(), 2u);  // the repeated session keeps its first row

    // Opens the session that the next list leaves out.
    rozi::test::runTask(controller.open({"u1", "s2"}));
    EXPECT_EQ(controller.openState(), TeammateOpenState::Ready);
    ASSERT_TRUE(controller.detail());

    listed = {"s1"};
    // With "s2" gone from the answer, the reload itself has to clear the selection and count one
    // revocation; nothing else tells the controller.
    rozi::test::runTask(controller.reload());
    EXPECT_FALSE(controller.selection());
    EXPECT_EQ(controller.revocations(), 1);

    // Another account: the old list goes and the new one loads; no access: cleared, not reloaded.
    listed = {"s3"};
    access.set(TeamAccess{"ben", "org", "member", true, false}, 2);
    // The reload started by the signal finishes later, so the test spins. It checks the id as well
    // as the size because the old list, holding only "s1", already had one row.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return controller.shares().size() == 1 && controller.shares()[0].session.sessionId == "s3"; }));
    // Taken once the new list has arrived, so the load for the new account is already counted.
    const int before = lists;
    // The generation stays at 2 and only the last field changes, so the controller has to react to
    // the access itself and not just to a new account.
    access.set(TeamAccess{"ben", "org", "member", true, true}, 2);
    // Checked without spinning: the shares have to be gone by the time the signal returns, and no
    // list call may have begun by then.
    EXPECT_TRUE(controller.shares().empty());
    EXPECT_EQ(lists, before);
}

}  // namespace
