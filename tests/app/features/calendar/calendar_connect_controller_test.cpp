// Connecting calendars on virtual time, over scripted cloud functions and a scripted user document:
// the Outlook attempt (its answer checks before any browser, the outcome from the document, the
// reasons, cancel and the 600-second limit) and the connect controller (one operation at a time,
// the toasts of each outcome, meeting reminders after a first connect, disconnects and a sign-out
// in the middle of a connect).
#include "features/calendar/calendar_connect_controller.h"

#include "runtime/clock.h"

#include "support/google_calendar_auth_twin.h"
#include "support/microsoft_calendar_connect_twin.h"
#include "support/calendar_connect_controller_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include "fake_google_oauth.h"

#include <firebase/errors.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using R = CalendarAuthFailureReason;

// Builds an attempt with only the id, status and reason filled in. A test that needs
// targetConnectionId or alreadyConnected sets them on the result afterwards.
CalendarConnectAttempt attemptOf(const QString &id, CalendarConnectAttemptStatus status,
                                 std::optional<QString> reason = std::nullopt) {
    CalendarConnectAttempt a;
    a.id = id;
    a.status = status;
    a.reason = std::move(reason);
    return a;
}

// The user document's connection state and its observers.
class Document : public QObject {
    Q_OBJECT
public:
    // The fakes read this through their state callbacks. Change it through set() or attempt(),
    // because a direct write would alert no watcher.
    CalendarConnectionState state;
    // The state is stored before the signal goes out. The signal carries no data, so a watcher has
    // to read state again and must find the new value there.
    void set(CalendarConnectionState s) {
        state = std::move(s);
        emit changed();
    }
    // Works on a copy of the current state, so the connected flag, provider and extra accounts
    // survive and only the attempt is replaced.
    void attempt(const QString &id, CalendarConnectAttemptStatus status, std::optional<QString> reason = std::nullopt) {
        CalendarConnectionState s = state;
        s.connectAttempt = attemptOf(id, status, std::move(reason));
        set(s);
    }
signals:
    void changed();
};

// A well-formed start answer: expiresMs is an absolute time in milliseconds since the epoch, and
// the default address is on the host that outlookEnvironment() names as signInHost. Tests spoil
// one field at a time to see it refused.
firebase::Map startAnswer(qint64 expiresMs, const QString &url = QStringLiteral("https://login.example.com/authorize?x=1")) {
    return {{"attemptId", "att-1"}, {"authorizeUrl", url}, {"expiresAt", expiresMs}, {"adminConsentUrl", "https://consent.example/att-1"}};
}

