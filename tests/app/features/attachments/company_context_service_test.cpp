// The company context refresh over a scripted team side and a real attachment store, and the
// material that prompts take from it.
#include "features/attachments/company_context_service.h"
#include "core/models/tolerant_snapshot_read.h"
#include "features/attachments/org_context_store.h"
#include "features/attachments/company_contexts_section_model.h"

#include "attachment_store_fixture.h"
#include "features/attachments/ports.h"
#include "features/attachments/app_services.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/company_context_twin.h"

#include <firebase/errors.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <functional>
#include <map>

using firebase::Array;
using firebase::Map;
using firebase::Value;
using rozi::test::runTask;

namespace {

// Runs the company context service against a scripted team side and checks what it leaves in a
// real attachment store, the context records and the preferences. A refresh reaches
// TeamSide::answer through the fixture's call hook; the answer is built from fields that a test
// changes between or during refreshes. The vector tests reuse that fixture with an active
// embedding profile and follow the import's cursor in the preferences. The last tests turn files
// into settings tiles and let the section model follow the service.
Map chunk(qint64 ordinal, const QString &text, const QString &source = QStringLiteral("text")) {
    return Map{{"ordinal", Value(ordinal)}, {"source", Value(source)}, {"locator", Value(QStringLiteral("Page 1"))}, {"text", Value(text)}};
}

// One context "Company handbook" with one file of two chunk pages (2 + 1 passages).
struct TeamSide {
    // The file's revision, not the context's. A revision the store already holds is not downloaded
    // again, so a test changes this to force a new download.
    QString revision = QStringLiteral("r1");
    QString text = QStringLiteral("How we work.");
    // Announced on its own rather than counted from pages, so a test can announce 4 passages while
    // the pages hold 3.
    qint64 chunkCount = 3;
    std::map<qint64, Array> pages{{0, {chunk(0, "First passage."), chunk(1, "Second passage.")}}, {1, {chunk(2, "Third passage.")}}};
    // The file's vector index in the cloud (none: not indexed) and its vector pages by page number.
    std::optional<Map> searchIndex;
    // A page without an entry here is answered with the status "missing", not with an error.
    std::map<qint64, Map> vectorPages;
    // Once set, it is thrown for vector calls until a test resets it. The asked page is recorded
    // first, so vectorPagesAsked includes the failed calls.
    std::optional<firebase::FirebaseFunctionsException> vectorFailure;
    std::vector<qint64> vectorPagesAsked;
    std::optional<firebase::FirebaseFunctionsException> listFailure;
    // Called before every answer; may change the scene (a revision, the account).
    std::function<void(const QString &name, const Map &data)> onCall;
    // Calls by name, counted before onCall runs and before a failure is thrown, so refused calls
    // are included.
    std::map<QString, int> calls;

    // Built afresh from the current fields for each listing. pageCount follows the scripted pages
    // while chunkCount is just the announced number, and a missing search index becomes a null
    // value.
    Map file() const {
        return Map{{"id", Value("f1")},          {"kind", Value("file")},        {"displayName", Value("handbook.pdf")},
                   {"mimeType", Value("application/pdf")}, {"revision", Value(revision)}, {"pageCount", Value(qint64(pages.size()))},
                   {"chunkCount", Value(chunkCount)}, {"unitCount", Value(2)}, {"unreadUnits", Value(Array{Value(1)})},
                   {"hasOcr", Value(true)},      {"uploading", Value(false)},    {"updatedAtMs", Value(qint64(1767225600000))},
                   {"searchIndex", searchIndex ? Value(*searchIndex) : Value()}};
    }
    // The context's revision stays 4 whatever the file's revision or the text is, so a changed
    // text arrives under an unchanged number.
    Map listing() const {
        Map context{{"id", Value("c1")},          {"name", Value("Company handbook")}, {"text", Value(text)},
                    {"revision", Value(4)},       {"updatedBy", Value("admin")},       {"updatedAtMs", Value(qint64(1767225600123))},
                    {"files", Value(Array{Value(file())})}};
        return Map{{"contexts", Value(Array{Value(context)})}};
    }
    // The order matters: onCall runs before the answer is built, so a change made there is already
    // part of this answer. A revision set during the second listing is what that second listing
    // returns.
    Map answer(const QString &name, const Map &data) {
        ++calls[name];
        if (onCall) onCall(name, data);
        if (name == "teamListOrgContexts") {
            if (listFailure) throw *listFailure;
            return listing();
        }
        // Both remaining kinds of call have to carry a page number, since the result of the lookup
        // is dereferenced directly.
        const qint64 page = data.find(u"page")->toInteger();
        if (name == "teamGetOrgContextVectors") {
            vectorPagesAsked.push_back(page);
            if (vectorFailure) throw *vectorFailure;
            const auto it = vectorPages.find(page);
            return it != vectorPages.end() ? it->second : Map{{"status", Value("missing")}};
        }
        // Every other name is answered as a page of passages. Asking for a page that is not
        // scripted inserts an empty one, which also raises the pageCount of later listings.
        return Map{{"chunks", Value(pages[page])}};
    }
};

// The hooks capture the fixture and read its fields when called, so a test can swap the account,
// the team or the gate without building a new service. The service is declared after the store,
// the team and the preferences and is therefore destroyed before them.
struct CompanyContextServiceTest : ::testing::Test {
    ScopedVirtualClock clock;
    rozi::test::AttachmentStoreFixture f;
    TeamSide team;
    // The member all three identity hooks report. Clearing it means signed out and also stands for
    // a vanished organisation claim.
    std::optional<OrgAccount> account = OrgAccount{QStringLiteral("u1"), QStringLiteral("org1")};
    std::unique_ptr<PreferencesStore> prefs = std::make_unique<PreferencesStore>(f.dir.filePath("preferences.json"));
    std::unique_ptr<CompanyContextService> service;
    // While set and not yet open, every team answer waits for it.
    std::shared_ptr<AsyncEvent> gate;

