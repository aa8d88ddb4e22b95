// The desktop speech model downloads: one transfer at a time, held while a session starts or runs,
// published as one snapshot, with a free-space check first and a verified install last; cancel,
// an abandoned stop and disposal. Scripted controllers for the service's rules, and the large
// Whisper model from a loopback HTTPS server for the real transfer.
#include "features/speech/models/desktop_speech_downloads.h"

#include "fake_model_server.h"
#include "speech_download_twins.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "core/downloads/model_download_manager.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_certificate.h"
#include "core/config/settings.h"
#include "features/speech/engines/whisper_engine.h"
#include "support/whisper_surroundings_twin.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using rozi::test::runTaskAdvancing;
using State = DesktopSpeechDefaultState;
using Target = DesktopSpeechTarget;
using Reason = DesktopSpeechDownloadReason;
using namespace speech_twins;

// Drives the download service directly, with one scripted controller and a session the tests
// switch on and off. No default-engine logic is involved, so the states seen are those of the
// transfer alone.
class DesktopSpeechDownloadsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = std::make_shared<ScriptedController>();
        DesktopSpeechDownloadControllers controllers{{Target::WhisperLarge, controller_}};
        service_ = std::make_unique<DesktopSpeechDownloads>(controllers, &session_);
        // Records each publication, repeats included, so a compared list also shows that no state
        // was published twice.
        QObject::connect(service_.get(), &DesktopSpeechDownloads::snapshotChanged, [this] {
            states_.push_back(service_->snapshot().state);
        });
    }
    // Lets the transfer move until nothing is due any more.
    void settle() {
        // Virtual time stands still here. The rounds are repeated because a resumed coroutine can
        // make another one due.
        for (int i = 0; i < 5; ++i) clock_->flush();
    }

    // Comes first so that the service and controller below are built and destroyed while virtual
    // time is in force.
    ScopedVirtualClock clock_;
    FakeSession session_;
    std::shared_ptr<ScriptedController> controller_;
    std::unique_ptr<DesktopSpeechDownloads> service_;
    std::vector<State> states_;
};

// The install check precedes the space check, so a model that is already there ends in Done even
// when the disk has no room for another copy. Progress is 1.0 although nothing was transferred.
TEST_F(DesktopSpeechDownloadsFixture, AnInstalledModelIsVerifiedWithoutATransferOrAStorageCheck) {
    controller_->installed = true;
    auto out = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    settle();
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    EXPECT_EQ(states_, (std::vector<State>{State::Queued, State::Verifying, State::Done}));
    EXPECT_EQ(service_->snapshot().progress, 1.0);
    EXPECT_EQ(controller_->storageChecks, 0);
    EXPECT_EQ(controller_->downloads, 0);
    EXPECT_FALSE(service_->busy());

    // Emptied so that the last check speaks of cancel alone. There is no settle after it, because
    // with nothing running cancel must finish in the call itself.
    states_.clear();
    auto cancelled = start(service_->cancel());  // nothing running: done at once, nothing published
    EXPECT_TRUE(cancelled->done);
    EXPECT_TRUE(states_.empty());
}