// Shared fixture. Its lambdas capture this, so the Google flow, the Outlook flow and the
// controller all talk to one scripted cloud, one document and one set of recorders. Objects made
// from these environments must not outlive the fixture.
class Connect : public ::testing::Test {
protected:
    MicrosoftCalendarConnectTwin::Script outlookEnvironment() {
        MicrosoftCalendarConnectTwin::Script e;
        e.call = [this](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> { return call(name, data); };
        // The address is recorded before the answer is given, so launched_ counts tries to open a
        // browser, whatever browserOpens_ says.
        e.launch = [this](const QUrl &url) {
            launched_ << url.toString();
            return browserOpens_;
        };
        e.state = [this] { return doc_.state; };
        // The context object bounds the connection: Qt drops it when the context is destroyed. The
        // returned handle lets the watcher disconnect sooner.
        e.watchState = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&doc_, &Document::changed, context, std::move(changed));
        };
        e.signInHost = QStringLiteral("login.example.com");
        return e;
    }
    // Stands in for each cloud function. The order matters: the call is recorded first, so refused
    // calls show in calls_ too, then a scripted error wins over a scripted answer, and onCall_
    // runs last before the answer. A hook can therefore change the document before the caller has
    // its answer.
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) {
        calls_.push_back({name, data});
        // The error code is the same for every scripted failure and only the message varies, so
        // tests that expect different outcomes show that the message decides.
        if (const auto it = errors_.find(name); it != errors_.end())
            throw firebase::FirebaseFunctionsException(QStringLiteral("failed-precondition"), it->second);
        if (onCall_) onCall_(name);
        // A name with no scripted answer gets an empty map, because operator[] inserts one. An
        // unscripted function thus succeeds with no fields instead of failing.
        firebase::Map answer = answers_[name];  // a copy: co_return would move out of the table
        co_return answer;
    }
    // Counted from the virtual clock, so an expiry moves relative to now only when a test advances
    // the clock.
    qint64 inTenMinutes() { return clock_->now().toMSecsSinceEpoch() + 600'000; }

    // The controller's ports, wired to the fixture. The two factories build real
    // GoogleCalendarAuth and MicrosoftCalendarConnect objects over scripted surroundings, so these
    // tests run the controller together with both flows.
    CalendarConnectController::Environment controllerEnvironment() {
        CalendarConnectControllerTwin::Script e;
        e.state = [this] { return doc_.state; };
        e.googleConfig = [](bool) { return GoogleCalendarAuthConfig{"web", "https://store.invalid", "desktop", "secret"}; };
        e.makeGoogleAuth = [this](GoogleCalendarAuthConfig) {
            GoogleCalendarAuthTwin::Script g;
            g.config = [] { return GoogleCalendarAuthConfig{"web", "https://store.invalid", "desktop", "secret"}; };
            g.currentUid = [this] { return uid_; };
            g.call = [this](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> { return call(name, data); };
            g.freshIdToken = []() -> QCoro::Task<QString> { co_return QStringLiteral("id-token"); };
            // The registration callback is handed on to browser(), which is how a cancel from the
            // controller reaches the simulated browser wait.
            g.desktopAuthorize = [this](QString, QString, DesktopCalendarOAuth::RegisterCancel registerCancel, QStringList,
                                        bool) -> QCoro::Task<std::optional<DesktopCalendarOAuthResult>> {
                return browser(std::move(registerCancel));
            };
            // This and the TLS setting are looked up when the factory runs, so a test sets them
            // before it makes the controller. Left empty, the twin's own defaults stay in place.
            if (tokenStoreUrl_) g.regionalStoreTokensUrl = [this] { return tokenStoreUrl_; };
            if (tls_) g.tls = tls_;
            return std::make_unique<GoogleCalendarAuth>(std::move(g));
        };
        e.makeMicrosoftConnect = [this] { return std::make_unique<MicrosoftCalendarConnect>(outlookEnvironment()); };
        e.call = [this](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> { return call(name, data); };
        e.canToast = [] { return true; };
        // The kind is dropped and the two texts are joined, as in "Calendar connected / Calendar
        // sync active."; a toast without a description is recorded as its title alone.
        e.toast = [this](CalendarConnectController::ToastKind, QString title, QString description) {
            toasts_ << (description.isEmpty() ? title : title + " / " + description);
        };
        // Keeps the last value asked for and reports success. A test that expects no change sets
        // or checks autoDetect_ itself, since calls are not counted.
        e.setAutoDetectMeetings = [this](bool on) -> QCoro::Task<bool> {
            autoDetect_ = on;
            co_return true;
        };
        // Recorded as one string, for example "connected:microsoft:settings", so a single
        // comparison covers the event, the provider and the source.
        e.logConnected = [this](QString provider, QString source) -> QCoro::Task<void> {
            analytics_ << "connected:" + provider + ":" + source;
            co_return;
        };
        e.logRemindersEnabled = [this](QString source) -> QCoro::Task<void> {
            analytics_ << "reminders:" + source;
            co_return;
        };
        return e;
    }
    // The desktop browser flow: waits for the test to answer or cancel.
    QCoro::Task<std::optional<DesktopCalendarOAuthResult>> browser(DesktopCalendarOAuth::RegisterCancel registerCancel) {
        auto done = std::make_shared<bool>(false);
        // Shared with the cancel callback, which holds its own reference. Calling the callback
        // after this coroutine has ended would still write to live memory.
        auto cancelled = std::make_shared<bool>(false);
        // Registered before browserWaiting_ goes up, so a test that has seen the flag can cancel
        // at once and be heard.
        if (registerCancel) registerCancel([cancelled] { *cancelled = true; });
        browserWaiting_ = true;
        // Polls on virtual time. Setting browserAnswer_ or cancelling is not enough to end the
        // wait: the test must also advance the clock by 100 ms so that the sleep returns and the
        // condition is read again.
        while (!browserAnswer_ && !*cancelled) {
            QCoro::Task<void> waiting = Clock::instance().sleep(100ms);
            co_await std::move(waiting);
        }
        browserWaiting_ = false;
        // An empty function withdraws the cancel callback, so a later cancel does not reach a wait
        // that is over.
        if (registerCancel) registerCancel({});
        // Checked before the answer, so a cancel wins when both arrive within the same 100 ms.
        if (*cancelled) co_return std::nullopt;
        // Takes the answer out of the fixture. The next connect in the same test has to wait for
        // an answer of its own.
        co_return std::exchange(browserAnswer_, std::nullopt).value();
    }

    // Declared first, so virtual time is in force before the other members are built and until
    // they are destroyed.
    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    Document doc_;
    std::vector<std::pair<QString, firebase::Map>> calls_;
    std::map<QString, firebase::Map> answers_;
    // Maps a function name to the error message it fails with. An entry stays in force until the
    // test removes it.
    std::map<QString, QString> errors_;
    // Runs on every call that is not refused, whatever its name, so a test clears it once its own
    // step is done.
    std::function<void(QString)> onCall_;
    QStringList launched_;
    bool browserOpens_ = true;
    QString uid_ = QStringLiteral("u1");
    bool browserWaiting_ = false;
    std::optional<DesktopCalendarOAuthResult> browserAnswer_;
    std::optional<QString> tokenStoreUrl_;
    std::optional<QSslConfiguration> tls_;
    QStringList toasts_;
    QStringList analytics_;
    bool autoDetect_ = false;
};

TEST_F(Connect, AnOutlookStartAnswerThatDoesNotCheckOutOpensNoBrowser) {
    struct Case {
        const char *name;
        firebase::Map answer;
    };
    // Each answer breaks one check. The second host begins with the expected name but continues
    // with ".evil.example", so a prefix comparison would let it through; the third expired one
    // millisecond ago.
    const std::vector<Case> cases{
        {"http address", startAnswer(inTenMinutes(), "http://login.example.com/authorize")},
        {"another host", startAnswer(inTenMinutes(), "https://login.example.com.evil.example/authorize")},
        {"expired", startAnswer(clock_->now().toMSecsSinceEpoch() - 1)},
        {"empty attempt id", [&] { auto m = startAnswer(inTenMinutes()); m.set("attemptId", ""); return m; }()},
        {"expiry as text", [&] { auto m = startAnswer(inTenMinutes()); m.set("expiresAt", "soon"); return m; }()},
    };
    for (const Case &c : cases) {
        answers_["connectMicrosoftCalendar"] = c.answer;
        // A new object for each case, so nothing from one refused attempt can influence the next.
        MicrosoftCalendarConnect connect(outlookEnvironment());
        EXPECT_EQ(rozi::test::runTask(connect.connect()), CalendarAuthResult::failed()) << c.name;
    }
    // Looked at once after the loop: a single launch in any of the cases would show here.
    EXPECT_TRUE(launched_.isEmpty());
    EXPECT_EQ(calls_.front().second, (firebase::Map{{"returnTo", "native"}}));
}

TEST_F(Connect, TheOutlookOutcomeComesFromTheUserDocument) {
    answers_["connectMicrosoftCalendar"] = startAnswer(inTenMinutes());
    // The extra-account flow starts through this other function, but its answer has the same shape
    // and attempt id.
    answers_["manageCalendarConnections"] = startAnswer(inTenMinutes());
    {
        // Succeeded once the primary shows Microsoft connected; another attempt id is ignored.
        MicrosoftCalendarConnect connect(outlookEnvironment());
        // Started without being waited for, because the outcome depends on document changes that
        // the test makes while the attempt runs.
        auto running = rozi::test::startTask(connect.connect());
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !launched_.isEmpty(); }));
        EXPECT_EQ(connect.adminConsentUrl(), QString("https://consent.example/att-1"));
        // If the id were not compared, this would end the attempt as a failure before att-1 is
        // reported.
        doc_.attempt("att-0", CalendarConnectAttemptStatus::failed, QString("blocked_by_policy"));
        doc_.attempt("att-1", CalendarConnectAttemptStatus::succeeded);
        EXPECT_FALSE(running->done()) << "the document still catches up";
        // Copied from the document so that the succeeded att-1 stays in it; now both conditions
        // for success hold together.
        CalendarConnectionState s = doc_.state;
        s.connected = true;
        s.provider = CalendarProvider::microsoft;
        doc_.set(s);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return running->done(); }));
        EXPECT_EQ(running->result(), CalendarAuthResult::succeeded());
    }
    {
        // Already recorded when the answer arrives: success without a browser.
        launched_.clear();
        // Removes the succeeded att-1 left by the block above. The attempt id is the same in each
        // answer, so the old outcome would be taken for this attempt's.
        doc_.set({});
        // The hook runs before the start answer is returned, so the document already holds this
        // attempt's outcome. It is a failure here, and it comes back with its reason while no
        // browser opens.
        onCall_ = [this](QString) { doc_.attempt("att-1", CalendarConnectAttemptStatus::failed, QString("admin_consent_required")); };
        MicrosoftCalendarConnect connect(outlookEnvironment());
        EXPECT_EQ(rozi::test::runTask(connect.connect()), CalendarAuthResult::failure(R::adminConsentRequired));
        EXPECT_TRUE(launched_.isEmpty());
        onCall_ = nullptr;
    }
    {
        // An extra account succeeds only once the account list holds its target.
        doc_.set({});
        MicrosoftCalendarConnect connect(outlookEnvironment());
        auto running = rozi::test::startTask(connect.connectExtra(std::nullopt));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !launched_.isEmpty(); }));
        // Without a target account the request carries the action alone, with no connection id.
        EXPECT_EQ(calls_.back().second, (firebase::Map{{"action", "beginMicrosoft"}}));
        CalendarConnectionState s;
        s.connectAttempt = attemptOf("att-1", CalendarConnectAttemptStatus::succeeded);
        // The attempt names m9 while the account list is still empty, so a succeeded status by
        // itself must not end the wait.
        s.connectAttempt->targetConnectionId = QStringLiteral("m9");
        s.connectAttempt->alreadyConnected = true;
        doc_.set(s);
        // Gives queued events a chance to run, so the check below would notice an attempt that
        // finished too early.
        rozi::test::processEventsFor(10ms);
        EXPECT_FALSE(running->done());
        s.extraAccounts = {{"m9", CalendarProvider::microsoft, std::nullopt, CalendarAccountStatus::active}};
        doc_.set(s);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return running->done(); }));
        // The true is the alreadyConnected flag of the attempt, carried through to the result.
        EXPECT_EQ(running->result(), CalendarAuthResult::succeeded(true));
    }
    // Server reasons.
    const std::vector<std::pair<std::optional<QString>, CalendarAuthResult>> reasons{
        {QString("admin_approval_requested"), CalendarAuthResult::failure(R::adminApprovalRequested)},
        {QString("assignment_required"), CalendarAuthResult::failure(R::assignmentRequired)},
        {QString("other_provider_connected"), CalendarAuthResult::failure(R::otherProviderConnected)},
        {QString("account_mismatch"), CalendarAuthResult::failure(R::accountMismatch)},
        {QString("user_declined"), CalendarAuthResult::cancelled()},
        {QString("Admin_Consent_Required"), CalendarAuthResult::failed()},
        {std::nullopt, CalendarAuthResult::failed()},
    };
    // Matching is exact: "Admin_Consent_Required" differs only in case and falls to the generic
    // failure, as a missing reason does. A user who declined counts as cancelled, not failed.
    for (const auto &[reason, result] : reasons) EXPECT_EQ(MicrosoftCalendarConnect::resultForReason(reason), result);
}

