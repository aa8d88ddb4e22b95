// The company context refresh over a scripted team side and a real attachment store, and the
// material that prompts take from it.
#include "features/attachments/company_context_service.h"
#include "features/attachments/org_context_store.h"

#include "attachment_store_fixture.h"
#include "features/attachments/ports.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/service_registry.h"

#include <firebase/errors.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using firebase::Array;
using firebase::Map;
using firebase::Value;
using rozi::test::runTask;

namespace {

Map chunk(qint64 ordinal, const QString &text, const QString &source = QStringLiteral("text")) {
    return Map{{"ordinal", Value(ordinal)}, {"source", Value(source)}, {"locator", Value(QStringLiteral("Page 1"))}, {"text", Value(text)}};
}

// One context "Company handbook" with one file of two chunk pages (2 + 1 passages).
struct TeamSide {
    QString revision = QStringLiteral("r1");
    QString text = QStringLiteral("How we work.");
    qint64 chunkCount = 3;
    std::map<qint64, Array> pages{{0, {chunk(0, "First passage."), chunk(1, "Second passage.")}}, {1, {chunk(2, "Third passage.")}}};
    std::optional<firebase::FirebaseFunctionsException> listFailure;
    // Called before every answer; may change the scene (a revision, the account).
    std::function<void(const QString &name, const Map &data)> onCall;
    std::map<QString, int> calls;

    Map file() const {
        return Map{{"id", Value("f1")},          {"kind", Value("file")},        {"displayName", Value("handbook.pdf")},
                   {"mimeType", Value("application/pdf")}, {"revision", Value(revision)}, {"pageCount", Value(qint64(pages.size()))},
                   {"chunkCount", Value(chunkCount)}, {"unitCount", Value(2)}, {"unreadUnits", Value(Array{Value(1)})},
                   {"hasOcr", Value(true)},      {"uploading", Value(false)},    {"updatedAtMs", Value(qint64(1767225600000))},
                   {"searchIndex", Value()}};
    }
    Map listing() const {
        Map context{{"id", Value("c1")},          {"name", Value("Company handbook")}, {"text", Value(text)},
                    {"revision", Value(4)},       {"updatedBy", Value("admin")},       {"updatedAtMs", Value(qint64(1767225600123))},
                    {"files", Value(Array{Value(file())})}};
        return Map{{"contexts", Value(Array{Value(context)})}};
    }
    Map answer(const QString &name, const Map &data) {
        ++calls[name];
        if (onCall) onCall(name, data);
        if (name == "teamListOrgContexts") {
            if (listFailure) throw *listFailure;
            return listing();
        }
        const qint64 page = data.find(u"page")->toInteger();
        return Map{{"chunks", Value(pages[page])}};
    }
};

struct CompanyContextServiceTest : ::testing::Test {
    ScopedVirtualClock clock;
    rozi::test::AttachmentStoreFixture f;
    TeamSide team;
    std::optional<OrgAccount> account = OrgAccount{QStringLiteral("u1"), QStringLiteral("org1")};
    std::unique_ptr<CompanyContextService> service;
    // While set and not yet open, every team answer waits for it.
    std::shared_ptr<AsyncEvent> gate;

    void SetUp() override {
        OrgContextStore::createTables(*f.db);
        CompanyContextService::Environment e;
        e.store = [this] { return f.store.get(); };
        e.database = [this]() -> SQLite::Database & { return *f.db; };
        e.account = [this] { return account; };
        e.identityUid = [this] { return account ? std::optional<QString>(account->uid) : std::nullopt; };
        e.signedInUid = [this] { return account ? std::optional<QString>(account->uid) : std::nullopt; };
        e.call = [this](QString name, Map data) -> QCoro::Task<Map> { return answerOf(this, std::move(name), std::move(data)); };
        service = std::make_unique<CompanyContextService>(std::move(e));
    }
    static QCoro::Task<Map> answerOf(CompanyContextServiceTest *self, QString name, Map data) {
        if (std::shared_ptr<AsyncEvent> gate = self->gate; gate && !gate->isSet()) co_await *gate;
        co_return self->team.answer(name, data);
    }