TEST_F(DesktopSpeechDownloadsFixture, FailuresEndAsSkippedOrFailedWithTheirReason) {
    // One row is one request. An empty target stands for the large Whisper model, and the last
    // number is how often the transfer may be started.
    struct Case {
        const char *name;
        StorageCheckResult storage;
        bool installs;
        std::optional<Target> target;
        State state;
        std::optional<Reason> reason;
        int downloads;
    };
    // The rows follow the order of the steps. Too little space stops before the transfer, with
    // Skipped instead of Failed. A space that could not be measured does not stop it. A model
    // still missing after the transfer is a Verify failure. A target without a controller fails
    // before anything is started.
    const Case cases[] = {
        {"too_little_space", {false, 100, 950, false}, true, std::nullopt, State::Skipped, Reason::Disk, 0},
        {"unmeasured_space_goes_on", StorageCheckResult::unknown("x", false), true, std::nullopt, State::Done, std::nullopt, 1},
        {"still_missing_after_transfer", {true, 5000, 950, false}, false, std::nullopt, State::Failed, Reason::Verify, 1},
        {"no_controller", {true, 5000, 950, false}, true, Target::NemotronEnglish, State::Failed, Reason::Unknown, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one service and controller. The flag is put back each time because an
        // installed model would bypass both the space check and the transfer.
        controller_->installed = false;
        controller_->downloads = 0;
        controller_->storage = c.storage;
        controller_->installsOnDownload = c.installs;
        auto out = start(service_->download(c.target.value_or(Target::WhisperLarge), DesktopSpeechTrigger::Launch));
        settle();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(service_->snapshot().state, c.state);
        EXPECT_EQ(service_->snapshot().reason, c.reason);
        // The reason reaches the caller as well as the snapshot, and the two must agree; on
        // success both are empty.
        EXPECT_EQ(out->reason(), c.reason);
        EXPECT_EQ(controller_->downloads, c.downloads);
        EXPECT_FALSE(service_->busy());  // usable for the next request
    }
}

// A second plain request for the target in transfer joins it and ends with it. A request for
// another target is refused, and so is one for the same target whose last argument is true.
TEST_F(DesktopSpeechDownloadsFixture, OneTransferAtATimeAndJoiningRequestsShareItsResult) {
    auto gate = std::make_shared<AsyncEvent>();
    controller_->transfer = [gate](std::shared_ptr<SpeechModelDownloadControl>) -> QCoro::Task<void> { co_await *gate; };
    auto first = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    settle();
    auto joined = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::SettingsRestart));
    auto other = start(service_->download(Target::NemotronEnglish, DesktopSpeechTrigger::Launch));
    auto update = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch, true));
    settle();
    // Both refusals arrive while the first transfer still waits at the gate, so they do not queue
    // behind it.
    EXPECT_EQ(other->reason(), Reason::ManagerBusy);
    EXPECT_EQ(update->reason(), Reason::ManagerBusy);
    EXPECT_EQ(service_->snapshot().state, State::Downloading);  // the running one is not disturbed
    gate->set();
    settle();
    EXPECT_TRUE(first->done && !first->error);
    EXPECT_TRUE(joined->done && !joined->error);
    // Two successful requests but one download: the joined request started nothing of its own.
    EXPECT_EQ(controller_->downloads, 1);
}