TEST_F(Connect, AnOutlookAttemptEndsAtSixHundredSecondsOrWhenCancelled) {
    // The answer expires after 660 seconds, so it is the 600-second limit that ends the first
    // attempt and not the expiry. It also leaves 60 seconds for the second attempt below to start
    // from the same answer.
    answers_["connectMicrosoftCalendar"] = startAnswer(inTenMinutes() + 60'000);
    MicrosoftCalendarConnect connect(outlookEnvironment());
    auto running = rozi::test::startTask(connect.connect());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !launched_.isEmpty(); }));
    // One second short of the limit the attempt must still be open, which pins the limit from both
    // sides.
    clock_->advance(599s);
    EXPECT_FALSE(running->done());
    clock_->advance(1s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return running->done(); }));
    EXPECT_EQ(running->result(), CalendarAuthResult::failed());
    EXPECT_TRUE(logs_->contains("Outlook calendar connection timed out"));

    // The same object is used again, which shows that a timed-out attempt does not block a new
    // one.
    auto again = rozi::test::startTask(connect.connect());
    // Two, because the launch of the first attempt is still in the list.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return launched_.size() == 2; }));
    connect.cancel();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return again->done(); }));
    EXPECT_EQ(again->result(), CalendarAuthResult::cancelled());
    doc_.attempt("att-1", CalendarConnectAttemptStatus::succeeded);  // arrives late: nothing changes
    // Neither the timeout nor the cancel may leave a timer behind on the virtual clock.
    EXPECT_EQ(clock_->pendingTimers(), 0);

    // A primary connect refused with the other-provider word.
    errors_["connectMicrosoftCalendar"] = QStringLiteral("other_provider_connected");
    // The temporary lives until the end of the full expression, so it outlasts the task that
    // runTask drives to its end.
    EXPECT_EQ(rozi::test::runTask(MicrosoftCalendarConnect(outlookEnvironment()).connect()),
              CalendarAuthResult::failure(R::otherProviderConnected));
    // The same error code with an unknown message gives the generic failure.
    errors_["connectMicrosoftCalendar"] = QStringLiteral("internal");
    EXPECT_EQ(rozi::test::runTask(MicrosoftCalendarConnect(outlookEnvironment()).connect()), CalendarAuthResult::failed());
}

