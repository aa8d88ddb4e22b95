// The read-aloud service over a fake host voice channel: what reaches the host and in which
// order, the voice of the interface language, superseded requests, live-session changes, the
// host's "playbackStarted" and closing.
#include "features/read_aloud/answer_speech_service.h"
#include "features/read_aloud/native_answer_speech_backend.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

// Drives the service through NativeAnswerSpeechBackend and the method channel, with a recording
// handler on that channel playing the host. Availability is answered at once, while each "speak"
// is parked on an AsyncEvent, so the test decides when the host's speech ends. Surroundings
// supplies the flags, the language and the account notices that the service subscribes to. Most
// tests start speak() without waiting for it, spin the event loop until the host has the request,
// change something, and then set the event so that the coroutine can finish. The handler sits in a
// shared registry and is cleared after each test.
const QString kChannel = QString::fromLatin1(NativeAnswerSpeechBackend::kChannel);

// The App's surroundings the service watches: the four session flags and the interface language.
class Surroundings : public QObject {
    Q_OBJECT
public:
    std::vector<bool> flags{false, false, false, false};
    std::optional<QString> language = QStringLiteral("fr");
    // The new values are stored before the signal goes out, because a listener that reads them
    // back during the notice must already see them. The signal is sent even when nothing changed.
    // setLanguage keeps the same order.
    void setFlags(std::vector<bool> now) {
        flags = std::move(now);
        emit sessionChanged();
    }
    void setLanguage(QString code) {
        language = std::move(code);
        emit languageChanged();
    }
    // Carries no value: the notice itself is the whole event.
    void switchAccount() { emit accountChanged(); }
signals:
    void sessionChanged();
    void languageChanged();
    void accountChanged();
};

struct Call {
    QString method;
    QVariantMap argument;
};

class ReadAloudService : public ::testing::Test {
protected:
    void SetUp() override {
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            // Recorded before any answer is given, so `calls` holds the order of arrival even
            // while a speech is still parked.
            calls.push_back({method, argument.toMap()});
            if (method == QLatin1String("isAvailable")) return reply(QVariant(available));
            if (method == QLatin1String("speak")) {
                // Shared between `speeches` and the waiting coroutine, so clearing `speeches`
                // between two cases does not destroy an event that is still awaited.
                auto hold = std::make_shared<AsyncEvent>();
                speeches.push_back(hold);
                // `failSpeak` is copied when the call arrives, so it has to be set before the
                // request reaches the host.
                return held(hold, failSpeak);
            }
            return reply(QVariant());
        });
    }
    // The handler captures this fixture and must be gone before the fixture is destroyed.
    void TearDown() override { ChannelRegistry::instance().clear(); }
    // A coroutine copies its parameters into its own frame. These are static functions taking
    // values, and not coroutine lambdas with captures, so nothing they use depends on the
    // handler's closure after it has returned.
    static QCoro::Task<QVariant> reply(QVariant value) { co_return value; }
    static QCoro::Task<QVariant> held(std::shared_ptr<AsyncEvent> hold, bool fail) {
        co_await *hold;
        // Thrown after the wait, so the error arrives once the host has taken the request, not as
        // an immediate refusal.
        if (fail) throw PlatformException(QStringLiteral("speak_failed"), QStringLiteral("no audio output"));
        co_return QVariant();
    }

    // The environment's lambdas capture the fixture, so a service must not outlive it; the tests
    // keep theirs in local variables.
    std::unique_ptr<AnswerSpeechService> makeService() {
        AnswerSpeechService::Environment env;
        env.sessionFlags = [this] { return surroundings.flags; };
        env.watchSession = [this](QObject *context, std::function<void()> changed) {
            // Qt drops the connection when `context` is destroyed, so the callback does not fire
            // after that.
            return QObject::connect(&surroundings, &Surroundings::sessionChanged, context, std::move(changed));
        };
        env.language = [this] { return surroundings.language; };
        env.watchLanguage = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&surroundings, &Surroundings::languageChanged, context, std::move(changed));
        };
        env.watchAccount = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&surroundings, &Surroundings::accountChanged, context, std::move(changed));
        };
        env.makeBackend = [] { return std::make_unique<NativeAnswerSpeechBackend>(); };
        // Pinned, so the result does not depend on the machine that runs the tests.
        env.isMacOS = [] { return true; };
        return std::make_unique<AnswerSpeechService>(std::move(env));
    }

    QStringList methods() const {
        QStringList out;
        for (const Call &call : calls) out << call.method;
        return out;
    }
    // Goes from host to app: it reaches the handler on the app's side of the channel, not the one
    // installed in SetUp. It returns only when the call has been handled, so the caller can check
    // the service straight away.
    void playbackStarted(int requestId) {
        rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("playbackStarted"), QVariantMap{{"requestId", requestId}}));
    }
    // Stays true after a speech has ended, until `speeches` is cleared.
    bool speaking() const { return !speeches.empty(); }

    Surroundings surroundings;
    std::vector<Call> calls;
    std::vector<std::shared_ptr<AsyncEvent>> speeches;
    bool available = true;
    bool failSpeak = false;
};

