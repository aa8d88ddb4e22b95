// The details overlay's sources over the App's registry: empty answers while nothing is
// registered, and a list projection loaded through the registered session history store.
#include "features/session_details/session_details_overlay_screen.h"

#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include "session_history_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

TEST(SessionDetailsWiring, WithoutServicesEverySourceReadsEmpty) {
    ScopedLogCapture logs;
    ServiceRegistry::instance().removeAll();
    std::unique_ptr<SessionDetailsSources> sources(SessionDetailsSources::createForApp());
    EXPECT_FALSE(sources->activeSessionId());
    EXPECT_FALSE(sources->isSessionActive());
    EXPECT_TRUE(sources->sessions().empty());
    EXPECT_FALSE(sources->currentSession());
    EXPECT_FALSE(sources->followedSession());
    EXPECT_FALSE(sources->hasHighlightsForSession(QStringLiteral("1"), QStringLiteral("abc")));
    EXPECT_FALSE(sources->isAiProcessingAuthorized());
    EXPECT_FALSE(runTask(sources->getFullSessionData(Json(1), QStringLiteral("abc"), std::nullopt)));
    EXPECT_THROW(runTask(sources->getSession(1)), std::runtime_error);
}

TEST(SessionDetailsWiring, OverlayLoadsAProjectionThroughTheRegisteredStore) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ServiceRegistry::instance().removeAll();
    StoreFixture f;
    f.account->uid = QStringLiteral("user-a");
    f.open();
    f.store->database().exec("INSERT INTO sessions(user_id, date, title, duration, transcript) "
                             "VALUES ('user-a', '2024-05-01T10:00:00', 'Row title', 5, 'local words')");
    const qint64 id = f.store->database().getLastInsertRowid();
    SessionHistoryController *store = ServiceRegistry::instance().put<SessionHistoryController>(std::move(f.store));

    std::unique_ptr<SessionDetailsSources> sources(SessionDetailsSources::createForApp());
    QSignalSpy listChanges(sources.get(), &SessionDetailsSources::sessionsChanged);
    emit store->sessionsChanged();
    EXPECT_EQ(listChanges.count(), 1);

    {
        SessionDetailsOverlayInputs inputs;
        inputs.session = Json{{"id", id}, {"title", "Opener title"}, {"_is_session_list_projection", true}};
        SessionDetailsOverlayScreen overlay(sources.get(), inputs);
        runTask(overlay.start());
        for (int i = 0; i < 1000 && overlay.isLoadingSession(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(overlay.sessionLoadFailed());
        EXPECT_EQ(overlay.sessionData().value("transcript", Json()), "local words");
        EXPECT_EQ(overlay.sessionData().value("title", Json()), "Row title");  // the background refresh has landed
    }
    sources.reset();
    ServiceRegistry::instance().removeAll();
}
