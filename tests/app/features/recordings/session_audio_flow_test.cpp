// Attaching a picked file to a session through the screen's flow (cover, picker, length question,
// toasts), the per-session queue of audio-file changes, and the watch controller's clean start and
// stop on this platform.
#include "features/history/session_history_neighbours.h"
#include "features/live_session/watch_controller.h"
#include "features/recordings/session_audio_attach_flow.h"

#include "runtime/service_registry.h"
#include "runtime/async_event.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "ui/theme/toast_service.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;
using Length = SessionAudioAttachment::Length;

namespace {

struct Screen {
    ToastOverlay toasts;
    std::vector<std::optional<QString>> picks;
    std::optional<Length> length = 60min;
    std::vector<AttachLengthChoice> answers;
    std::optional<QString> stored = QStringLiteral("/audio/rozi_attached.m4a");
    bool alive = true;
    bool throwOnAttach = false;
    int coverShown = 0;
    bool coverUp = false;
    QStringList events;
    std::vector<std::pair<qint64, qint64>> asked;

    Screen() { ToastOverlay::setCurrent(&toasts); }
    ~Screen() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }

    AttachAudioScreen screen() {
        AttachAudioScreen s;
        s.pickFile = [this]() -> QCoro::Task<std::optional<QString>> {
            events << (coverUp ? "pick under cover" : "pick");
            std::optional<QString> next;
            if (!picks.empty()) {
                next = picks.front();
                picks.erase(picks.begin());
            }
            co_return next;
        };
        s.showCover = [this] {
            if (!coverUp) ++coverShown;
            coverUp = true;
        };
        s.hideCover = [this] { coverUp = false; };
        s.isAlive = [this] { return alive; };
        s.askLength = [this](qint64 fileMinutes, qint64 sessionMinutes) -> QCoro::Task<AttachLengthChoice> {
            events << (coverUp ? "ask under cover" : "ask");
            asked.emplace_back(fileMinutes, sessionMinutes);
            AttachLengthChoice a = AttachLengthChoice::cancel;
            if (!answers.empty()) {
                a = answers.front();
                answers.erase(answers.begin());
            }
            co_return a;
        };
        s.measure = [this](QString path) -> QCoro::Task<std::optional<Length>> {
            events << (coverUp ? "measure under cover" : "measure uncovered");
            Q_UNUSED(path);
            co_return length;
        };
        return s;
    }
    std::optional<QString> run(qint64 sessionMinutes) {
        auto attach = [this](QString path) -> QCoro::Task<std::optional<QString>> {
            events << (coverUp ? "attach under cover " : "attach uncovered ") + path;
            if (throwOnAttach) throw std::runtime_error("no storage location");
            co_return stored;
        };
        return runTask(pickAndAttachSessionAudio(screen(), attach, sessionMinutes));
    }
    QStringList titles() const {
        QStringList out;
        for (const QString &id : toasts.ids()) out << toasts.card(id)->title;
        return out;
    }
};

