// Personalization sync against the loopback cloud: offline changes reach the cloud before any
// snapshot applies, context deletions carry their marker, a write refused for a context deleted
// elsewhere removes it locally, malformed cloud records are skipped, a listener failure restarts
// once, and stranded records are recovered only for a personal account with sync off.
#include <QTemporaryDir>

#include <firebase/errors.h>

#include "cloud_fixture.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/session_store_access.h"
#include "support/log_capture.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Kind = PersonalizationKind;

namespace {

class PersonalizationSyncTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        RegionalFirestoreService::setApp(app_.get());
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        store_ = std::make_unique<PersonalizationStore>(access_.get());
        sync_ = std::make_unique<PersonalizationSync>(store_.get(), [this]() -> QCoro::Task<PersonalizationSync::Hydration> {
            ++hydrationReads_;
            co_return hydration_;
        }, deletion_);
        sync_->setSyncOffCheck([this](std::optional<bool>, bool) -> std::optional<bool> { return hydration_.enabled; });
    }
    void TearDown() override {
        if (sync_) run(sync_->stop());
        sync_.reset();
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
    }
    QString path(const QString &rest) const { return QStringLiteral("users/%1/%2").arg(uid_, rest); }
    void putCloud(const QString &rest, const Map &fields) { cloud_.putDocument(QStringLiteral("(default)"), path(rest), fields); }
    std::optional<Map> cloudDoc(const QString &rest) const { return cloud_.document(QStringLiteral("(default)"), path(rest)); }
    static Map context(const QString &title) {
        return Map{{"title", Value(title)}, {"content", Value("")}, {"isDefault", Value(false)}};
    }
    // Lets listeners poll on virtual time until `until` holds.
    void waitFor(const std::function<bool()> &until) {
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { clock_->advance(50ms); });
        ticker.start(2);
        settle(until);
    }

    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<PersonalizationSync> sync_;
    PersonalizationSync::Hydration hydration_{true, false};
    struct Deletion final : PersonalizationSync::AccountDeletion {
        bool running = false;
        bool inProgress() const override { return running; }
    };
    std::shared_ptr<Deletion> deletion_ = std::make_shared<Deletion>();
    int hydrationReads_ = 0;
};

TEST_F(PersonalizationSyncTest, OfflineChangesReachTheCloudBeforeAnySnapshotApplies) {
    store_->put(uid_, Kind::Context, "mine", Json{{"title", "Offline"}, {"updatedAt", "2024-05-01T10:00:00.000Z"}});
    putCloud("contexts/theirs", context("From another device"));
    run(sync_->start(uid_));
    const auto written = cloudDoc("contexts/mine");
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->value(u"updatedAt").toTimestamp().has_value());  // times go up as cloud timestamps
    EXPECT_FALSE(store_->readOne(uid_, Kind::Context, "mine")->dirty);
    // The commit went out before the first listener read.
    const auto &requests = cloud_.requests();
    const auto commit = std::find_if(requests.begin(), requests.end(), [](const auto &r) { return r.path.endsWith(":commit"); });
    const auto query = std::find_if(requests.begin(), requests.end(), [](const auto &r) { return r.path.endsWith(":runQuery"); });
    ASSERT_NE(commit, requests.end());
    EXPECT_LT(commit - requests.begin(), query - requests.begin());
    waitFor([&] { return store_->read(uid_, Kind::Context).size() == 2u; });
    EXPECT_TRUE(store_->isHydrated(uid_, Kind::Context));
    EXPECT_EQ(sync_->cloudListenerCount(), 5);
}

TEST_F(PersonalizationSyncTest, DeletingAContextCommitsTheDeleteAndItsMarkerTogether) {
    store_->put(uid_, Kind::Context, "c1", Json{{"title", "Doomed"}});
    run(sync_->start(uid_));
    ASSERT_TRUE(cloudDoc("contexts/c1"));
    cloud_.clearRequests();
    store_->remove(uid_, Kind::Context, "c1");
    waitFor([&] { return !cloudDoc("contexts/c1").has_value() && store_->dirtyRows(uid_).empty(); });
    const auto commits = cloud_.requestsTo(":commit");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_TRUE(commits[0].body.contains("\"delete\""));
    EXPECT_TRUE(commits[0].body.contains("attachments/context_c1"));
    const auto marker = cloudDoc("attachments/context_c1");
    ASSERT_TRUE(marker);
    EXPECT_EQ(contextMarkerState("c1", *marker), ContextMarkerState::Valid);
}