TEST_F(Connect, TheControllerRunsOneOperationAndToastsEachOutcome) {
    CalendarConnectController controller(controllerEnvironment());
    answers_["connectMicrosoftCalendar"] = startAnswer(inTenMinutes());

    // An Outlook connect from the card; a Google connect meanwhile does nothing.
    auto outlook = rozi::test::startTask(controller.connectMicrosoft(CalendarConnectSource::card));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !launched_.isEmpty(); }));
    EXPECT_TRUE(controller.busy());
    EXPECT_TRUE(controller.outlookWaiting());
    // An exact comparison is possible because virtual time has not moved since the connect began.
    EXPECT_EQ(controller.outlookStartedAt(), clock_->now());
    // runTask returns although nobody answers a browser, so the second connect ended at once
    // instead of queueing behind the first.
    rozi::test::runTask(controller.connectGoogle(CalendarConnectSource::card));
    EXPECT_FALSE(browserWaiting_);
    EXPECT_EQ(controller.connectProvider(), CalendarConnectProvider::microsoft);

    // The organisation must approve: no toast, the reason stays for the card.
    doc_.attempt("att-1", CalendarConnectAttemptStatus::failed, QString("admin_consent_required"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return outlook->done(); }));
    EXPECT_FALSE(controller.busy());
    EXPECT_TRUE(controller.outlookFinished());
    EXPECT_EQ(controller.outlookFailureReason(), R::adminConsentRequired);
    // The controller recognises the attempt in the document as the one it started, which is why
    // the clearing below leaves the reason alone.
    EXPECT_TRUE(controller.ownsFailedOutlookAttempt(*doc_.state.connectAttempt));
    EXPECT_EQ(controller.knownOutlookAttemptId(), QString("att-1"));
    EXPECT_TRUE(toasts_.isEmpty());
    controller.clearFinishedOutlookState();
    EXPECT_EQ(controller.outlookFailureReason(), R::adminConsentRequired) << "our own failed attempt keeps its reason";

    // A primary Outlook connect that succeeds turns meeting reminders on.
    doc_.set({});
    answers_["connectMicrosoftCalendar"] = startAnswer(inTenMinutes());
    // The document shows both the succeeded attempt and the connected primary before the answer
    // arrives, so runTask can complete without further steps from the test.
    onCall_ = [this](QString) {
        CalendarConnectionState s;
        s.connected = true;
        s.provider = CalendarProvider::microsoft;
        s.connectAttempt = attemptOf("att-1", CalendarConnectAttemptStatus::succeeded);
        doc_.set(s);
    };
    rozi::test::runTask(controller.connectMicrosoft(CalendarConnectSource::settings));
    onCall_ = nullptr;
    EXPECT_TRUE(autoDetect_);
    // Exactly one toast, so the earlier consent failure added none.
    EXPECT_EQ(toasts_, QStringList{"Calendar connected / Calendar sync active."});
    // Waited for, so the test does not rely on the event being logged before the connect task
    // ends.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !analytics_.isEmpty(); }));
    EXPECT_EQ(analytics_, QStringList{"connected:microsoft:settings"});

    // A failed Outlook start: the generic message.
    toasts_.clear();
    doc_.set({});
    answers_["connectMicrosoftCalendar"] = startAnswer(inTenMinutes(), "http://login.example.com/");
    rozi::test::runTask(controller.connectMicrosoft(CalendarConnectSource::card));
    EXPECT_EQ(toasts_, QStringList{"Error / Outlook Calendar couldn't connect. Please try again."});
}