TEST(AttachSessionAudioFlow, OutcomesEndInTheirToastWithTheCoverDown) {
    struct Case {
        const char *name;
        std::vector<std::optional<QString>> picks;
        std::optional<Length> length;
        std::vector<AttachLengthChoice> answers;
        std::optional<QString> stored;
        bool throws;
        std::optional<QString> result;
        QStringList toasts;
    };
    const QString ok = "Audio attached to this Session";
    const QString unsupported = "Rozi can't play this file. Choose an M4A, MP3, WAV or AAC audio file.";
    const QString failed = "The audio file could not be attached. Try again.";
    const Case cases[] = {
        {"attached", {"/in/a.m4a"}, 60min, {}, "/audio/x.m4a", false, "/audio/x.m4a", {ok}},
        {"picker cancelled", {std::nullopt}, 60min, {}, "/audio/x.m4a", false, std::nullopt, {}},
        {"text file", {"/in/notes.txt"}, 60min, {}, "/audio/x.m4a", false, std::nullopt, {unsupported}},
        {"not audio", {"/in/fake.mp3"}, std::nullopt, {}, "/audio/x.m4a", false, std::nullopt, {unsupported}},
        {"store refused", {"/in/a.wav"}, 60min, {}, std::nullopt, false, std::nullopt, {failed}},
        {"store threw", {"/in/a.aac"}, 60min, {}, "/audio/x.m4a", true, std::nullopt, {failed}},
        {"another file, then cancelled", {"/in/long.m4a", std::nullopt}, 90min, {AttachLengthChoice::chooseAnother}, "/audio/x.m4a",
         false, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        ScopedLogCapture logs;
        Screen s;
        s.picks = c.picks;
        s.length = c.length;
        s.answers = c.answers;
        s.stored = c.stored;
        s.throwOnAttach = c.throws;
        EXPECT_EQ(s.run(60), c.result) << c.name;
        EXPECT_EQ(s.titles(), c.toasts) << c.name;
        EXPECT_FALSE(s.coverUp) << c.name;
        EXPECT_EQ(logs->contains("Attaching audio to a Session failed"), c.throws) << c.name;
    }
}

TEST(AttachSessionAudioFlow, TheCoverIsUpOnlyWhileMeasuringAndStoringAndTheDialogGetsWholeMinutes) {
    Screen s;
    s.picks = {"/in/long.m4a"};
    s.length = 68min + 29s;
    s.answers = {AttachLengthChoice::attachAnyway};
    EXPECT_EQ(s.run(60), "/audio/rozi_attached.m4a");
    EXPECT_EQ(s.events, (QStringList{"pick", "measure under cover", "ask", "attach under cover /in/long.m4a"}));
    ASSERT_EQ(s.asked.size(), 1u);
    EXPECT_EQ(s.asked[0], (std::pair<qint64, qint64>{68, 60}));

    // A screen closed before the question counts as cancel.
    Screen gone;
    gone.picks = {"/in/long.m4a"};
    gone.length = 90min;
    gone.alive = false;
    EXPECT_EQ(gone.run(60), std::nullopt);
    EXPECT_TRUE(gone.asked.empty());
    EXPECT_TRUE(gone.titles().isEmpty());
}

// Attaching and compressing one session's recording never overlap; another session does not wait,
// a failed job does not block the next, and a session's entry goes with its last job.
TEST(SessionAudioTurns, OneSessionsJobsTakeTurnsWhileAnotherSessionRunsAtOnce) {
    auto turns = std::make_shared<SessionAudioTurns>();
    QStringList events;
    QStringList *log = &events;
    auto gate = std::make_shared<AsyncEvent>();
    auto first = turns->run(7, [log, gate]() -> QCoro::Task<int> {
        *log << QStringLiteral("7 first starts");
        co_await *gate;
        *log << QStringLiteral("7 first fails");
        throw std::runtime_error("disk full");
    });
    auto second = turns->run(7, [log]() -> QCoro::Task<int> {
        *log << QStringLiteral("7 second");
        co_return 2;
    });
    auto other = turns->run(8, [log]() -> QCoro::Task<int> {
        *log << QStringLiteral("8");
        co_return 8;
    });
    EXPECT_EQ(runTask(std::move(other)), 8);
    ASSERT_TRUE(spinUntil([&] { return events.contains(QStringLiteral("7 first starts")); }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("7 first starts"), QStringLiteral("8")}));
    EXPECT_FALSE(turns->isIdle());

    gate->set();
    EXPECT_THROW(runTask(std::move(first)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(second)), 2);
    EXPECT_EQ(events, (QStringList{QStringLiteral("7 first starts"), QStringLiteral("8"), QStringLiteral("7 first fails"),
                                   QStringLiteral("7 second")}));
    EXPECT_TRUE(turns->isIdle());
}

TEST(WatchController, StartsAndIsRemovedCleanlyWithoutAWatch) {
    ScopedLogCapture logs;
    ServiceRegistry registry;
    auto *watch = registry.put<WatchController>(std::make_unique<WatchController>(), ServiceRegistry::Kind::Plain);
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(logs->contains("[WatchController] Not iOS, skipping initialization"));
    EXPECT_FALSE(watch->hasWatchChannel());
    EXPECT_EQ(watch->workerCount(), 0u);
    registry.removeAll();
    EXPECT_EQ(registry.find<WatchController>(), nullptr);
}

}  // namespace