// Covers a session that is there before the transfer and one that begins in the middle of it. The
// first counts as waiting and leaves pauseCount at 0; the second is a pause and raises it to 1.
TEST_F(DesktopSpeechDownloadsFixture, ASessionHoldsTheTransferAndItsActiveTime) {
    // Requested during a session: queued, starts after it, no pause counted.
    session_.setActive(true);
    auto held = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    settle();
    EXPECT_EQ(service_->snapshot().state, State::Queued);
    EXPECT_TRUE(service_->heldForSession(Target::WhisperLarge));
    // The request is held ahead of the space check, so the space is measured after the session,
    // when the transfer is really about to start.
    EXPECT_EQ(controller_->storageChecks, 0);
    session_.setActive(false);
    settle();
    ASSERT_TRUE(held->done);
    EXPECT_EQ(service_->snapshot().state, State::Done);
    EXPECT_EQ(service_->snapshot().pauseCount, 0);

    // A session starting while data moves: the request is aborted, time stops counting.
    controller_->installed = false;
    auto requests = std::make_shared<int>(0);
    auto finish = std::make_shared<AsyncEvent>();
    auto ctl = controller_.get();
    // Models a transfer made of separate requests. Each round passes the checkpoint, which holds
    // it while a session is on, takes a token for one request and waits until that is aborted or
    // the transfer is finished.
    controller_->transfer = [requests, finish, ctl](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        for (;;) {
            auto step = control->checkpoint();
            co_await std::move(step);
            auto token = control->tokenForRequest();
            ++*requests;
            ctl->report(*requests == 1 ? 0.4 : 0.9);
            // One event is fed from two sources, the abort of this request and the end of the
            // whole transfer, because the coroutine can await a single event at a time.
            auto aborted = std::make_shared<AsyncEvent>();
            token->onCancel([aborted] { aborted->set(); });
            finish->onSet([aborted] { aborted->set(); });
            co_await *aborted;
            // Tells the two wake-ups apart. An aborted request goes round to the checkpoint again,
            // while one that was not cancelled means that finish was set and the transfer is
            // complete.
            if (!token->isCancelled()) co_return;
        }
    };
    auto out = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    settle();
    clock_->advance(3s);
    EXPECT_EQ(service_->snapshot().state, State::Downloading);
    EXPECT_EQ(service_->snapshot().progress, 0.4);
    session_.setActive(true);
    settle();
    EXPECT_EQ(service_->snapshot().state, State::PausedForSession);
    EXPECT_EQ(service_->snapshot().pauseCount, 1);
    const qint64 activeAtPause = service_->snapshot().activeMs;
    // Exactly the three virtual seconds advanced since the transfer began.
    EXPECT_EQ(activeAtPause, 3000);
    clock_->advance(60s);
    session_.setActive(false);
    settle();
    EXPECT_EQ(*requests, 2);  // restarted after the session
    EXPECT_EQ(service_->snapshot().state, State::Downloading);
    // The sixty seconds of the session have passed, yet the active time is still 3000.
    EXPECT_EQ(service_->snapshot().activeMs, activeAtPause);
    finish->set();
    settle();
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    EXPECT_EQ(service_->snapshot().state, State::Done);
    // Elapsed time does include the pause: 3000 ms of transfer and 60,000 ms of session make
    // 63,000.
    EXPECT_EQ(service_->snapshot().elapsedMs, 63'000);
}

// Cancel waits for a stop up to a limit of five seconds. After that the caller is released, but
// the transfer itself still exists, so the service keeps refusing new requests until it has ended.
TEST_F(DesktopSpeechDownloadsFixture, AStopThatNeverEndsIsAbandonedAndBlocksNewRequestsUntilItEnds) {
    rozi::test::ScopedLogCapture logs;
    auto release = std::make_shared<AsyncEvent>();
    controller_->transfer = [release](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        // The native work neither ends nor lets its stop hook return until released.
        control->setStopHook([release](bool) -> QCoro::Task<void> { co_await *release; });
        co_await *release;
        auto step = control->checkpoint();  // cancelled by then
        co_await std::move(step);
    };
    auto out = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    settle();
    auto cancelling = start(service_->cancel());
    // Moves virtual time to the limit. Both the cancelling call and the original request must
    // finish then, although the release event is still unset.
    clock_->advance(5s);
    ASSERT_TRUE(cancelling->done);
    EXPECT_FALSE(cancelling->error);
    EXPECT_TRUE(out->done && out->cancelled());
    EXPECT_TRUE(logs->lines.filter("[DesktopSpeechDownloads] Transfer stop exceeded 0:00:05.000000; abandoning it").size() == 1);
    auto refused = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    EXPECT_EQ(refused->reason(), Reason::ManagerBusy);
    // Wakes the stop hook and the transfer together. The transfer then reaches its checkpoint,
    // finds itself cancelled and ends, which frees the service.
    release->set();
    clock_->advance(2s);
    EXPECT_FALSE(service_->busy());  // the abandoned transfer really ended
}

TEST_F(DesktopSpeechDownloadsFixture, CancelAndDisposeEndTheTransfer) {
    controller_->transfer = [](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        for (;;) {
            auto step = control->checkpoint();
            co_await std::move(step);
            // The sleep sets how long a cancellation can go unnoticed: one virtual second, which
            // the advance of two seconds below covers.
            co_await Clock::instance().sleep(1s);
        }
    };
    auto out = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    settle();
    auto cancelling = start(service_->cancel());
    clock_->advance(2s);
    EXPECT_TRUE(cancelling->done && !cancelling->error);
    EXPECT_TRUE(out->cancelled());
    EXPECT_EQ(service_->snapshot().state, State::Cancelled);

    auto disposing = start(service_->dispose());
    settle();
    EXPECT_TRUE(disposing->done);
    // After disposal a request ends as cancelled at once, without a settle and not as a refusal
    // with ManagerBusy.
    auto after = start(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch));
    EXPECT_TRUE(after->cancelled());
}

// ---- the large Whisper model over loopback HTTPS ------------------------------------------------