TEST_F(Connect, GoogleConnectsAddsAndCancelsWithTheirMessages) {
    CalendarConnectController controller(controllerEnvironment());
    CalendarConnectionState primary;
    primary.connected = true;
    // The address is needed later: the mismatch message quotes it for the account being
    // reconnected.
    primary.extraAccounts = {{"g2", CalendarProvider::google, QString("g2@example.com"), CalendarAccountStatus::reconnectRequired}};
    doc_.set(primary);

    // Adding with a primary connected runs the extra-account flow.
    answers_["manageCalendarConnections"] = firebase::Map{{"connectionId", "g3"}, {"alreadyConnected", true}};
    auto adding = rozi::test::startTask(controller.addGoogle());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return browserWaiting_; }));
    EXPECT_TRUE(controller.googleWaitingInBrowser());
    browserAnswer_ = DesktopCalendarOAuthResult{"r", "a", {}, {}, {}};
    clock_->advance(100ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return adding->done(); }));
    EXPECT_EQ(toasts_, QStringList{"That calendar is already connected."});
    // An account that was already connected counts as no new connect: nothing is logged and
    // detection stays off.
    EXPECT_TRUE(analytics_.isEmpty());
    EXPECT_FALSE(autoDetect_);
    EXPECT_FALSE(controller.busy());

    // A reconnect signed in with another account names the one to use.
    toasts_.clear();
    // The answer scripted above is still in place, but errors are looked up first and take
    // precedence.
    errors_["manageCalendarConnections"] = QStringLiteral("account_mismatch");
    auto reconnecting = rozi::test::startTask(controller.connectGoogle(CalendarConnectSource::settings, "g2"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return browserWaiting_; }));
    browserAnswer_ = DesktopCalendarOAuthResult{"r", "a", {}, {}, {}};
    clock_->advance(100ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return reconnecting->done(); }));
    EXPECT_EQ(toasts_, QStringList{"Error / You signed in with a different account. Sign in with g2@example.com to reconnect this calendar."});
    // Without this, the remaining steps would still run with the mismatch error in force.
    errors_.clear();

    // Cancelling the browser wait shows nothing and frees the controller.
    toasts_.clear();
    auto cancelled = rozi::test::startTask(controller.connectGoogle(CalendarConnectSource::settings, "g2"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return browserWaiting_; }));
    // This only raises the flag; the browser wait notices it after the 100 ms advance on the next
    // line.
    controller.cancelGoogle();
    clock_->advance(100ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return cancelled->done(); }));
    EXPECT_TRUE(toasts_.isEmpty());
    EXPECT_FALSE(controller.busy());
    EXPECT_FALSE(controller.googleWaitingInBrowser());

    // A sign-out during the wait: the wait is cancelled and nothing follows.
    auto signedOut = rozi::test::startTask(controller.connectGoogle(CalendarConnectSource::card));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return browserWaiting_; }));
    // Taken while the browser is open, so any cloud call made after the sign-out would raise the
    // count.
    const int before = int(calls_.size());
    // The reset finishes while the connect is still pending; the connect itself ends only after
    // the clock moves.
    rozi::test::runTask(controller.resetUserData());
    clock_->advance(100ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return signedOut->done(); }));
    EXPECT_TRUE(toasts_.isEmpty());
    EXPECT_EQ(int(calls_.size()), before);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.connectSource(), std::nullopt);
}