TEST_F(ReadAloudService, StopsThenSpeaksTheNormalisedTextInTheVoiceOfTheLanguage) {
    auto service = makeService();
    // Started and not run to its end, since the request cannot finish until the test sets the
    // event of its speech.
    auto reading = rozi::test::startTask(service->speak(QStringLiteral("Il fait -5 degrés [1]."), QStringLiteral("recap-abc")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking(); }));
    // A stop goes out ahead of the speak even though nothing was playing before.
    ASSERT_EQ(methods(), (QStringList{"isAvailable", "stop", "speak"}));
    EXPECT_EQ(calls[1].argument, (QVariantMap{{"sessionActive", false}}));
    const QVariantMap spoken = calls[2].argument;
    // The minus turns into "moins" and "[1]" disappears, but the space in front of it stays, hence
    // the gap before the full stop.
    EXPECT_EQ(spoken.value("text").toString(), QStringLiteral("Il fait moins 5 degrés ."));
    EXPECT_EQ(spoken.value("language").toString(), QStringLiteral("fr"));
    EXPECT_EQ(spoken.value("voice").toString(), QStringLiteral("ff_siwis"));
    EXPECT_EQ(service->activeItemIdText(), QStringLiteral("recap-abc"));
    EXPECT_TRUE(service->isPreparing());

    // An older request's "playbackStarted" changes nothing; the current one's ends preparing.
    const int requestId = spoken.value("requestId").toInt();
    playbackStarted(requestId - 1);
    EXPECT_TRUE(service->isPreparing());
    playbackStarted(requestId);
    EXPECT_FALSE(service->isPreparing());
    EXPECT_EQ(service->activeItemIdText(), QStringLiteral("recap-abc"));

    speeches.back()->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return reading->done(); }));
    EXPECT_NO_THROW(reading->result());
    // The item stays active while the speech plays and is cleared only once the host has ended it.
    EXPECT_FALSE(service->activeItemId().has_value());
}

TEST_F(ReadAloudService, ALiveSessionChangeStopsTheReadingWithTheSessionFlag) {
    auto service = makeService();
    auto reading = rozi::test::startTask(service->speak(QStringLiteral("Bonjour."), QStringLiteral("notes-1")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking(); }));
    // One raised flag out of the four is enough to turn sessionActive into true.
    surroundings.setFlags({false, true, false, false});
    // Checked before the loop is spun again: the item is cleared during the notice itself, while
    // the stop may reach the host later.
    EXPECT_FALSE(service->activeItemId().has_value());
    // isAvailable, stop and speak came first, so the fourth call is the stop caused by the flag.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls.back().method, QStringLiteral("stop"));
    EXPECT_EQ(calls.back().argument, (QVariantMap{{"sessionActive", true}}));
    // The host ends the stopped speech; the superseded request completes without an error.
    speeches.back()->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return reading->done(); }));
    EXPECT_NO_THROW(reading->result());
    // A notice without a change of any flag stops nothing.
    const size_t before = calls.size();
    // The notice goes out with equal values, so the comparison with the last known flags has to
    // happen in the service.
    surroundings.setFlags({false, true, false, false});
    // There is no event to wait for when nothing should happen, so the loop gets 20 ms in which a
    // stray stop could still show up.
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.size(), before);
}