TEST_F(PersonalizationSyncTest, AWriteRefusedForAContextDeletedElsewhereRemovesItLocally) {
    putCloud("attachments/context_c1", Map{{"id", Value("context_c1")},
                                           {"parentKind", Value("context")},
                                           {"parentId", Value("c1")},
                                           {"deleted", Value(true)},
                                           {"deletedAt", Value(Timestamp{1700000000, 0})},
                                           {"scope", Value("context")}});
    cloud_.refuseWrites(path("contexts/c1"));
    store_->put(uid_, Kind::Context, "c1", Json{{"title", "Edited here"}});
    run(sync_->start(uid_));
    EXPECT_FALSE(store_->readOne(uid_, Kind::Context, "c1"));
    EXPECT_TRUE(sync_->isRunning());
}

TEST_F(PersonalizationSyncTest, ARefusedWriteWithoutAValidMarkerFailsTheStartAndKeepsTheRow) {
    putCloud("attachments/context_c1", Map{{"id", Value("context_c1")}});  // not a valid marker
    cloud_.refuseWrites(path("contexts/c1"));
    store_->put(uid_, Kind::Context, "c1", Json{{"title", "Edited here"}});
    EXPECT_THROW(run(sync_->start(uid_)), FirestoreException);
    EXPECT_FALSE(sync_->isRunning());
    EXPECT_TRUE(store_->readOne(uid_, Kind::Context, "c1")->dirty);
}

TEST_F(PersonalizationSyncTest, MalformedCloudRecordsAreSkippedAndTheirLocalCopiesStay) {
    store_->put(uid_, Kind::CustomPrompt, "bad", Json{{"prompt", "local copy"}}, false);
    putCloud("customPrompts/good1", Map{{"prompt", Value("a")}, {"createdAt", Value("2024-01-01T00:00:00Z")}, {"updatedAt", Value("2024-01-01T00:00:00Z")}});
    putCloud("customPrompts/good2", Map{{"prompt", Value("b")}, {"createdAt", Value("2024-01-01T00:00:00Z")}, {"updatedAt", Value("2024-01-01T00:00:00Z")}});
    putCloud("customPrompts/bad", Map{{"prompt", Value(42)}});
    rozi::test::ScopedLogCapture logs;
    run(sync_->start(uid_));
    waitFor([&] { return store_->isHydrated(uid_, Kind::CustomPrompt); });
    EXPECT_EQ(store_->read(uid_, Kind::CustomPrompt).size(), 3u);
    EXPECT_EQ(store_->readOne(uid_, Kind::CustomPrompt, "bad")->payload["prompt"], "local copy");
    EXPECT_TRUE(logs->contains(QStringLiteral("Skipping malformed customPrompt bad")));
}

