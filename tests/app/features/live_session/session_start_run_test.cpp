// One start run abandoned while it waits for the row or the cloud document: it undoes what it
// brought up and what the cancelling stop did not find, writes nothing for an account that is
// gone, leaves a newer start alone, takes a wait that failed meanwhile for the abandonment, and
// touches nothing more once the session itself went away.
#include "features/live_session/session_start_run.h"

#include "core/session/session_start_progress.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/session_services_twin.h"
#include "support/session_tracker_twin.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using namespace rozi::test;

// The live session around one start run of the wearable (no capture, no engine). It records
// what the run asks of it, in order; at the wait named `holdAt` it runs `whileHeld` (the stop,
// the sign-in of another account) before the wait completes, and fails it when asked.
class StartSurroundings final : public live_session::StartRunSession,
                                public live_session::StartRunTranscription,
                                public live_session::StartRunRecords {
public:
    QStringList calls;
    quint64 generation = 1;
    QString uid = QStringLiteral("u1");
    bool starting = false;
    bool active = false;
    std::shared_ptr<SessionStartRun> running;
    std::optional<live_session::SessionRow> row;
    QString holdAt;
    std::function<void()> whileHeld;
    bool failHeldWait = false;
    bool gone = false;  // the session (its controller) went away

    class Tracker final : public SessionTrackerTwin {
    public:
        explicit Tracker(StartSurroundings &around) : around_(around) {}
        QCoro::Task<void> startSession(QString type, std::optional<QString> customId, std::optional<CustomSessionTypeSnapshot> custom,
                                       std::optional<QString> topic, std::optional<QString> title, std::optional<QString> notes,
                                       QString source, std::optional<SessionContextSnapshot> context) override {
            QCoro::Task<void> opening = SessionTrackerTwin::startSession(type, customId, custom, topic, title, notes, source, context);
            co_await std::move(opening);
            QCoro::Task<void> waiting = around_.wait(QStringLiteral("document"));
            co_await std::move(waiting);
        }
        QCoro::Task<void> endSession() override {
            around_.calls << QStringLiteral("end cloud session");
            return SessionTrackerTwin::endSession();
        }

    private:
        StartSurroundings &around_;
    };
    Tracker tracker{*this};

    QCoro::Task<void> wait(QString name) {
        calls << name;
        if (name != holdAt) co_return;
        if (whileHeld) whileHeld();
        if (failHeldWait) throw std::runtime_error("superseded while it waited");
        co_return;
    }

    // ---- the session
    bool alive() const override { return !gone; }
    quint64 accountGeneration() const override { return generation; }
    QString currentUid() const override { return uid; }
    bool ownsCaptureEngines() const override { return starting || active; }
    bool isActive() const override { return active; }
    bool isStarting() const override { return starting; }
    bool isStopping() const override { return false; }
    void beginStart() override { starting = true; }
    void endStart() override {
        calls << QStringLiteral("end start");
        starting = false;
    }
    void openSpeechSettings() override { calls << QStringLiteral("open speech settings"); }
    void adoptRunningStart(std::shared_ptr<SessionStartRun> run) override { running = std::move(run); }
    bool isRunningStart(const SessionStartRun *run) const override { return running.get() == run; }
    bool hasRunningStart() const override { return running != nullptr; }
    void releaseRunningStart(const SessionStartRun *run) override {
        if (running.get() == run) running.reset();
    }
    QCoro::Task<void> waitForRunningStop() override { co_return; }
    void prepareForStart() override {}
    void setTopic(std::optional<qint64>, std::optional<QString>) override {}
    std::optional<qint64> topicLocalId() const override { return std::nullopt; }
    std::optional<QString> topicFirestoreId() const override { return std::nullopt; }
    QCoro::Task<bool> handOverStoredPause(bool, std::shared_ptr<SessionStartAttempt>) override { co_return false; }
    void forgetPauseStart() override {}
    QString resolveSessionType(const std::optional<QString> &) const override { return QStringLiteral("business_meetings"); }
    void resetHealthForStart() override {}
    void goLive(LiveChoices) override {
        starting = false;
        active = true;
    }
    void startSessionClock(bool) override { calls << QStringLiteral("clock"); }
    std::optional<live_session::SessionRow> activeSessionRow() const override { return row; }
    void beginAnalyticsSession(QString) override {}
    void liveActivitySessionStarted() override {}
    void offerGpuMemoryRetry(const SessionControllerRules::GpuMemoryFigures &, StartRequest, SpeechEngine *) override {}
    QCoro::Task<void> cleanupFailedStart(bool) override {
        calls << QStringLiteral("failed start cleanup");
        co_return;
    }
    void dropLiveMark() override { calls << QStringLiteral("drop live mark"); }
    void markActiveRowInactive() override {
        if (row) calls << QStringLiteral("row inactive");
    }
    QCoro::Task<void> stopCaptureForSignOut() override {
        calls << QStringLiteral("stop capture");
        active = false;
        co_return;
    }
    void settleIdleAfterAbandonedStart(bool accountChanged) override {
        calls << (accountChanged ? QStringLiteral("idle") : QStringLiteral("idle, Ready"));
        starting = false;
    }

    // ---- capture and transcription: none on a wearable's start
    capture::LiveCapture &audioManager() override { throw std::logic_error("a wearable's start captures nothing"); }
    live_session::SttProviders *sttProviders() override { return nullptr; }
    QCoro::Task<CloudProviderSelection> resolveCloudProviderSelection(QString) override { co_return CloudProviderSelection{}; }
    QCoro::Task<void> prepareSpeechDefault() override { co_return; }
    SpeechEngine &resolveEngine() override { throw std::logic_error("a wearable's start uses no engine"); }
    QCoro::Task<bool> checkModelStorage(live_session::WhisperModelFiles) override { co_return true; }
    void noteCapturePlan(CapturePlan) override {}
    int recoveryGeneration() const override { return 0; }
    bool usesAppUserSourceEvidence() const override { return false; }
    std::shared_ptr<AppUserSourceEvidenceRecorder> sourceEvidenceRecorder(capture::LiveCapture *) override { return nullptr; }
    void setupCloudProviderAudioStream() override {}
    QCoro::Task<void> teardownTranscriptPersistence() override { co_return; }
    QCoro::Task<void> setupOmiTranscriptSubscription(QString) override { co_return; }
    QCoro::Task<void> setupCloudProviderTranscription() override { co_return; }
    void wireEngineTranscript() override {}

    // ---- the records
    QCoro::Task<bool> checkOtherDevice() override { co_return true; }
    live_session::SessionTracker &sessionTracker() override { return tracker; }
    live_session::SessionTracker *sessionTrackerIfAny() override { return &tracker; }
    QCoro::Task<void> initializeSession(NewSessionRecord) override {
        row = live_session::SessionRow{{"id", 1}, {"user_id", "u1"}};
        QCoro::Task<void> waiting = wait(QStringLiteral("row"));
        co_await std::move(waiting);
    }
    void writeLiveSessionMark(QString) override {}
    std::optional<QString> currentSessionId() const override { return QStringLiteral("1"); }
    calendar::CalendarContextAttach *calendarAttacher() override { return nullptr; }
    QCoro::Task<void> activateOmiBinding(QString) override { co_return; }
};