    // The tables for the context records are created on the fixture's database before the service
    // is built over it, since a refresh writes to them and rows() counts them.
    void SetUp() override {
        OrgContextStore::createTables(*f.db);
        CompanyContextTwin::Script e;
        e.store = [this] { return f.store.get(); };
        e.database = [this]() -> SQLite::Database & { return *f.db; };
        e.account = [this] { return account; };
        e.identityUid = [this] { return account ? std::optional<QString>(account->uid) : std::nullopt; };
        e.signedInUid = [this] { return account ? std::optional<QString>(account->uid) : std::nullopt; };
        e.call = [this](QString name, Map data) -> QCoro::Task<Map> { return answerOf(this, std::move(name), std::move(data)); };
        e.preferences = [this] { return prefs.get(); };
        service = std::make_unique<CompanyContextService>(std::move(e));
    }
    // A static coroutine with parameters by value: name and data live in its own frame and survive
    // the wait at the gate. A coroutine lambda would instead reach its captures through the lambda
    // object, which has to outlive every suspension.
    static QCoro::Task<Map> answerOf(CompanyContextServiceTest *self, QString name, Map data) {
        // The local shared pointer keeps the event alive during the wait even if the test replaces
        // the fixture's gate. Without a gate, or with an open one, the answer is given without
        // waiting.
        if (std::shared_ptr<AsyncEvent> gate = self->gate; gate && !gate->isSet()) co_await *gate;
        co_return self->team.answer(name, data);
    }

    void refresh() { runTask(service->refresh()); }
    qint64 rows() { return f.count("SELECT COUNT(*) FROM org_context_records"); }
    // Reads as "u1" whatever the account field says, so it shows what the store holds for that
    // member independently of who is signed in.
    QStringList visibleTexts() {
        QStringList out;
        for (const AttachmentChunk &c : runTask(f.store->chunksFor("u1", {"f1"}))) out << c.text;
        return out;
    }
    // The state after the first refresh of revision r1: one context, one file of three passages.
    void expectFirstRevisionKept() {
        // A failed ASSERT leaves only this helper and the calling test runs on. It is here to
        // guard the element access below.
        ASSERT_EQ(service->contexts().size(), 1);
        EXPECT_EQ(service->contexts()[0].text, "How we work.");
        EXPECT_EQ(rows(), 1);
        ASSERT_TRUE(f.row("f1").has_value());
        // For a company file originDeviceId holds the published revision, which is how the tests
        // tell which revision was committed.
        EXPECT_EQ(f.row("f1")->originDeviceId, "r1");
        EXPECT_EQ(visibleTexts(), (QStringList{"First passage.", "Second passage.", "Third passage."}));
    }
    // Counts whole tables besides asking the service, so a leftover placeholder row or stray
    // passage is noticed even when the service no longer reports it.
    void expectNothingKept() {
        EXPECT_TRUE(service->contexts().isEmpty());
        EXPECT_TRUE(service->contextIds().isEmpty());
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachments"), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks"), 0);
    }
};

}  // namespace

