// The details overlay's sources over the App's services: empty answers without any, a list
// projection loaded through the given session history store, and the settings tab's deletion of a
// local session through it and its changes reaching the live session.
#include "features/session_details/session_details_overlay_screen.h"
#include "shell/session_details_wiring.h"

#include "features/live_session/session_controller.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/engagement_prompt_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include "session_history_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

// Opens the fixture's store of user-a holding one stored session; the store and the row's id.
std::pair<SessionHistoryController *, qint64> storeWithOneRow(StoreFixture &f) {
    // The account is set before the store opens and matches the user_id of the inserted row, so
    // the row belongs to the signed-in user.
    f.account->uid = QStringLiteral("user-a");
    f.open();
    // Written straight into the database, which gives the row a known content without going
    // through the store's own saving.
    f.store->database().exec("INSERT INTO sessions(user_id, date, title, duration, transcript) "
                             "VALUES ('user-a', '2024-05-01T10:00:00', 'Row title', 5, 'local words')");
    // Read directly after the insert on the same connection, so it is this row's id. The fixture
    // keeps the store; the returned pointer is good for as long as f lives.
    const qint64 id = f.store->database().getLastInsertRowid();
    return {f.store.get(), id};
}

// Called without arguments it builds sources with no services at all. The caller owns the result,
// and the tests release it before they empty the registry.
std::unique_ptr<SessionDetailsSources> sourcesOver(SessionDetailsServices services = {}) {
    return std::unique_ptr<SessionDetailsSources>(session_details_wiring::createSources(std::move(services)));
}

SessionDetailsServices withStore(SessionHistoryController *store) {
    SessionDetailsServices services;
    services.store = store;
    return services;
}

TEST(SessionDetailsWiring, WithoutServicesEverySourceReadsEmpty) {
    ScopedLogCapture logs;
    // Clears services left by an earlier test, which could otherwise answer in place of the absent
    // ones.
    ServiceRegistry::instance().removeAll();
    std::unique_ptr<SessionDetailsSources> sources = sourcesOver();
    EXPECT_FALSE(sources->activeSessionId());
    EXPECT_FALSE(sources->isSessionActive());
    EXPECT_TRUE(sources->sessions().empty());
    EXPECT_FALSE(sources->currentSession());
    EXPECT_FALSE(sources->followedSession());
    EXPECT_FALSE(sources->hasHighlightsForSession(QStringLiteral("1"), QStringLiteral("abc")));
    EXPECT_FALSE(sources->isAiProcessingAuthorized());
    EXPECT_FALSE(runTask(sources->getFullSessionData(Json(1), QStringLiteral("abc"), std::nullopt)));
    // The two loads differ without a store: the full load above gives an empty result, while this
    // one throws, so its callers must be ready for an exception.
    EXPECT_THROW(runTask(sources->getSession(1)), std::runtime_error);
}