enum class Ending { stopFindingNothing, stopFindingTheRow, anotherAccount, newerStart, sessionGone };

struct AbandonCase {
    const char *name;
    const char *holdAt;  // "row": the row insert; "document": the cloud document
    Ending ending;
    bool waitFails;     // the held wait fails once the start was ended
    QStringList undo;   // what the run does after the held wait
};

const AbandonCase kAbandonCases[] = {
    {"stop_during_the_row_finding_no_row", "row", Ending::stopFindingNothing, false,
     {"drop live mark", "row inactive", "stop capture", "idle, Ready"}},
    {"stop_during_the_row_finding_it", "row", Ending::stopFindingTheRow, false, {"drop live mark", "stop capture", "idle, Ready"}},
    {"stop_during_the_document", "document", Ending::stopFindingTheRow, false, {"drop live mark", "stop capture", "idle, Ready"}},
    {"stop_during_the_document_whose_write_then_fails", "document", Ending::stopFindingTheRow, true,
     {"drop live mark", "stop capture", "idle, Ready"}},
    {"another_account_during_the_row", "row", Ending::anotherAccount, false, {"drop live mark", "stop capture", "idle"}},
    {"another_account_during_the_document", "document", Ending::anotherAccount, true, {"drop live mark", "stop capture", "idle"}},
    {"a_newer_start_owns_the_session", "document", Ending::newerStart, false, {}},
    {"the_session_goes_away_during_the_row", "row", Ending::sessionGone, false, {}},
    {"the_session_goes_away_during_the_document_whose_write_then_fails", "document", Ending::sessionGone, true, {}},
};