TEST_F(CompanyContextServiceTest, ARefreshKeepsTheContextsWithTheirFilesAndDownloadsAStoredRevisionOnlyOnce) {
    refresh();
    expectFirstRevisionKept();
    const ContextAttachment file = *f.row("f1");
    EXPECT_EQ(file.ownerScope, AttachmentOwnerScope::org);
    EXPECT_EQ(file.orgId, "org1");
    EXPECT_EQ(file.parentKind, AttachmentParentKind::orgContext);
    EXPECT_EQ(file.parentId, "c1");
    EXPECT_EQ(file.originDeviceName, "Team");
    EXPECT_EQ(file.status, AttachmentStatus::ready);
    EXPECT_EQ(file.dirty, false);
    EXPECT_EQ(service->contextIds(), QStringList{"c1"});
    EXPECT_EQ(service->currentOrgId(), "org1");
    EXPECT_EQ(service->contexts()[0].files.size(), 1);
    const std::vector<OrgContextRecord> stored = OrgContextStore(orgContextDatabaseOver(*f.db)).forUser("u1", "org1");
    ASSERT_EQ(stored.size(), 1u);
    // The stored number is the context's own revision, 4, not the file's "r1".
    EXPECT_EQ(stored[0].revision, 4);
    // The last three digits, 123, are milliseconds; they would be lost if the time were stored in
    // whole seconds.
    EXPECT_EQ(stored[0].updatedAtMs(), 1767225600123);

    // The same revision again: listed, not downloaded; a new text is taken.
    team.text = QStringLiteral("How we work now.");
    refresh();
    // Still the two pages of the first refresh, 0 and 1. The second refresh added none because r1
    // was already stored, yet it took the new text from the listing.
    EXPECT_EQ(team.calls["teamGetOrgContextChunks"], 2);
    EXPECT_EQ(service->contexts()[0].text, "How we work now.");
    EXPECT_EQ(visibleTexts().size(), 3);

    // Another account sees nothing of it.
    account = OrgAccount{QStringLiteral("u2"), QStringLiteral("org1")};
    // Neither a refresh nor a reset has run since the switch, so these reads themselves have to
    // compare the loaded data with the current account.
    EXPECT_TRUE(service->contextIds().isEmpty());
    EXPECT_FALSE(service->currentOrgId().has_value());
    EXPECT_FALSE(runTask(service->wholeMaterial("Company:", 10'000)).has_value());
}

// Each case first commits r1 and then offers r2 with one defect. The listing has already delivered
// the new text when the defect shows, so the old text still being there proves that text and
// passages are replaced together or not at all.
TEST_F(CompanyContextServiceTest, ABadPageEndsTheRefreshWithThePreviousRevisionStillVisible) {
    struct Case {
        const char *name;
        std::function<void(TeamSide &)> spoil;
    };
    const std::vector<Case> cases{
        {"ordinals restart on page 1", [](TeamSide &t) { t.pages[1] = {chunk(0, "Again.")}; }},
        {"one passage fewer than announced", [](TeamSide &t) { t.chunkCount = 4; }},
        {"a passage of another user", [](TeamSide &t) {
             // The regular passages name no user. One that does name a user must name the right
             // one, or the whole revision is refused.
             Map c = chunk(2, "Third.");
             c.set(QStringLiteral("userId"), Value("u9"));
             t.pages[1] = {c};
         }},
        {"a passage of another file", [](TeamSide &t) {
             Map c = chunk(2, "Third.");
             c.set(QStringLiteral("attachmentId"), Value("f9"));
             t.pages[1] = {c};
         }},
        {"an unknown source", [](TeamSide &t) { t.pages[1] = {chunk(2, "Third.", "audio")}; }},
        {"an ordinal of text", [](TeamSide &t) {
             // The text "2" is refused although its number would be the right ordinal: the type
             // counts, not just the value.
             Map c = chunk(2, "Third.");
             c.set(QStringLiteral("ordinal"), Value("2"));
             t.pages[1] = {c};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Makes r1 unknown again, so each case downloads it anew and does not inherit rows from
        // the case before.
        runTask(service->resetUserData());
        team = TeamSide{};
        refresh();
        expectFirstRevisionKept();
        team.revision = QStringLiteral("r2");
        team.text = QStringLiteral("Changed.");
        // Runs last, on top of the new revision and text. Without the new revision the stored r1
        // would be taken as current and the spoiled page would not be asked for.
        c.spoil(team);
        refresh();
        expectFirstRevisionKept();
        // What was staged for r2 has to be dropped with the failure and must not stay open for a
        // later refresh to meet.
        EXPECT_FALSE(f.store->hasOpenStage("u1", "f1"));
    }
}

TEST_F(CompanyContextServiceTest, ANewContextThatFailsLeavesNoPlaceholderRow) {
    team.pages[1] = {chunk(0, "Again.")};
    refresh();
    expectNothingKept();
    // The repaired team side offers the same revision, r1. It is downloaded now only because the
    // failed attempt did not leave r1 marked as stored.
    team = TeamSide{};
    refresh();
    expectFirstRevisionKept();
}

// The same data meets three listing errors in turn. Only "permission-denied" removes it; the
// unpublished revision and the unreachable service leave text, rows and passages as they were.
TEST_F(CompanyContextServiceTest, ALostAccessPurgesButAnUnpublishedRevisionKeepsEverything) {
    refresh();
    team.listFailure = firebase::FirebaseFunctionsException(QStringLiteral("failed-precondition"), QStringLiteral("Revision is no longer published"));
    refresh();
    expectFirstRevisionKept();
    team.listFailure = firebase::FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("down"));
    refresh();
    expectFirstRevisionKept();
    team.listFailure = firebase::FirebaseFunctionsException(QStringLiteral("permission-denied"), QStringLiteral("not a member"));
    refresh();
    expectNothingKept();
}

TEST_F(CompanyContextServiceTest, ARevisionChangedAtReverificationRunsASecondPassAndTwiceCommitsNothing) {
    refresh();
    // Changed once, between the listing and its re-verification: the second pass takes r3.
    team.revision = QStringLiteral("r2");
    int lists = 0;
    team.onCall = [this, &lists](const QString &name, const Map &) {
        if (name == "teamListOrgContexts" && ++lists == 2) team.revision = QStringLiteral("r3");
    };
    refresh();
    // Two passes with two listings each. The first sees r2 and then r3 and is discarded; the
    // second sees r3 both times and commits.
    EXPECT_EQ(lists, 4);
    EXPECT_EQ(f.row("f1")->originDeviceId, "r3");

    // Changed at every re-verification: nothing of either pass is committed.
    lists = 0;
    team.onCall = [this, &lists](const QString &name, const Map &) {
        // Changes the revision at listings 2 and 4: the first pass sees r5 then r12, the second
        // r12 then r14, so neither finds the revision it started from.
        if (name == "teamListOrgContexts" && ++lists % 2 == 0) team.revision = QStringLiteral("r%1").arg(10 + lists);
    };
    team.text = QStringLiteral("Changed.");
    team.revision = QStringLiteral("r5");
    refresh();
    // The refresh gives up after the second pass; a third would have raised the count to 6.
    EXPECT_EQ(lists, 4);
    EXPECT_EQ(f.row("f1")->originDeviceId, "r3");
    EXPECT_EQ(service->contexts()[0].text, "How we work.");
    EXPECT_FALSE(f.store->hasOpenStage("u1", "f1"));
}

// The account disappears while the passages of r2 are being fetched, and the call itself still
// succeeds. The refresh therefore has to check the account again after its calls, and then remove
// the r1 data that was committed earlier as well.
TEST_F(CompanyContextServiceTest, TheOrganisationClaimVanishingMidRefreshPurgesThatMember) {
    refresh();
    team.revision = QStringLiteral("r2");
    team.onCall = [this](const QString &name, const Map &) {
        if (name == "teamGetOrgContextChunks") account = std::nullopt;
    };
    refresh();
    team.onCall = {};
    expectNothingKept();
    // Without the claim a refresh only purges.
    refresh();
    EXPECT_EQ(team.calls["teamListOrgContexts"], 3);  // the first refresh's two and the interrupted one's listing
}

TEST_F(CompanyContextServiceTest, RefreshIfStaleWaitsFifteenMinutesAfterACommit) {
    refresh();
    clock->advance(std::chrono::minutes(14));
    runTask(service->refreshIfStale());
    EXPECT_EQ(team.calls["teamListOrgContexts"], 2);  // the listing and its re-verification
    // Makes exactly fifteen minutes since the commit, so the limit itself already counts as stale.
    clock->advance(std::chrono::minutes(1));
    runTask(service->refreshIfStale());
    // Only one more listing: r1 is stored, nothing is downloaded, and this refresh ends without a
    // re-verification.
    EXPECT_EQ(team.calls["teamListOrgContexts"], 3);
}

TEST_F(CompanyContextServiceTest, TheWholeMaterialFitsTheBudgetOrSaysWhatDidNot) {
    EXPECT_FALSE(runTask(service->wholeMaterial("Company:", 10'000)).has_value());  // nothing loaded
    refresh();
    // With contexts loaded, a budget of 0 gives no material at all rather than an empty one.
    EXPECT_FALSE(runTask(service->wholeMaterial("Company:", 0)).has_value());

    const std::optional<CompanyContextMaterial> whole = runTask(service->wholeMaterial("Company:", 10'000));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->text, "How we work.");
    EXPECT_TRUE(whole->textIncluded);
    EXPECT_TRUE(whole->complete);
    ASSERT_EQ(whole->passages.size(), 3);
    EXPECT_EQ(whole->passages[2].second.text, "Third passage.");
    EXPECT_EQ(whole->passages[0].first.id, "f1");

    // Texts over the budget: left out, the passages still offered the whole budget.
    runTask(service->resetUserData());
    // 3000 characters against a budget of 300. The text is left out as a whole, not cut to fit.
    team.text = QString(3000, QLatin1Char('x'));
    refresh();
    const std::optional<CompanyContextMaterial> noText = runTask(service->wholeMaterial("Company:", 300));
    ASSERT_TRUE(noText.has_value());
    EXPECT_TRUE(noText->text.isEmpty());
    EXPECT_FALSE(noText->textIncluded);
    // The flag speaks for the passages alone: it stays true here although the text was left out,
    // which textIncluded reports separately.
    EXPECT_TRUE(noText->complete);
    EXPECT_EQ(noText->passages.size(), 3);

    // One passage too large for what is left: no passages at all.
    runTask(service->resetUserData());
    team = TeamSide{};
    // The page changes under the same revision r1, so the reset above is needed for it to be
    // downloaded. The two short passages of page 0 would fit in 300, but the large third one makes
    // the result drop all three.
    team.pages[1] = {chunk(2, QString(3000, QLatin1Char('y')))};
    refresh();
    const std::optional<CompanyContextMaterial> partial = runTask(service->wholeMaterial("Company:", 300));
    ASSERT_TRUE(partial.has_value());
    EXPECT_TRUE(partial->textIncluded);
    EXPECT_FALSE(partial->complete);
    EXPECT_TRUE(partial->passages.isEmpty());
}

TEST_F(CompanyContextServiceTest, SignOutAndAccountDeletionRemoveTheCompanyData) {
    refresh();
    // The uid is compared with the owner of the data: deleting another account leaves this
    // member's contexts and passages alone.
    runTask(service->purgeForAccountDeletion("u2"));
    expectFirstRevisionKept();
    runTask(service->purgeForAccountDeletion("u1"));
    expectNothingKept();
    refresh();
    // Cleared before the reset, so the reset has to find and remove the data without being told
    // who was signed in.
    account = std::nullopt;
    runTask(service->resetUserData());
    expectNothingKept();
}

TEST_F(CompanyContextServiceTest, APostSessionPromptCarriesTheCompanyTextsAndEveryCompanyPassage) {
    refresh();
    // Installs a plain pointer to the fixture's service in shared state that outlasts this test,
    // which is why the test ends by installing an empty set.
    attachments::install({.companyContexts = service.get()});
    const std::shared_ptr<attachments::SessionPromptContextSource> prompts = attachments::appSessionPromptContext({});
    const attachments::SessionPromptContextSource::CompanyPrompt whole = runTask(prompts->companyPromptForSession("recap", "the transcript", 6000));
    EXPECT_EQ(whole.text, "How we work.");
    EXPECT_TRUE(whole.documents.contains("First passage."));
    EXPECT_TRUE(whole.documents.contains("Third passage."));
    // Signed out: nothing of the organisation reaches a prompt.
    account = std::nullopt;
    // Asks the same prompt source as before, so it must look at the account again and not repeat
    // what it gave the first time.
    const attachments::SessionPromptContextSource::CompanyPrompt none = runTask(prompts->companyPromptForSession("recap", "the transcript", 6000));
    EXPECT_TRUE(none.text.isEmpty());
    EXPECT_TRUE(none.documents.isEmpty());
    attachments::install({});
}

TEST_F(CompanyContextServiceTest, ASecondRefreshWhileTheFirstRunsJoinsIt) {
    // The closed gate holds the first refresh at its first team call, so the second one is certain
    // to arrive while the first is still running.
    gate = std::make_shared<AsyncEvent>();
    QCoro::Task<void> first = service->refresh();
    QCoro::Task<void> second = service->refresh();
    gate->set();
    // Both tasks are awaited: the one that joined has to finish as well, not just the one doing
    // the work.
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(team.calls["teamListOrgContexts"], 2);  // one listing and its re-verification
    EXPECT_EQ(team.calls["teamGetOrgContextChunks"], 2);
    expectFirstRevisionKept();
}

// ---- the files' vectors from the team side

namespace {

// Two profiles built from different strings; the import tests rely on their tags being different.
const EmbeddingProfile kProfile(QString(64, QLatin1Char('d')));
const EmbeddingProfile kOtherProfile(QString(64, QLatin1Char('e')));

// A vector entry for the passage `text` of "handbook.pdf" as the cloud computed it.
Value vectorEntry(const QString &text, const EmbeddingProfile &profile = kProfile) {
    return Value(Map{{"inputHash", Value(profile.inputHash("handbook.pdf", text))},
                     {"vector", Value(QString::fromLatin1(QByteArray(768, char(3)).toBase64()))},
                     {"scale", Value(0.5)}});
}

// The entry keys are offsets within the page, written as text. With firstOrdinal 2, entry "0"
// belongs to ordinal 2, the third passage.
Map readyPage(qint64 firstOrdinal, const std::vector<QString> &texts) {
    Map entries;
    for (std::size_t i = 0; i < texts.size(); ++i) entries.set(QString::number(i), vectorEntry(texts[i]));
    return Map{{"status", Value("ready")}, {"firstOrdinal", Value(firstOrdinal)}, {"entries", Value(entries)}};
}

// Starts with three vectors announced but only two available, so one refresh leaves the import one
// vector short. Tests close that gap, spoil a page or change the model from there.
struct CompanyVectorImportTest : CompanyContextServiceTest {
    void SetUp() override {
        CompanyContextServiceTest::SetUp();
        // Has to happen before a refresh: without an active profile the service asks for no vector
        // pages.
        f.store->activateEmbeddingProfile(kProfile);
        indexed(3);
        // Page 0 holds the vectors of the first two passages; page 1 has none yet.
        team.vectorPages[0] = readyPage(0, {"First passage.", "Second passage."});
    }
    void indexed(qint64 vectorCount, const QString &tag = kProfile.tag(), const QString &status = "ready") {
        team.searchIndex = Map{{"status", Value(status)}, {"modelTag", Value(tag)}, {"vectorCount", Value(vectorCount)}};
    }
    // Parses the file just as the team side would list it now. The cursor key built from it
    // therefore changes along with team.revision, so a test must ask for the key after setting the
    // revision it means.
    CompanyContextFile listedFile() const { return CompanyContextFile::fromMap(tolerant_snapshot_read::plainJson(Value(team.file()))); }
    QString cursor(const QString &uid = "u1", const QString &tag = kProfile.tag()) const {
        return company_context_vectors::cursorKey(OrgAccount{uid, "org1"}, listedFile(), tag);
    }
    qint64 vectors() { return f.count("SELECT COUNT(*) FROM attachment_vectors"); }
    QStringList cursors() const {
        QStringList out;
        for (const QString &key : prefs->keys())
            if (key.startsWith("companyContexts.vectorCursor.")) out << key;
        return out;
    }
};

}  // namespace

TEST_F(CompanyVectorImportTest, TheCloudsVectorsAreStoredPageByPageAndTheCursorResumesTheImport) {
    refresh();
    EXPECT_EQ(team.vectorPagesAsked, (std::vector<qint64>{0, 1}));
    EXPECT_EQ(vectors(), 2);
    // A "missing" page advances the cursor all the same.
    EXPECT_EQ(prefs->getInt(cursor()), 2);
    EXPECT_EQ(cursors(), QStringList{cursor()});
    EXPECT_EQ(runTask(f.store->currentVectorCount("u1", "f1", kProfile.tag())), 2);

    // Fewer vectors than the index announces: the next refresh starts over from page 0.
    team.vectorPages[1] = readyPage(2, {"Third passage."});
    team.vectorPagesAsked.clear();
    refresh();
    // Two vectors are stored, three are announced and the cursor is already at the end, so the
    // import goes through both pages again; storing the first two once more does not duplicate
    // them.
    EXPECT_EQ(team.vectorPagesAsked, (std::vector<qint64>{0, 1}));
    EXPECT_EQ(vectors(), 3);

    // Every vector stored: no call at all, the cursor stays.
    team.vectorPagesAsked.clear();
    refresh();
    // Three stored vectors match the three announced, which settles the matter before the cursor
    // is looked at.
    EXPECT_TRUE(team.vectorPagesAsked.empty());
    EXPECT_EQ(prefs->getInt(cursor()), 2);
}

TEST_F(CompanyVectorImportTest, AStoredCursorBeyondThePagesRestartsAtPageZero) {
    // The file has two pages, so 7 cannot be resumed from. Taking it as finished would leave the
    // file without vectors.
    prefs->setInt(cursor(), 7);
    refresh();
    ASSERT_FALSE(team.vectorPagesAsked.empty());
    EXPECT_EQ(team.vectorPagesAsked.front(), 0);
    EXPECT_EQ(prefs->getInt(cursor()), 2);
}

TEST_F(CompanyVectorImportTest, AVectorForAnotherTextIsNotStored) {
    Map page = readyPage(0, {"First passage.", "Second passage."});
    Map entries = page.value(u"entries").map();
    // Entry 1 stands at the place of "Second passage." but carries the hash of a different text.
    // Only that entry is dropped; entry 0 of the same page is still stored, which leaves one
    // vector.
    entries.set(QStringLiteral("1"), vectorEntry("A passage the device never had."));
    page.set(QStringLiteral("entries"), Value(entries));
    team.vectorPages[0] = page;
    refresh();
    EXPECT_EQ(vectors(), 1);
}

TEST_F(CompanyVectorImportTest, AnInvalidPageStopsThatFileWithItsCursorAtTheLastAppliedPage) {
    Map tooMany = readyPage(0, {});
    Map entries;
    for (int i = 0; i < 101; ++i) entries.set(QString::number(i), vectorEntry("First passage."));
    tooMany.set(QStringLiteral("entries"), Value(entries));
    Map negative = readyPage(-1, {"First passage."});
    Map textOrdinal = readyPage(0, {"First passage."});
    // The text "0" is refused, just like the fraction below, although 0 is the right ordinal for
    // neither to be confused about on value alone: firstOrdinal has to be a whole number.
    textOrdinal.set(QStringLiteral("firstOrdinal"), Value("0"));
    Map fractional = readyPage(0, {"First passage."});
    fractional.set(QStringLiteral("firstOrdinal"), Value(0.5));
    Map pending = readyPage(0, {"First passage."});
    pending.set(QStringLiteral("status"), Value("pending"));
    Map noEntries{{"status", Value("ready")}, {"firstOrdinal", Value(0)}};
    const std::vector<std::pair<const char *, Map>> cases{{"101 entries", tooMany},           {"a negative first ordinal", negative},
                                                          {"a first ordinal of text", textOrdinal}, {"a fractional first ordinal", fractional},
                                                          {"an unknown status", pending},     {"no entries", noEntries}};
    for (const auto &[name, bad] : cases) {
        SCOPED_TRACE(name);
        runTask(service->resetUserData());
        team = TeamSide{};
        // The fresh team side above has no search index, and without one the vector pages would
        // not be asked for at all.
        indexed(3);
        team.vectorPages[0] = readyPage(0, {"First passage.", "Second passage."});
        team.vectorPages[1] = bad;
        refresh();
        // Page 0 applied, page 1 refused: the file stops there and the refresh still committed.
        EXPECT_EQ(vectors(), 2);
        // Page 0 moved the cursor to 1 and the refused page leaves it there, unlike a "missing"
        // page, which moves it on.
        EXPECT_EQ(prefs->getInt(cursor()), 1);
        expectFirstRevisionKept();
    }
}

TEST_F(CompanyVectorImportTest, OnlyFilesIndexedForTheActiveModelAreImportedAndOtherCursorsGo) {
    struct Case {
        const char *name;
        std::function<void(CompanyVectorImportTest &)> arrange;
    };
    const std::vector<Case> cases{
        {"indexed by another model", [](CompanyVectorImportTest &t) { t.indexed(3, kOtherProfile.tag()); }},
        {"an index not ready", [](CompanyVectorImportTest &t) { t.indexed(3, kProfile.tag(), "building"); }},
        {"no index", [](CompanyVectorImportTest &t) { t.team.searchIndex.reset(); }},
        // Last: switching the model off also moves the store's profile generation.
        {"no active model", [](CompanyVectorImportTest &t) { t.f.store->activateEmbeddingProfile(std::nullopt); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(service->resetUserData());
        // Both the index and the cursors are set up anew in each round: the case before changed
        // the index, and the reset removes the cursors of every member.
        indexed(3);
        team.vectorPagesAsked.clear();
        // Planted under the key for the model that was active so far. It has to be gone after the
        // refresh in each case, though no vector page is asked for.
        prefs->setInt(cursor(), 1);
        prefs->setInt(cursor("u2"), 1);  // another member's cursor is not this import's
        c.arrange(*this);
        refresh();
        EXPECT_TRUE(team.vectorPagesAsked.empty());
        EXPECT_EQ(cursors(), QStringList{cursor("u2")});
        EXPECT_EQ(vectors(), 0);
    }
}

TEST_F(CompanyVectorImportTest, ANewActiveModelClearsEveryCursorOfTheMemberBeforeImporting) {
    refresh();
    ASSERT_EQ(prefs->getInt(cursor()), 2);
    // The cloud computed the same file's vectors for the new model; the old cursor goes and the import starts at page 0.
    f.store->activateEmbeddingProfile(kOtherProfile);
    indexed(3, kOtherProfile.tag());
    // readyPage computes its entries with kProfile, so the page is made empty and the one entry
    // for the other profile is put in by hand.
    Map page = readyPage(0, {});
    page.set(QStringLiteral("entries"), Value(Map{{"0", vectorEntry("First passage.", kOtherProfile)}}));
    team.vectorPages[0] = page;
    team.vectorPagesAsked.clear();
    refresh();
    EXPECT_EQ(team.vectorPagesAsked, (std::vector<qint64>{0, 1}));
    // The tag is part of the key, so the new model has a cursor of its own; the old one would stay
    // behind if it were not removed.
    EXPECT_EQ(cursors(), QStringList{cursor("u1", kOtherProfile.tag())});
    // One vector, because page 0 now offers only its first passage and page 1 is still missing.
    EXPECT_EQ(runTask(f.store->currentVectorCount("u1", "f1", kOtherProfile.tag())), 1);
}

TEST_F(CompanyVectorImportTest, TheSameModelActivatedAgainStillStartsEveryFileOver) {
    // Page 1 not reachable: the cursor rests at 1.
    team.vectorPages[1] = readyPage(2, {"Third passage."});
    // Runs before the answer looks at vectorFailure, so it can decide for each page: page 0 finds
    // the failure cleared and is applied, page 1 finds it set and throws.
    team.onCall = [this](const QString &name, const Map &data) {
        team.vectorFailure.reset();
        if (name == "teamGetOrgContextVectors" && data.find(u"page")->toInteger() == 1)
            team.vectorFailure = firebase::FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("down"));
    };
    refresh();
    ASSERT_EQ(prefs->getInt(cursor()), 1);
    team.onCall = {};
    team.vectorFailure.reset();
    // The store's profile generation moved: the import begins at page 0, not at the cursor.
    f.store->activateEmbeddingProfile(kProfile);
    team.vectorPagesAsked.clear();
    refresh();
    ASSERT_FALSE(team.vectorPagesAsked.empty());
    // The key is the same as before and its cursor of 1 would still be valid. Starting at 0 shows
    // that the import follows the store's generation and not just the tag.
    EXPECT_EQ(team.vectorPagesAsked.front(), 0);
    EXPECT_EQ(prefs->getInt(cursor()), 2);
}

TEST_F(CompanyVectorImportTest, TheVectorCallsErrorsPurgeRetryOrOnlyStopTheFile) {
    // Not reachable: the file stops, everything committed stays.
    team.vectorFailure = firebase::FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("down"));
    refresh();
    expectFirstRevisionKept();
    // The very first page failed, so no page was applied and no cursor was written.
    EXPECT_TRUE(cursors().isEmpty());

    // A revision no longer published: one more pass from the listing, which asks again.
    team.vectorFailure = firebase::FirebaseFunctionsException(QStringLiteral("failed-precondition"), QStringLiteral("Revision is no longer published"));
    const int listed = team.calls["teamListOrgContexts"];
    team.vectorPagesAsked.clear();
    refresh();
    // Page 0 once in each of two passes. The refresh does not try a third time although the error
    // persists.
    EXPECT_EQ(team.vectorPagesAsked.size(), 2u);
    // One listing for each pass and no re-verification, since r1 is already stored and no passages
    // are downloaded.
    EXPECT_EQ(team.calls["teamListOrgContexts"], listed + 2);
    expectFirstRevisionKept();

    // Access lost: the member's company data and cursors go.
    prefs->setInt(cursor(), 1);
    team.vectorFailure = firebase::FirebaseFunctionsException(QStringLiteral("permission-denied"), QStringLiteral("not a member"));
    refresh();
    expectNothingKept();
    EXPECT_TRUE(cursors().isEmpty());
}

TEST_F(CompanyVectorImportTest, PurgesRemoveTheCursorsOfTheirMembers) {
    refresh();
    prefs->setInt(cursor("u2"), 1);
    // Begins like the cursor keys but lacks their full prefix, so it shows that the removal
    // matches the whole prefix.
    prefs->setInt("companyContextsOther", 1);
    runTask(service->purgeForAccountDeletion("u1"));
    EXPECT_EQ(cursors(), QStringList{cursor("u2")});
    // Wider than the deletion above, which removed only the cursors of "u1": the reset also takes
    // those of "u2".
    runTask(service->resetUserData());
    EXPECT_TRUE(cursors().isEmpty());
    EXPECT_EQ(prefs->getInt("companyContextsOther"), 1);
}

TEST(CompanyVectorCursor, TheKeyDigestsTheCompactJsonWithNonAsciiAsItStands) {
    const auto sha = [](const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); };
    CompanyContextFile file;
    file.id = QStringLiteral("f/1");
    // Holds a backslash and a quote, which JSON escapes to two backslashes and a backslash with a
    // quote, as in the raw string expected below.
    file.revision = QStringLiteral("r\\\"2");  // r\"2
    const QString key = company_context_vectors::cursorKey(OrgAccount{QStringLiteral("ü1"), QStringLiteral("org 1")}, file, QStringLiteral("eg2:[1]"));
    // Two digests joined by a dot. The first covers the uid alone, so all cursors of one member
    // share a beginning and can be found without knowing their files; the second covers
    // organisation, file, revision and tag. The slash stays unescaped and "ü" is hashed as its
    // UTF-8 bytes, because any other spelling would give another key.
    EXPECT_EQ(key, QStringLiteral("companyContexts.vectorCursor.") + sha(QStringLiteral("\"ü1\"").toUtf8()) + "." +
                       sha(QStringLiteral(R"(["org 1","f/1","r\\\"2","eg2:[1]"])").toUtf8()));
}

// ---- the settings section

TEST(CompanyContextsSectionFiles, ATileShowsOnlyPublishedFilesWithWhatWasNotFullyRead) {
    struct Case {
        const char *name;
        std::function<void(CompanyContextFile &)> change;
        std::optional<QString> detail;  // none: no tile
    };
    const std::vector<Case> cases{
        {"machine-read with one unread page", [](CompanyContextFile &) {}, QStringLiteral("PDF · Machine-read · 1 page not fully indexed")},
        {"three unread pages and OCR", [](CompanyContextFile &f) { f.unreadUnits = {1, 2, 3}; },
         QStringLiteral("PDF · Machine-read · 3 pages not fully indexed")},
        {"one unread page, no OCR", [](CompanyContextFile &f) { f.hasOcr = false; }, QStringLiteral("PDF · 1 page not fully indexed")},
        {"fully read: the PDF's pages", [](CompanyContextFile &f) {
             // With no OCR and nothing unread there is nothing to warn about, and the page count
             // of 2 takes that place.
             f.hasOcr = false;
             f.unreadUnits.clear();
         }, QStringLiteral("PDF · 2 pages")},
        {"still uploading", [](CompanyContextFile &f) { f.uploading = true; }, std::nullopt},
        {"no published revision", [](CompanyContextFile &f) { f.revision.clear(); }, std::nullopt},
        {"the context's own text", [](CompanyContextFile &f) { f.mimeType = CompanyContextFile::kContextTextMimeType; }, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh file with one unread page and OCR, and changes it last, so a case
        // states only how it differs from that.
        CompanyContextFile file;
        file.id = QStringLiteral("f1");
        file.displayName = QStringLiteral("handbook.pdf");
        file.mimeType = QStringLiteral("application/pdf");
        file.revision = QStringLiteral("r1");
        file.pageCount = 2;
        file.unreadUnits = {1};
        file.hasOcr = true;
        c.change(file);
        const std::optional<QVariantMap> row = CompanyContextsSectionModel::fileRow(file);
        // Has to be fatal: the lines below dereference the row and the expected detail, and both
        // exist only when the two sides agree.
        ASSERT_EQ(row.has_value(), c.detail.has_value());
        if (!row) continue;
        EXPECT_EQ(row->value("detail").toString(), *c.detail);
        // A company file's tile offers neither removal nor a retry, whatever state the file is in.
        EXPECT_FALSE(row->value("canRemove").toBool());
        EXPECT_FALSE(row->value("canRetry").toBool());
    }
}

TEST_F(CompanyContextServiceTest, TheSectionFollowsTheContextsAndTheViewerLosesAContextThatWentAway) {
    // Built before the first refresh and kept through the later ones, so it has to pick up the
    // service's changes itself. It holds a plain pointer to the service and, as a local, goes away
    // before the fixture does.
    CompanyContextsSectionModel section(CompanyContextsSectionModel::Environment{service.get()});
    EXPECT_FALSE(section.shown());
    refresh();
    ASSERT_TRUE(section.shown());
    ASSERT_EQ(section.contexts().size(), 1);
    const QVariantMap card = section.contexts()[0].toMap();
    EXPECT_EQ(card.value("name").toString(), "Company handbook");
    EXPECT_EQ(card.value("text").toString(), "How we work.");
    ASSERT_EQ(card.value("files").toList().size(), 1);
    EXPECT_EQ(card.value("files").toList()[0].toMap().value("detail").toString(), "PDF · Machine-read · 1 page not fully indexed");
    EXPECT_EQ(section.contextById("c1").value("text").toString(), "How we work.");

    // Signed out: the list empties, the section takes no room and the viewer finds nothing.
    account = std::nullopt;
    runTask(service->resetUserData());
    EXPECT_FALSE(section.shown());
    // An unknown id gives an empty map and not an error, which is how an open viewer learns that
    // its context is gone.
    EXPECT_TRUE(section.contextById("c1").isEmpty());

    // Without the service the section stays away.
    CompanyContextsSectionModel none(CompanyContextsSectionModel::Environment{});
    EXPECT_FALSE(none.shown());
}