TEST(SessionDetailsWiring, OverlayLoadsAProjectionThroughTheGivenStore) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ServiceRegistry::instance().removeAll();
    StoreFixture f;
    const auto [store, id] = storeWithOneRow(f);

    std::unique_ptr<SessionDetailsSources> sources = sourcesOver(withStore(store));
    // The overlay listens to the sources and not to the store, so the store's signal has to be
    // passed on, once per change.
    QSignalSpy listChanges(sources.get(), &SessionDetailsSources::sessionsChanged);
    emit store->sessionsChanged();
    EXPECT_EQ(listChanges.count(), 1);

    {
        SessionDetailsOverlayInputs inputs;
        // The title differs from the stored "Row title" and the transcript is left out, so both
        // values checked below can come only from the store.
        inputs.session = Json{{"id", id}, {"title", "Opener title"}, {"_is_session_list_projection", true}};
        SessionDetailsOverlayScreen overlay(sources.get(), inputs);
        runTask(overlay.start());
        // Bounded to 1000 rounds, so a load that never ends fails the checks below and does not
        // hang the test.
        for (int i = 0; i < 1000 && overlay.isLoadingSession(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(overlay.sessionLoadFailed());
        // The default is a null value, so a missing key fails the comparison and does not throw.
        EXPECT_EQ(overlay.sessionData().value("transcript", Json()), "local words");
        EXPECT_EQ(overlay.sessionData().value("title", Json()), "Row title");  // the background refresh has landed
    }
    // The overlay has ended with its block, so the sources can go now, before the registry and the
    // fixture's store.
    sources.reset();
    ServiceRegistry::instance().removeAll();
}

TEST(SessionDetailsWiring, SettingsTabDeletesALocalSessionThroughTheGivenStore) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ServiceRegistry::instance().removeAll();
    {
        // Without a store nothing is deleted and nothing is followed.
        std::unique_ptr<SessionDetailsSources> none = sourcesOver();
        EXPECT_THROW(runTask(none->deleteLocalSession(1)), std::runtime_error);
        EXPECT_THROW(runTask(none->deleteCloudOnlySession(QStringLiteral("abc"))), std::runtime_error);
        EXPECT_FALSE(none->isSessionBeingSynced(QStringLiteral("abc")));
        EXPECT_TRUE(none->dashboardSessionTypes().empty());
    }
    StoreFixture f;
    const auto [store, id] = storeWithOneRow(f);
    std::unique_ptr<SessionDetailsSources> sources = sourcesOver(withStore(store));
    {
        int deleted = 0;
        SessionDetailsOverlayInputs inputs;
        // Carries the transcript and no projection mark, unlike the session in the test above.
        inputs.session = Json{{"id", id}, {"title", "Row title"}, {"transcript", "local words"}};
        inputs.onSessionDeleted = [&deleted] { ++deleted; };
        SessionDetailsOverlayScreen overlay(sources.get(), inputs);
        runTask(overlay.start());
        // Deletion takes two steps: this call gives the confirmation, or nothing, and the second
        // call deletes what was confirmed.
        const auto confirmation = overlay.showDeleteConfirmation();
        ASSERT_TRUE(confirmation.has_value());
        runTask(overlay.confirmSessionDeletion(*confirmation));
        EXPECT_EQ(deleted, 1);
        // Asks the database itself, so the check does not depend on what the store reports.
        SQLite::Statement q(store->database(), "SELECT COUNT(*) FROM sessions WHERE id = ?");
        // qint64 and int64_t can be different types of the same width, and the cast picks the
        // matching bind overload. Parameters count from 1.
        q.bind(1, static_cast<int64_t>(id));
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getInt(), 0);

        // A second deletion finds no row: the host is not told again.
        runTask(overlay.confirmSessionDeletion(*confirmation));
        EXPECT_EQ(deleted, 1);
    }
    sources.reset();
    ServiceRegistry::instance().removeAll();
}

TEST(SessionDetailsWiring, TheGivenSessionControllerTakesTheLiveTypeAndContext) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ServiceRegistry::instance().removeAll();
    // Declared before the sources, which get a plain pointer to it, and so destroyed after them.
    auto live = std::make_unique<SessionController>();
    SessionDetailsServices services;
    services.live = live.get();
    std::unique_ptr<SessionDetailsSources> sources = sourcesOver(services);
    CustomSessionTypeSnapshot snapshot;
    snapshot.customSessionTypeId = QStringLiteral("ct-1");
    snapshot.name = QStringLiteral("Board prep");
    // The id "ct-1" is handed over inside the snapshot alone, and the session controller must
    // still report it as its current custom type.
    sources->applyLiveSessionType(QStringLiteral("business_meetings"), std::nullopt, snapshot);
    EXPECT_EQ(live->currentSessionType(), "business_meetings");
    EXPECT_EQ(live->currentCustomSessionTypeId(), "ct-1");
    EXPECT_EQ(live->currentCustomSessionTypeSnapshot(), snapshot);
    sources->applyLiveSessionContext(SessionContextSnapshot::none());
    ASSERT_TRUE(live->currentSessionContextSnapshot().has_value());
    // Choosing no context is a value of its own: the snapshot is present with isNone set, which
    // differs from an empty optional.
    EXPECT_TRUE(live->currentSessionContextSnapshot()->isNone);
    sources.reset();
    ServiceRegistry::instance().removeAll();
}