class AbandonedStartRun : public ::testing::TestWithParam<AbandonCase> {
protected:
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;

    void SetUp() override {
        prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs.get());
        SessionStartProgress::instance().restartForTests();
    }
    void TearDown() override {
        SessionStartProgress::instance().restartForTests();
        PreferencesStore::setInstance(nullptr);
    }
};

TEST_P(AbandonedStartRun, UndoesWhatItStartedAndTheStopDidNotFind) {
    const AbandonCase &c = GetParam();
    const auto around = std::make_shared<StartSurroundings>();
    SessionServicesTwin services;
    services.cloudSyncEnabled = [] { return true; };
    const SessionStartRun::Ports ports{around, around, around};
    SessionStartRun::StartRequest request;
    request.transcriptSource = SessionControllerRules::TranscriptSource::omi;
    const auto run = std::make_shared<SessionStartRun>(ports, services, request);
    const auto newer = std::make_shared<SessionStartRun>(ports, services, SessionStartRun::StartRequest{});

    around->holdAt = QString::fromLatin1(c.holdAt);
    around->failHeldWait = c.waitFails;
    around->whileHeld = [&] {
        switch (c.ending) {
        case Ending::stopFindingNothing: run->cancel(QStringLiteral("stop requested"), false); break;
        case Ending::stopFindingTheRow: run->cancel(QStringLiteral("stop requested"), true); break;
        case Ending::anotherAccount:
            ++around->generation;
            around->uid = QStringLiteral("u2");
            break;
        case Ending::newerStart:
            run->cancel(QStringLiteral("stop requested"), true);
            around->running = newer;
            break;
        case Ending::sessionGone: around->gone = true; break;
        }
    };
    runTask(run->run());

    const qsizetype held = around->calls.indexOf(around->holdAt);
    ASSERT_GE(held, 0) << "the start reached the wait";
    EXPECT_EQ(around->calls.mid(held + 1), c.undo);
    // A session that went away is left as it was: nothing is released or undone on it.
    const std::shared_ptr<SessionStartRun> stillRunning =
        c.ending == Ending::newerStart ? newer : c.ending == Ending::sessionGone ? run : nullptr;
    EXPECT_EQ(around->running, stillRunning);
}

INSTANTIATE_TEST_SUITE_P(LiveSession, AbandonedStartRun, ::testing::ValuesIn(kAbandonCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionStartRun, IsRefusedWithoutItsPorts) {
    const auto around = std::make_shared<StartSurroundings>();
    EXPECT_THROW(SessionStartRun({around, nullptr, around}, live_session::noServices(), {}), std::invalid_argument);
    EXPECT_THROW(SessionStartRun({around, around, around}, live_session::Services{}, {}), std::invalid_argument);
}

}  // namespace