QString sha256Of(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

// Runs the real controller, download manager and engine against a local TLS server. The free
// space, the session and the clock are still under the test's control, along with the engine's
// surroundings.
class LargeWhisperDownloadFixture : public ::testing::Test {
protected:
    // Used both to register the file with the server and to build the URL given to the download
    // manager, so the two cannot drift apart.
    static constexpr const char *kPath = "/models/ggml-large-v3-turbo-q8_0.bin";

    void SetUp() override {
        // Created once for the process and not deleted, because the Settings singleton receives
        // the pointer and outlives each single test.
        static PreferencesStore *store = [] {
            auto *s = new PreferencesStore(QDir::home().filePath("desktop-speech-downloads-test/preferences.json"));
            Settings::instance().init(s);
            return s;
        }();
        (void)store;
        cert_ = rozi::test::makeTestCertificate();
        ASSERT_TRUE(cert_);
        // The server presents a certificate made during this setup, so it is added to the default
        // CA list before the first request. Without it the TLS handshake would fail.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(cert_->certificate);
        QSslConfiguration::setDefaultConfiguration(tls);
        server_ = std::make_unique<FakeModelServer>(cert_->certificate, cert_->key);
        // Reads freeBytes_ at each query, so a test can change the free space between two
        // downloads.
        StorageChecker::setFreeSpaceQueryForTesting([this](const QString &) { return freeBytes_; });
    }
    // The query set in SetUp captures this fixture, so it has to be removed before the fixture is
    // destroyed.
    void TearDown() override { StorageChecker::setFreeSpaceQueryForTesting({}); }

    // The model body: "lmgg" first, then zeros to the full size (kept sparse on disk).
    QByteArray body() {
        QByteArray bytes(ModelDownloadManager::kLargeModelMinBytes, '\0');
        bytes[0] = 'l';
        bytes[1] = 'm';
        bytes[2] = 'g';
        bytes[3] = 'g';
        return bytes;
    }

    // The engine and the download manager get the same directory and digest. If they differed, a
    // file accepted after the transfer could still count as not installed.
    void build(const QString &digest) {
        rozi::test::WhisperScript hooks;
        hooks.modelsDirectory = [this] { return modelsDir(); };
        hooks.expectedModelSha256 = [digest](const QString &) -> std::optional<QString> { return digest; };
        hooks.workingDirectory = dir_.filePath("tmp");
        engine_ = std::make_unique<WhisperEngine>(rozi::test::scriptedWhisper(hooks));
        ModelDownloadManager::Options options;
        options.modelsDirectory = modelsDir();
        options.largeModelFallbackUrl = server_->url(kPath);
        options.largeModelSha256 = digest;
        // The controller holds a plain pointer to the engine. engine_ is declared before service_,
        // so at the end of a test the service and its controller are gone before the engine.
        auto controller = std::make_shared<WhisperLargeSpeechDownloadController>(
            engine_.get(), std::make_unique<ModelDownloadManager>(options));
        service_ = std::make_unique<DesktopSpeechDownloads>(DesktopSpeechDownloadControllers{{Target::WhisperLarge, controller}},
                                                            &session_);
        // The state is recorded before the hook runs, since the hook may start a session and bring
        // about further snapshots from inside this call. The hook sees each snapshot, repeated
        // states included, as it needs the progress values.
        QObject::connect(service_.get(), &DesktopSpeechDownloads::snapshotChanged, [this] {
            if (states_.empty() || states_.back() != service_->snapshot().state) states_.push_back(service_->snapshot().state);
            if (onSnapshot) onSnapshot(service_->snapshot());
        });
    }
    QString modelsDir() const { return dir_.filePath("rozi_models"); }
    // Hidden files are listed too, so partial or side files left by a transfer would show up.
    QStringList files() const { return QDir(modelsDir()).entryList(QDir::Files | QDir::Hidden); }

    // Turns the outcome into a value: empty for success, the reason for a failure and Unknown for
    // a cancellation.
    std::optional<Reason> download() {
        try {
            runTaskAdvancing(service_->download(Target::WhisperLarge, DesktopSpeechTrigger::Launch), [this] { step(); },
                             280s);  // half a gigabyte over TLS and its digests on a busy machine
        } catch (const SpeechModelDownloadFailure &f) {
            return f.reason;
        } catch (const SpeechModelDownloadCancelled &) {
            return Reason::Unknown;
        }
        return std::nullopt;
    }
    // Called repeatedly while the task runs. A test that replaces it must flush the clock as well,
    // or work waiting on virtual time would stand still.
    std::function<void()> step = [this] { clock_->flush(); };
    std::function<void(const DesktopSpeechDefaultSnapshot &)> onSnapshot;

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeModelServer> server_;
    // The qint64 comes first so that the multiplication is done in 64 bits: 50,000 MiB is
    // 52,428,800,000 bytes, far beyond a 32-bit int.
    std::optional<qint64> freeBytes_ = qint64(50'000) * 1024 * 1024;
    FakeSession session_;
    std::unique_ptr<WhisperEngine> engine_;
    std::unique_ptr<DesktopSpeechDownloads> service_;
    std::vector<State> states_;
};

// The hook starts the session during the transfer and the step function ends it later, outside the
// snapshot callback. The entity tag given here is what the resumed request must send back.
TEST_F(LargeWhisperDownloadFixture, ASessionPausesTheTransferWhichResumesWithARangeToAVerifiedModel) {
    FakeModelServer::File file;
    file.body = body();
    file.etag = "\"large-1\"";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(file.body, QCryptographicHash::Sha256).toHex());
    server_->setFile(kPath, file);
    build(digest);

    bool paused = false;
    bool released = false;
    qint64 activeAtPause = -1;
    onSnapshot = [&](const DesktopSpeechDefaultSnapshot &s) {
        if (!paused && s.state == State::Downloading && s.progress.value_or(0) >= 0.4) {
            // Set before the session starts, as setActive may publish another snapshot and
            // re-enter this hook.
            paused = true;
            session_.setActive(true);  // a session starts at 40 %
        }
        if (s.state == State::PausedForSession) activeAtPause = s.activeMs;
    };
    step = [&] {
        // Waits for the published pause, not merely for the session, so the thirty seconds fall
        // entirely within it. Clearing the session afterwards lets the transfer go on.
        if (paused && !released && service_->snapshot().state == State::PausedForSession) {
            clock_->advance(30s);
            EXPECT_EQ(service_->snapshot().activeMs, activeAtPause);
            released = true;
            session_.setActive(false);
        }
        clock_->flush();
    };
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(states_, (std::vector<State>{State::Queued, State::Downloading, State::PausedForSession, State::Downloading,
                                           State::Verifying, State::Done}));
    EXPECT_EQ(service_->snapshot().pauseCount, 1);
    // The transfer uses real network time, so exact figures are not possible. The thirty virtual
    // seconds give a lower bound for the elapsed time, and the active time must stay below it.
    EXPECT_GE(service_->snapshot().elapsedMs, 30'000);
    EXPECT_LT(service_->snapshot().activeMs, service_->snapshot().elapsedMs);
    // If-Range asks for the rest of the file on condition that the tag still matches, so one
    // request with both headers shows a resumed transfer and not a fresh start.
    bool ranged = false;
    for (const auto &r : server_->requests())
        if (!r.header("range").isEmpty() && r.header("if-range") == "\"large-1\"") ranged = true;
    EXPECT_TRUE(ranged);
    EXPECT_EQ(files(), QStringList{ModelDownloadManager::kLargeModelFileName});  // no side files left
    // Checks the bytes on disk against the served body, which would differ if the parts before and
    // after the pause were joined wrongly.
    EXPECT_EQ(sha256Of(QDir(modelsDir()).filePath(ModelDownloadManager::kLargeModelFileName)), digest);
}

TEST_F(LargeWhisperDownloadFixture, AFileThatFailsVerificationOrTooLittleSpaceLeavesNoModelFile) {
    FakeModelServer::File file;
    file.body = QByteArray("lmgg") + QByteArray(4000, 'x');
    file.etag = "\"small\"";
    server_->setFile(kPath, file);
    // A digest of the right length, 64 characters, that the 4004-byte body does not have, so the
    // transfer itself can finish and the verification has to reject the file.
    build(QString(64, QLatin1Char('a')));
    EXPECT_EQ(download(), Reason::Verify);
    EXPECT_EQ(service_->snapshot().state, State::Failed);
    EXPECT_TRUE(files().isEmpty()) << files().join(", ").toStdString();

    // Forgets the requests of the first attempt, so the empty list below speaks of the second one
    // alone.
    server_->clearRequests();
    // The same service is asked again after its failure. With 900 MiB free the space check ends it
    // before the network is used, and the result is Skipped rather than Failed.
    freeBytes_ = qint64(900) * 1024 * 1024;
    EXPECT_EQ(download(), Reason::Disk);
    EXPECT_EQ(service_->snapshot().state, State::Skipped);
    EXPECT_TRUE(server_->requests().empty());  // no request made
    EXPECT_TRUE(files().isEmpty()) << files().join(", ").toStdString();
}

}  // namespace