// The review and referral services, asked whether their prompt is due: each run reads the
// signed-in account first (nobody is signed in here, so nothing shows).
struct EngagementRuns {
    int rating = 0;
    int referral = 0;
    PromptThrottle throttle;
    // The returned hook keeps a reference to the counter, so the EngagementRuns object must stay
    // in place for as long as the services can call it.
    static PromptEnvironmentTwin::Script counting(int &runs) {
        PromptEnvironmentTwin::Script environment;
        environment.currentUserUid = [&runs]() -> std::optional<QString> {
            ++runs;
            // Without an account the services stop early, so the counter shows that they were
            // asked and no prompt follows.
            return std::nullopt;
        };
        return environment;
    }
    void registerServices() {
        RatingPromptTwin::Script rating;
        // Needs this-> because the local variable rating hides the counter of the same name;
        // referral below likewise.
        rating.environment = counting(this->rating);
        auto *ratings = ServiceRegistry::instance().put(std::make_unique<RatingRequestService>(throttle, std::move(rating)));
        ReferralPromptTwin::Script referral;
        referral.environment = counting(this->referral);
        auto *referrals = ServiceRegistry::instance().put(std::make_unique<ReferralPromptService>(throttle, std::move(referral)));
        session_details_wiring::installLateServices({.rating = ratings, .referral = referrals});
    }
};

TEST(SessionDetailsWiring, OpeningAStoredSessionAsksTheRegisteredServicesForTheEngagementPromptsUnlessClosedFirst) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ServiceRegistry::instance().removeAll();
    StoreFixture f;
    const auto [store, id] = storeWithOneRow(f);
    EngagementRuns runs;
    runs.registerServices();
    std::unique_ptr<SessionDetailsSources> sources = sourcesOver(withStore(store));
    // The id is captured by a copy of its own, since a structured binding cannot be captured by
    // reference before C++20. The overlay is returned, so the caller decides how long it stays
    // open.
    auto open = [&, id = id](bool isActive) {
        SessionDetailsOverlayInputs inputs;
        inputs.session = Json{{"id", id}, {"title", "Row title"}, {"transcript", "local words"}};
        inputs.isActive = isActive;
        auto overlay = std::make_unique<SessionDetailsOverlayScreen>(sources.get(), inputs);
        runTask(overlay->start());
        return overlay;
    };
    {
        auto overlay = open(false);
        // Stops just short of the one second; the advance below brings the total to 2.9 seconds,
        // by when both prompts have been looked at.
        clock->advance(std::chrono::milliseconds(900));
        EXPECT_EQ(runs.rating, 0) << "the review prompt is looked at after one second";
        clock->advance(std::chrono::seconds(2));
        // More than zero and not exactly one, as a single run may read the account several times.
        EXPECT_GT(runs.rating, 0);
        EXPECT_GT(runs.referral, 0);
    }
    // Assigns into the same object, so the references held by the registered services stay valid
    // and count from zero again.
    runs = {};
    {
        auto overlay = open(false);
        overlay->dispose();  // closed before either prompt was due
        // Longer than the 2.9 seconds that were enough above, so a count of zero comes from the
        // closing and not from too short a wait.
        clock->advance(std::chrono::seconds(3));
        EXPECT_EQ(runs.rating, 0);
        EXPECT_EQ(runs.referral, 0);
    }
    {
        auto overlay = open(true);  // this device's live session
        clock->advance(std::chrono::seconds(3));
        EXPECT_EQ(runs.rating, 0);
        EXPECT_EQ(runs.referral, 0);
    }
    sources.reset();
    // Removes the services while runs still exists, because their hooks refer to its counters.
    ServiceRegistry::instance().removeAll();
}