TEST_F(PersonalizationSyncTest, ACustomSessionTypeWithItsOutlineAndPromptsIsPulled) {
    const firebase::Array outline{Value("Data"), Value("Plan")};
    const firebase::Array prompts{Value(Map{{"label", Value("Risk check")}, {"prompt", Value("Any risk?")}})};
    putCloud("customSessionTypes/t1", Map{{"name", Value("Therapy session")}, {"notesOutline", Value(outline)},
                                          {"quickPrompts", Value(prompts)}, {"interpretationVersion", Value(2)},
                                          {"createdAt", Value(firebase::Timestamp{1'700'000'000, 0})}});
    putCloud("customSessionTypes/bad", Map{{"name", Value("Odd")}, {"notesOutline", Value("Data, Plan")}});
    run(sync_->start(uid_));
    waitFor([&] { return store_->isHydrated(uid_, Kind::CustomSessionType); });
    const auto pulled = store_->readOne(uid_, Kind::CustomSessionType, "t1");
    ASSERT_TRUE(pulled);
    EXPECT_EQ(pulled->payload["notesOutline"].dump(), R"(["Data","Plan"])");
    EXPECT_EQ(pulled->payload["createdAt"], "2023-11-14T22:13:20.000Z");
    EXPECT_FALSE(store_->readOne(uid_, Kind::CustomSessionType, "bad"));
}

TEST_F(PersonalizationSyncTest, ASnapshotOfOnlyMalformedRecordsChangesNothing) {
    store_->put(uid_, Kind::CustomSessionType, "local", Json{{"name", "Mine"}}, false);
    putCloud("customSessionTypes/bad", Map{{"name", Value(1)}});
    run(sync_->start(uid_));
    waitFor([&] { return store_->isHydrated(uid_, Kind::Context); });  // the other kinds were applied meanwhile
    EXPECT_FALSE(store_->isHydrated(uid_, Kind::CustomSessionType));
    EXPECT_TRUE(store_->readOne(uid_, Kind::CustomSessionType, "local"));
}

TEST_F(PersonalizationSyncTest, ListenerErrorsRestartOncePerAccount) {
    // Every collection listener of every start fails.
    firebase::fake::Fault denied;
    denied.pathContains = QStringLiteral(":runQuery");
    denied.status = 403;
    denied.body = R"({"error":{"code":403,"status":"PERMISSION_DENIED","message":"no"}})";
    denied.times = -1;
    cloud_.addFault(denied);
    rozi::test::ScopedLogCapture logs;
    run(sync_->start(uid_));
    auto failures = [&] {
        int n = 0;
        for (const auto &b : logs->breadcrumbs)
            if (b.message.contains(QStringLiteral("Personalization sync listener failed"))) ++n;
        return n;
    };
    // The first failure restarts the sync (through startIfEnabled); the restarted listeners fail too.
    waitFor([&] { return hydrationReads_ == 1 && sync_->isRunning() && failures() >= 1; });
    const int atRestart = failures();
    waitFor([&] { return failures() > atRestart; });
    for (int i = 0; i < 20; ++i) {
        clock_->advance(1s);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(hydrationReads_, 1);  // no second restart
    EXPECT_TRUE(sync_->isRunning());
}

TEST_F(PersonalizationSyncTest, StrandedRecordsAreRecoveredOnlyForAPersonalAccountWithSyncOff) {
    putCloud("contexts/c1", context("Stranded"));
    putCloud("plannedSessions/p1", Map{{"title", Value("Plan")}, {"notes", Value("")}});
    putCloud("settings/vocabulary", Map{{"terms", Value(QStringList{"alpha"})}, {"enabled", Value(true)}});

    hydration_ = {false, true};  // a team account: nothing
    run(sync_->startIfEnabled());
    EXPECT_FALSE(store_->readOne(uid_, Kind::Context, "c1"));
    EXPECT_FALSE(sync_->isRunning());

    hydration_ = {false, false};
    store_->put(uid_, Kind::Vocabulary, "vocabulary", Json{{"terms", {"local"}}}, false);
    rozi::test::ScopedLogCapture logs;
    run(sync_->startIfEnabled());
    EXPECT_FALSE(sync_->isRunning());
    EXPECT_FALSE(store_->readOne(uid_, Kind::Context, "c1")->dirty);
    EXPECT_TRUE(store_->isHydrated(uid_, Kind::Context));
    EXPECT_FALSE(store_->readOne(uid_, Kind::PlannedSession, "p1"));
    EXPECT_FALSE(store_->isHydrated(uid_, Kind::PlannedSession));
    EXPECT_EQ(store_->readOne(uid_, Kind::Vocabulary, "vocabulary")->payload["terms"], Json({"local"}));
    EXPECT_TRUE(store_->isHydrated(uid_, Kind::Vocabulary));
    EXPECT_TRUE(logs->contains(QStringLiteral("Skipped stranded vocabulary recovery (localTerms=1, cloudTerms=1)")));
    EXPECT_TRUE(cloud_.requestsTo(":commit").empty());  // recovery never writes
}

TEST_F(PersonalizationSyncTest, NothingIsRecoveredWhileTheAccountIsBeingDeleted) {
    putCloud("contexts/c1", context("Stranded"));
    hydration_ = {false, false};
    deletion_->running = true;
    run(sync_->startIfEnabled());
    EXPECT_FALSE(store_->readOne(uid_, Kind::Context, "c1"));
    EXPECT_FALSE(store_->isHydrated(uid_, Kind::Context));

    deletion_->running = false;  // the deletion was given up: the next start recovers
    run(sync_->startIfEnabled());
    EXPECT_TRUE(store_->readOne(uid_, Kind::Context, "c1"));
    EXPECT_TRUE(store_->isHydrated(uid_, Kind::Context));
}

TEST_F(PersonalizationSyncTest, AnEditDuringItsCloudWriteIsWrittenByAnotherPass) {
    store_->put(uid_, Kind::Context, "c1", Json{{"title", "First"}});
    bool edited = false;
    cloud_.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        if (!edited && r.path.endsWith(":commit")) {
            edited = true;
            store_->put(uid_, Kind::Context, "c1", Json{{"title", "Second"}});
        }
    });
    run(sync_->start(uid_));
    waitFor([&] { return store_->dirtyRows(uid_).empty() && cloudDoc("contexts/c1")->value(u"title").toString() == "Second"; });
    EXPECT_TRUE(edited);
}

}  // namespace