TEST_F(Connect, APrimaryGoogleConnectWithAStalledTokenStoreFailsAtThirtySeconds) {
    QString error;
    auto cert = rozi::test::makeTestCertificate(&error);
    ASSERT_TRUE(cert) << error.toStdString();
    FakeGoogleOAuth store(cert->certificate, cert->key);
    store.stall = true;
    tokenStoreUrl_ = store.tokenUrl();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities with the test certificate, so the connection to the local
    // store passes verification without the system's certificates.
    tls.setCaCertificates({cert->certificate});
    tls_ = tls;
    CalendarConnectController controller(controllerEnvironment());
    auto connecting = rozi::test::startTask(controller.connectGoogle(CalendarConnectSource::card));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return browserWaiting_; }));
    // The token texts are distinctive so that the log check at the end can search for one of them.
    browserAnswer_ = DesktopCalendarOAuthResult{"fake-refresh", "fake-access", {}, {}, {}};
    clock_->advance(100ms);
    // The clock may move on only after the request has reached the store; then the thirty seconds
    // pass during the stalled exchange and not before it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !store.exchanges().empty(); }));
    EXPECT_TRUE(controller.busy());
    clock_->advance(30s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return connecting->done(); }));
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(toasts_, QStringList{"Error / Calendar sync disconnected."});
    // A failed exchange must not write the refresh token to the log.
    EXPECT_FALSE(logs_->lines.join('\n').contains("fake-refresh"));
}