    void refresh() { runTask(service->refresh()); }
    qint64 rows() { return f.count("SELECT COUNT(*) FROM org_context_records"); }
    QStringList visibleTexts() {
        QStringList out;
        for (const AttachmentChunk &c : runTask(f.store->chunksFor("u1", {"f1"}))) out << c.text;
        return out;
    }
    // The state after the first refresh of revision r1: one context, one file of three passages.
    void expectFirstRevisionKept() {
        ASSERT_EQ(service->contexts().size(), 1);
        EXPECT_EQ(service->contexts()[0].text, "How we work.");
        EXPECT_EQ(rows(), 1);
        ASSERT_TRUE(f.row("f1").has_value());
        EXPECT_EQ(f.row("f1")->originDeviceId, "r1");
        EXPECT_EQ(visibleTexts(), (QStringList{"First passage.", "Second passage.", "Third passage."}));
    }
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
    const std::vector<OrgContextRecord> stored = OrgContextStore([this]() -> SQLite::Database & { return *f.db; }).forUser("u1", "org1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].revision, 4);
    EXPECT_EQ(stored[0].updatedAtMs(), 1767225600123);

    // The same revision again: listed, not downloaded; a new text is taken.
    team.text = QStringLiteral("How we work now.");
    refresh();
    EXPECT_EQ(team.calls["teamGetOrgContextChunks"], 2);
    EXPECT_EQ(service->contexts()[0].text, "How we work now.");
    EXPECT_EQ(visibleTexts().size(), 3);

    // Another account sees nothing of it.
    account = OrgAccount{QStringLiteral("u2"), QStringLiteral("org1")};
    EXPECT_TRUE(service->contextIds().isEmpty());
    EXPECT_FALSE(service->currentOrgId().has_value());
    EXPECT_FALSE(runTask(service->wholeMaterial("Company:", 10'000)).has_value());
}

TEST_F(CompanyContextServiceTest, ABadPageEndsTheRefreshWithThePreviousRevisionStillVisible) {
    struct Case {
        const char *name;
        std::function<void(TeamSide &)> spoil;
    };
    const std::vector<Case> cases{
        {"ordinals restart on page 1", [](TeamSide &t) { t.pages[1] = {chunk(0, "Again.")}; }},
        {"one passage fewer than announced", [](TeamSide &t) { t.chunkCount = 4; }},
        {"a passage of another user", [](TeamSide &t) {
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
             Map c = chunk(2, "Third.");
             c.set(QStringLiteral("ordinal"), Value("2"));
             t.pages[1] = {c};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(service->resetUserData());
        team = TeamSide{};
        refresh();
        expectFirstRevisionKept();
        team.revision = QStringLiteral("r2");
        team.text = QStringLiteral("Changed.");
        c.spoil(team);
        refresh();
        expectFirstRevisionKept();
        EXPECT_FALSE(f.store->hasOpenStage("u1", "f1"));
    }
}

TEST_F(CompanyContextServiceTest, ANewContextThatFailsLeavesNoPlaceholderRow) {
    team.pages[1] = {chunk(0, "Again.")};
    refresh();
    expectNothingKept();
    team = TeamSide{};
    refresh();
    expectFirstRevisionKept();
}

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
    EXPECT_EQ(lists, 4);
    EXPECT_EQ(f.row("f1")->originDeviceId, "r3");

    // Changed at every re-verification: nothing of either pass is committed.
    lists = 0;
    team.onCall = [this, &lists](const QString &name, const Map &) {
        if (name == "teamListOrgContexts" && ++lists % 2 == 0) team.revision = QStringLiteral("r%1").arg(10 + lists);
    };
    team.text = QStringLiteral("Changed.");
    team.revision = QStringLiteral("r5");
    refresh();
    EXPECT_EQ(lists, 4);
    EXPECT_EQ(f.row("f1")->originDeviceId, "r3");
    EXPECT_EQ(service->contexts()[0].text, "How we work.");
    EXPECT_FALSE(f.store->hasOpenStage("u1", "f1"));
}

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
    clock->advance(std::chrono::minutes(1));
    runTask(service->refreshIfStale());
    EXPECT_EQ(team.calls["teamListOrgContexts"], 3);
}

TEST_F(CompanyContextServiceTest, TheWholeMaterialFitsTheBudgetOrSaysWhatDidNot) {
    EXPECT_FALSE(runTask(service->wholeMaterial("Company:", 10'000)).has_value());  // nothing loaded
    refresh();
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
    team.text = QString(3000, QLatin1Char('x'));
    refresh();
    const std::optional<CompanyContextMaterial> noText = runTask(service->wholeMaterial("Company:", 300));
    ASSERT_TRUE(noText.has_value());
    EXPECT_TRUE(noText->text.isEmpty());
    EXPECT_FALSE(noText->textIncluded);
    EXPECT_TRUE(noText->complete);
    EXPECT_EQ(noText->passages.size(), 3);

    // One passage too large for what is left: no passages at all.
    runTask(service->resetUserData());
    team = TeamSide{};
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
    runTask(service->purgeForAccountDeletion("u2"));
    expectFirstRevisionKept();
    runTask(service->purgeForAccountDeletion("u1"));
    expectNothingKept();
    refresh();
    account = std::nullopt;
    runTask(service->resetUserData());
    expectNothingKept();
}

TEST_F(CompanyContextServiceTest, APostSessionPromptCarriesTheCompanyTextsAndEveryCompanyPassage) {
    refresh();
    ServiceRegistry::instance().put<CompanyContextService>(std::move(service));
    const std::shared_ptr<attachments::SessionPromptContextSource> prompts = attachments::appSessionPromptContext({});
    const attachments::SessionPromptContextSource::CompanyPrompt whole = runTask(prompts->companyPromptForSession("recap", "the transcript", 6000));
    EXPECT_EQ(whole.text, "How we work.");
    EXPECT_TRUE(whole.documents.contains("First passage."));
    EXPECT_TRUE(whole.documents.contains("Third passage."));
    // Signed out: nothing of the organisation reaches a prompt.
    account = std::nullopt;
    const attachments::SessionPromptContextSource::CompanyPrompt none = runTask(prompts->companyPromptForSession("recap", "the transcript", 6000));
    EXPECT_TRUE(none.text.isEmpty());
    EXPECT_TRUE(none.documents.isEmpty());
    ServiceRegistry::instance().removeAll();
}

TEST_F(CompanyContextServiceTest, ASecondRefreshWhileTheFirstRunsJoinsIt) {
    gate = std::make_shared<AsyncEvent>();
    QCoro::Task<void> first = service->refresh();
    QCoro::Task<void> second = service->refresh();
    gate->set();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(team.calls["teamListOrgContexts"], 2);  // one listing and its re-verification
    EXPECT_EQ(team.calls["teamGetOrgContextChunks"], 2);
    expectFirstRevisionKept();
}