TEST_F(ReadAloudService, ASignOutStopsTheReadingAndSupersedesARequestStillBeingChecked) {
    auto service = makeService();
    auto reading = rozi::test::startTask(service->speak(QStringLiteral("Bonjour."), QStringLiteral("notes-1")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking(); }));
    surroundings.switchAccount();
    EXPECT_FALSE(service->activeItemId().has_value());
    // The last call is "speak" until the new stop arrives, so the stop that opened the reading
    // cannot satisfy this wait.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return calls.back().method == QStringLiteral("stop"); }));
    speeches.back()->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return reading->done(); }));
    EXPECT_NO_THROW(reading->result());

    // A request accepted just before the sign-out, while availability is asked, never speaks.
    auto fresh = makeService();
    auto early = rozi::test::startTask(fresh->speak(QStringLiteral("Bonjour."), QStringLiteral("notes-2")));
    // The loop is not spun between the start and this notice. The first service is still alive and
    // hears it too, which is why the speaks are counted below and not the whole list of calls.
    surroundings.switchAccount();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return early->done(); }));
    EXPECT_NO_THROW(early->result());
    EXPECT_FALSE(fresh->activeItemId().has_value());
    int speaks = 0;
    for (const Call &c : calls) speaks += c.method == QStringLiteral("speak");
    EXPECT_EQ(speaks, 1) << "only the first service's request reached the host";
}

TEST_F(ReadAloudService, TheInterfaceLanguageChoosesTheVoiceAndAChangeToAnotherStops) {
    struct Case {
        const char *name;
        const char *from;
        const char *to;
        bool stops;
    } cases[] = {
        {"french_to_portuguese", "fr", "pt", true},
        {"french_to_spanish", "fr", "es", true},
        {"french_to_french_region", "fr", "fr-CA", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture. Without clearing, speaking() would be true at once because
        // of the previous row's speech.
        calls.clear();
        speeches.clear();
        // Assigned directly and without a signal, as no service is listening yet.
        surroundings.language = QString::fromLatin1(c.from);
        auto service = makeService();
        auto reading = rozi::test::startTask(service->speak(QStringLiteral("Un texte."), QStringLiteral("item")));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking(); }));
        surroundings.setLanguage(QString::fromLatin1(c.to));
        // The item goes during the notice when the voice changes, and stays when only the region
        // does.
        EXPECT_EQ(service->activeItemId().has_value(), !c.stops);
        speeches.back()->set();
        ASSERT_TRUE(rozi::test::spinUntil([&] { return reading->done(); }));
        rozi::test::processEventsFor(std::chrono::milliseconds(20));  // a stop on its way arrives
        // Each reading opens with one stop, and a change to another language adds a second. From
        // "fr" to "fr-CA" the count stays at 1.
        EXPECT_EQ(methods().count(QStringLiteral("stop")), c.stops ? 2 : 1);
    }

    // Portuguese has no voice: no control, and nothing reaches the host.
    calls.clear();
    surroundings.language = QStringLiteral("pt");
    auto service = makeService();
    rozi::test::runTask(service->checkAvailability());
    EXPECT_FALSE(service->showReadAloudControl());
    rozi::test::runTask(service->speak(QStringLiteral("Texto."), QStringLiteral("x")));
    EXPECT_FALSE(methods().contains(QStringLiteral("speak")));
    // From no voice to French stops nothing and shows the control.
    const qsizetype stops = methods().count(QStringLiteral("stop"));
    surroundings.setLanguage(QStringLiteral("fr"));
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(methods().count(QStringLiteral("stop")), stops);
    EXPECT_TRUE(service->showReadAloudControl());
}