TEST_F(Connect, APrimaryGoogleConnectTellsWhichRetryHelps) {
    QString error;
    auto cert = rozi::test::makeTestCertificate(&error);
    ASSERT_TRUE(cert) << error.toStdString();
    FakeGoogleOAuth store(cert->certificate, cert->key);
    tokenStoreUrl_ = store.tokenUrl();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({cert->certificate});
    tls_ = tls;
    CalendarConnectController controller(controllerEnvironment());
    struct Case {
        int status;
        QByteArray body;
        bool retry;
        QString toast;
    };
    // The order matters. The second case expects false after the first gave true, so the flag must
    // not stick, and the success comes last because the checks after the loop depend on it.
    const std::vector<Case> cases{
        {400, R"({"code":"failed-precondition"})", true,
         "Error / Google Calendar did not return the refresh token Rozi needs for background sync. Please try connecting again."},
        {400, R"({"code":"internal"})", false, "Error / Calendar sync disconnected."},
        {200, R"({"success":true})", false, "Calendar connected / Calendar sync active."},
    };
    for (const Case &c : cases) {
        store.status = c.status;
        store.answer = c.body;
        toasts_.clear();
        auto connecting = rozi::test::startTask(controller.connectGoogle(CalendarConnectSource::card));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return browserWaiting_; }));
        browserAnswer_ = DesktopCalendarOAuthResult{"r", "a", {}, {}, {}};
        clock_->advance(100ms);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return connecting->done(); }));
        EXPECT_EQ(controller.googleRetryRecommended(), c.retry) << c.body.toStdString();
        EXPECT_EQ(toasts_, QStringList{c.toast}) << c.body.toStdString();
    }
    EXPECT_TRUE(autoDetect_) << "a first primary connect turns meeting reminders on";
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !analytics_.isEmpty(); }));
    // One entry after three connects: the two refused ones logged nothing.
    EXPECT_EQ(analytics_, QStringList{"connected:google:card"});
}

TEST_F(Connect, DisconnectsTellWhatRemainsAndTurnDetectionOffWithTheLastCalendar) {
    CalendarConnectController controller(controllerEnvironment());
    // Starts on, so that the test can see when it is switched off and when it is left alone.
    autoDetect_ = true;
    CalendarConnectionState s;
    s.connected = true;
    s.extraAccounts = {{"m1", CalendarProvider::microsoft, std::nullopt, CalendarAccountStatus::active}};
    doc_.set(s);

    // Removing an extra account whose answer lacks "removed".
    answers_["manageCalendarConnections"] = firebase::Map{};
    rozi::test::runTask(controller.disconnect("m1"));
    EXPECT_EQ(toasts_, QStringList{"Error / Couldn't disconnect this calendar. Please try again."});
    EXPECT_TRUE(logs_->contains("Calendar disconnect failed"));
    EXPECT_TRUE(autoDetect_);

    toasts_.clear();
    answers_["manageCalendarConnections"] = firebase::Map{{"removed", true}};
    // The provider of m1 decides the name in the toast, and the connected primary keeps detection
    // on.
    rozi::test::runTask(controller.disconnect("m1"));
    EXPECT_EQ(calls_.back().second, (firebase::Map{{"action", "remove"}, {"connectionId", "m1"}}));
    EXPECT_EQ(toasts_, QStringList{"Disconnect / Outlook Calendar disconnected. Your other calendars stay connected."});
    EXPECT_TRUE(autoDetect_);

    // The primary was the last one.
    toasts_.clear();
    s.extraAccounts.clear();
    doc_.set(s);
    // The id "primary" takes another route: disconnectCalendar instead of the remove action. That
    // function has no scripted answer, and its empty map is accepted, whereas removing an extra
    // account needs "removed".
    rozi::test::runTask(controller.disconnect("primary"));
    EXPECT_EQ(calls_.back().first, "disconnectCalendar");
    EXPECT_FALSE(autoDetect_);
    EXPECT_EQ(toasts_, QStringList{"Disconnect / Calendar sync disconnected."});
    EXPECT_FALSE(controller.busy());
    EXPECT_FALSE(controller.disconnecting());
}

// A controller missing any of its ports is refused when made, not when a connect reaches the port.
TEST(CalendarConnectPorts, AControllerWithoutAPortIsRefused) {
    // A complete environment that each round copies, so removing a port from the copy leaves this
    // one whole for the final check.
    const CalendarConnectController::Environment all = CalendarConnectControllerTwin::Script{};
    for (int missing = 0; missing < 3; ++missing) {
        CalendarConnectController::Environment e = all;
        if (missing == 0) e.cloud.reset();
        if (missing == 1) e.notices.reset();
        if (missing == 2) e.followUps.reset();
        EXPECT_THROW(CalendarConnectController{e}, std::invalid_argument) << missing;
    }
    EXPECT_NO_THROW(CalendarConnectController{all});
}

TEST(CalendarConnectPorts, AnOutlookAttemptWithoutSourcesIsRefused) {
    // A default environment has no callbacks set, and the constructor throws instead of waiting
    // for connect() to be called.
    EXPECT_THROW(MicrosoftCalendarConnect(MicrosoftCalendarConnect::Environment{}), std::invalid_argument);
}

}  // namespace

#include "calendar_connect_controller_test.moc"