TEST_F(ReadAloudService, ASecondItemSupersedesTheFirstWhichEndsWithoutError) {
    auto service = makeService();
    auto first = rozi::test::startTask(service->speak(QStringLiteral("Premier."), QStringLiteral("a")));
    auto second = rozi::test::startTask(service->speak(QStringLiteral("Second."), QStringLiteral("b")));
    // The first request ends without any event being set, because no speech was ever started for
    // it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return first->done(); }));
    EXPECT_NO_THROW(first->result());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking(); }));
    EXPECT_EQ(service->activeItemIdText(), QStringLiteral("b"));
    QStringList texts;
    for (const Call &call : calls)
        if (call.method == QLatin1String("speak")) texts << call.argument.value("text").toString();
    // Only the second text got through: the first request noticed that it was superseded before
    // its own speak step.
    EXPECT_EQ(texts, QStringList{"Second."});
    speeches.back()->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return second->done(); }));
}

TEST_F(ReadAloudService, AStopBeforeTheQueuedStepSendsStopAndNeverSpeak) {
    auto service = makeService();
    auto reading = rozi::test::startTask(service->speak(QStringLiteral("Texte."), QStringLiteral("a")));
    // An active item means the request has been accepted; stopping right then falls between
    // acceptance and the speak step.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return service->activeItemId().has_value(); }));
    rozi::test::runTask(service->stop());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return reading->done(); }));
    EXPECT_FALSE(methods().contains(QStringLiteral("speak")));
    EXPECT_TRUE(methods().contains(QStringLiteral("stop")));
}

TEST_F(ReadAloudService, AFailureOfTheCurrentRequestReachesTheCallerWithTheTypeNameLogged) {
    rozi::test::ScopedLogCapture logs;
    // Set before the request, as the handler reads it when "speak" arrives.
    failSpeak = true;
    auto service = makeService();
    auto reading = rozi::test::startTask(service->speak(QStringLiteral("Secret words."), QStringLiteral("a")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking(); }));
    speeches.back()->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return reading->done(); }));
    // Unlike a superseded request, which ends quietly, the current one passes the host's error on
    // to whoever awaits it.
    EXPECT_THROW(reading->result(), PlatformException);
    EXPECT_FALSE(service->activeItemId().has_value());
    EXPECT_FALSE(service->isPreparing());
    // The type name is all that may be logged; the spoken text and the exception's own message are
    // both checked to be absent.
    EXPECT_TRUE(logs->contains(QStringLiteral("[AnswerSpeech] Playback failed: PlatformException")));
    EXPECT_FALSE(logs->contains(QStringLiteral("Secret words")));
    EXPECT_FALSE(logs->contains(QStringLiteral("no audio output")));
}

TEST_F(ReadAloudService, AvailabilityIsAskedAgainOnlyAfterANo) {
    available = false;
    auto service = makeService();
    rozi::test::runTask(service->checkAvailability());
    EXPECT_FALSE(service->showReadAloudControl());
    available = true;
    rozi::test::runTask(service->checkAvailability());
    EXPECT_TRUE(service->showReadAloudControl());
    rozi::test::runTask(service->checkAvailability());
    // Three checks but two questions: the "no" is asked again, the "yes" is kept.
    EXPECT_EQ(methods().count(QStringLiteral("isAvailable")), 2);
}

TEST_F(ReadAloudService, ClosingWhileReadingStopsThenDisposesAndAfterwardsCallsNothing) {
    auto service = makeService();
    auto reading = rozi::test::startTask(service->speak(QStringLiteral("Texte."), QStringLiteral("a")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return speaking(); }));
    service->onClose();
    EXPECT_FALSE(service->canSpeak());
    // The first stop opened the reading, the second comes from closing.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return methods().count(QStringLiteral("stop")) == 2; }));
    // The disposed backend no longer answers the host's calls.
    EXPECT_FALSE(MethodChannel(kChannel).hasMethodCallHandler());
    const size_t before = calls.size();
    rozi::test::runTask(service->stop());
    EXPECT_EQ(calls.size(), before);
    // The host's speech is still parked. Ending it now lets the coroutine resume on a service that
    // is already closed, and it must finish without an error.
    speeches.back()->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return reading->done(); }));
    EXPECT_NO_THROW(reading->result());
    // Deleting the service after its close leaves nothing pending.
    service.reset();
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.size(), before);
}

}  // namespace

#include "answer_speech_service_test.moc"
