// The Google calendar client against scripted cloud functions and a loopback TLS token store: the
// primary grant's token-store body and its answers (a stalled store ends at 30 s), the extra-account
// callable with its answer checks and reason words, a user switch while the browser is open, the
// next-event and window queries, and ID-token e-mails. No token, code or secret reaches the log.
#include "features/calendar/google_calendar_auth.h"

#include "runtime/json_variant.h"

#include "support/google_calendar_auth_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include "fake_google_oauth.h"

#include <firebase/errors.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The secret test searches the log for a literal copy of this text, so a change here must be
// repeated in that list, or the search would look for a word that is no longer in use.
const QString kSecret = QStringLiteral("fake-desktop-secret");

// Builds a three-part token of the form h.payload.s, where only the middle part carries data. The
// payload is base64url without padding: the 11 bytes of {"sub":"1"} would encode to 16 characters
// ending in one equals sign, and become 15 here.
QString idTokenWith(const QByteArray &payload) {
    return QStringLiteral("h.") + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

// The closures built by make() read uid_, grant_, answer_ and callError_ at the moment they are
// called, so a test can change these between two authentications of the same client. The
// configuration is the exception: it is copied into the client when make() runs.
class GoogleAuth : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        cert_ = rozi::test::makeTestCertificate(&error);
        ASSERT_TRUE(cert_) << error.toStdString();
        // The server presents the same certificate that make() installs as the client's CA, which
        // is what lets the TLS handshake on the loopback address succeed.
        store_ = std::make_unique<FakeGoogleOAuth>(cert_->certificate, cert_->key);
        store_->answer = R"({"success":true})";
    }

    std::unique_ptr<GoogleCalendarAuth> make(GoogleCalendarAuthConfig config) {
        GoogleCalendarAuthTwin::Script e;
        e.config = [config] { return config; };
        e.currentUid = [this] { return uid_; };
        e.freshIdToken = [this]() -> QCoro::Task<QString> { co_return QStringLiteral("fake-firebase-id-token"); };
        // With no regional address the client falls back to the token URL in the configuration,
        // which config() points at store_.
        e.regionalStoreTokensUrl = [] { return std::optional<QString>(); };
        e.call = [this](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> {
            // The call is recorded before a scripted error is thrown, so a refused call still
            // counts in calls_; the error cases of the extra-account test rely on finding exactly
            // one entry.
            calls_.push_back({name, data});
            // The error code is the same for each scripted failure and the reason word travels in
            // the message, so a test that sees different results knows they came from the word,
            // not from the code.
            if (callError_) throw firebase::FirebaseFunctionsException(QStringLiteral("failed-precondition"), *callError_);
            firebase::Map answer = answer_;  // a copy: co_return would move out of the member
            co_return answer;
        };
        // Stands in for the browser step. The expectations sit inside the fake, so they are
        // checked on each run that reaches the browser, for the primary grant and for extra
        // accounts alike.
        e.desktopAuthorize = [this](QString clientId, QString secret, DesktopCalendarOAuth::RegisterCancel,
                                    QStringList scopes, bool selectAccount) -> QCoro::Task<std::optional<DesktopCalendarOAuthResult>> {
            ++browserRuns_;
            EXPECT_EQ(clientId, "desktop-client");
            EXPECT_EQ(secret, kSecret);
            EXPECT_EQ(scopes, QStringList{GoogleCalendarAuth::kCalendarReadOnlyScope});
            EXPECT_TRUE(selectAccount);
            // Runs after the browser was opened and before the grant is returned, so a change of
            // uid_ made here is already in force when the client resumes with the tokens.
            if (whileBrowserOpen_) whileBrowserOpen_();
            co_return grant_;
        };
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({cert_->certificate});
        e.tls = tls;
        return std::make_unique<GoogleCalendarAuth>(std::move(e));
    }
    // Asks the running server for its address, so it can be called only after SetUp has created
    // store_.
    GoogleCalendarAuthConfig config() const {
        return {QStringLiteral("web-client"), store_->tokenUrl(), QStringLiteral("desktop-client"), kSecret};
    }
    // Runs one authentication to its end. With manage left false the grant goes to the token
    // store; with true it goes to the management callable, where an id means reconnecting that
    // connection and no id means adding one.
    CalendarAuthResult authenticate(GoogleCalendarAuth &auth, std::optional<QString> id = std::nullopt, bool manage = false) {
        return rozi::test::runTask(auth.authenticate(id, manage));
    }
    QString capturedLog() { return logs_->lines.join('\n'); }

    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeGoogleOAuth> store_;
    QString uid_ = QStringLiteral("u1");
    // The e-mail in the default ID token has a space on either side, while the expected request
    // body holds it without them, so the primary-grant test also covers the trimming.
    std::optional<DesktopCalendarOAuthResult> grant_ = DesktopCalendarOAuthResult{
        QStringLiteral("fake-refresh"), QStringLiteral("fake-access"), {}, {},
        idTokenWith(R"({"email":" person@example.com "})")};
    std::function<void()> whileBrowserOpen_;
    int browserRuns_ = 0;
    std::vector<std::pair<QString, firebase::Map>> calls_;
    firebase::Map answer_;
    std::optional<QString> callError_;
};

// Each row fills in the fields that the rows before it found missing, so it gets one check
// further. The desktop client ID in the third row is a single space, which shows that blank text
// counts as missing. The four log lines differ, so lines left from earlier rows cannot satisfy a
// later one.
TEST_F(GoogleAuth, MissingConfigurationFailsBeforeAnyBrowser) {
    struct Case {
        const char *name;
        GoogleCalendarAuthConfig config;
        bool manage;
        const char *line;
    };
    const std::vector<Case> cases{
        {"default configuration", {}, false, "Google Calendar web client ID missing; cannot start authentication"},
        {"no token store", {"web", "", "id", "s"}, false, "Calendar token endpoint missing; update Settings.calendarStoreTokensUrl"},
        {"no desktop client", {"web", "u", " ", "s"}, true, "Desktop OAuth client ID missing; cannot start authentication"},
        {"no secret", {"web", "u", "id", ""}, true, "Desktop OAuth client secret missing"},
    };
    for (const Case &c : cases) {
        auto auth = make(c.config);
        EXPECT_EQ(authenticate(*auth, std::nullopt, c.manage), CalendarAuthResult::failed()) << c.name;
        EXPECT_TRUE(logs_->contains(c.line)) << c.name;
    }
    // The configuration is complete this time, so the empty user is the one thing left that can
    // stop the attempt.
    uid_.clear();
    auto auth = make(config());
    EXPECT_EQ(authenticate(*auth), CalendarAuthResult::failed());
    EXPECT_TRUE(logs_->contains("Firebase user missing; cannot call storeCalendarTokens"));
    // Covers all five attempts above, the four rows and the one without a user.
    EXPECT_EQ(browserRuns_, 0);
}

TEST_F(GoogleAuth, PrimaryGrantGoesToTheTokenStoreInItsOrderAndItsAnswersAreRead) {
    auto auth = make(config());
    EXPECT_EQ(authenticate(*auth), CalendarAuthResult::succeeded());
    ASSERT_EQ(store_->exchanges().size(), 1u);
    EXPECT_EQ(store_->exchanges()[0].contentType, "application/json");
    // The body is compared as text, not as parsed JSON, so the order of the keys is part of what
    // is checked, and an added or renamed key fails the test as well.
    EXPECT_EQ(store_->exchanges()[0].body,
              R"({"refreshToken":"fake-refresh","accessToken":"fake-access","clientType":"desktop","uid":"u1",)"
              R"("idToken":"fake-firebase-id-token","email":"person@example.com"})");

    struct Answer {
        int status;
        QByteArray body;
        CalendarAuthResult result;
    };
    const std::vector<Answer> answers{
        {200, R"({"success":false})", CalendarAuthResult::failed()},
        {200, R"([true])", CalendarAuthResult::failed()},
        {400, R"({"code":"failed-precondition"})", CalendarAuthResult::failure(CalendarAuthFailureReason::retryRecommended)},
        {400, R"({"code":"internal"})", CalendarAuthResult::failed()},
        {500, "plain text", CalendarAuthResult::failed()},
    };
    // The same client is used for each row; the server alone changes. A 200 is not enough, since
    // the body must be an object whose success is true, and a 400 recommends a retry only for the
    // code failed-precondition, not for internal.
    for (const Answer &a : answers) {
        store_->status = a.status;
        store_->answer = a.body;
        EXPECT_EQ(authenticate(*auth), a.result) << a.body.toStdString();
    }
    // Without an e-mail in the ID token the key is left out.
    grant_->idToken.reset();
    // The last row left status 500 and a plain-text body behind, so both must be put back before a
    // successful exchange can be expected.
    store_->status = 200;
    store_->answer = R"({"success":true})";
    EXPECT_TRUE(authenticate(*auth).success);
    EXPECT_FALSE(store_->exchanges().back().body.contains("email"));
    // The log by now holds seven authentications, five of them failed, so the error paths are
    // searched for tokens too and not just the successful ones.
    for (const char *secret : {"fake-refresh", "fake-access", "fake-firebase-id-token", "fake-desktop-secret"})
        EXPECT_FALSE(capturedLog().contains(QLatin1String(secret))) << secret;
}

TEST_F(GoogleAuth, AStalledTokenStoreFailsAtThirtySeconds) {
    store_->stall = true;
    auto auth = make(config());
    std::optional<CalendarAuthResult> result;
    // A named closure: the coroutine reads its captures after the first suspension.
    auto runningBody = [&]() -> QCoro::Task<void> {
        QCoro::Task<CalendarAuthResult> authenticating = auth->authenticate();
        result = co_await std::move(authenticating);
    };
    auto running = runningBody();
    // The clock must not move until the request has reached the server. Advancing earlier could
    // use up the seconds before the exchange being timed has begun.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !store_->exchanges().empty(); }));
    clock_->advance(29s);
    // Gives a timeout that fires too early real time to deliver its result, so the check at 29 s
    // can catch it. The further second then brings the total to exactly 30.
    rozi::test::processEventsFor(20ms);
    EXPECT_FALSE(result);
    clock_->advance(1s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, CalendarAuthResult::failed());
    EXPECT_TRUE(logs_->contains("Calendar authentication failed"));
}

TEST_F(GoogleAuth, AUserSwitchWhileTheBrowserIsOpenSendsNothing) {
    whileBrowserOpen_ = [this] { uid_ = QStringLiteral("u2"); };
    for (bool manage : {false, true}) {
        // The hook left uid_ at u2 in the previous round, so without this the second round would
        // start as u2 and see no switch.
        uid_ = QStringLiteral("u1");
        auto auth = make(config());
        EXPECT_EQ(authenticate(*auth, std::nullopt, manage), CalendarAuthResult::failed());
    }
    EXPECT_TRUE(logs_->contains("Firebase user changed during calendar authorization"));
    EXPECT_TRUE(store_->exchanges().empty());
    // The two rounds take different roads, the first to the token store and the second to the
    // callable, so both receivers have to be checked for silence.
    EXPECT_TRUE(calls_.empty());
    // The browser gave nothing: cancelled, nothing sent.
    whileBrowserOpen_ = nullptr;
    uid_ = QStringLiteral("u1");
    grant_.reset();
    EXPECT_EQ(authenticate(*make(config())), CalendarAuthResult::cancelled());
    EXPECT_TRUE(store_->exchanges().empty());
}

TEST_F(GoogleAuth, ExtraAccountsGoToTheManagementCallable) {
    auto auth = make(config());
    answer_ = firebase::Map{{"connectionId", "c7"}, {"alreadyConnected", true}};
    EXPECT_EQ(authenticate(*auth, std::nullopt, true), CalendarAuthResult::succeeded(true));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].first, "manageCalendarConnections");
    // Unlike the token-store body, the callable's data carries no uid, ID token or e-mail;
    // comparing the whole key list would reveal one that slipped in.
    EXPECT_EQ(calls_[0].second.keys(), (QStringList{"action", "refreshToken", "accessToken", "clientType"}));
    EXPECT_EQ(calls_[0].second.value(u"action").toString(), "addGoogle");
    EXPECT_EQ(calls_[0].second.value(u"clientType").toString(), "desktop");
    EXPECT_EQ(calls_[0].second.value(u"refreshToken").toString(), "fake-refresh");

    struct Case {
        const char *name;
        std::optional<QString> connectionId;
        firebase::Map answer;
        std::optional<QString> error;
        CalendarAuthResult result;
    };
    using R = CalendarAuthFailureReason;
    // An id in the row asks for a reconnect, and the answer must then name the same id: c1
    // answered by c2 fails. Rows with an error word leave the answer empty because the fake throws
    // before it is read. An unknown word such as quota gives the plain failure.
    const std::vector<Case> cases{
        {"reconnect names another id", QString("c1"), {{"connectionId", "c2"}}, std::nullopt, CalendarAuthResult::failed()},
        {"reconnect ignores alreadyConnected", QString("c1"), {{"connectionId", "c1"}, {"alreadyConnected", true}}, std::nullopt,
         CalendarAuthResult::succeeded(false)},
        {"no id in the answer", std::nullopt, {{"connectionId", ""}}, std::nullopt, CalendarAuthResult::failed()},
        {"limit", std::nullopt, {}, QString("account_limit_reached"), CalendarAuthResult::failure(R::accountLimitReached)},
        {"mismatch", QString("c1"), {}, QString("account_mismatch"), CalendarAuthResult::failure(R::accountMismatch)},
        {"other word", std::nullopt, {}, QString("quota"), CalendarAuthResult::failed()},
    };
    for (const Case &c : cases) {
        answer_ = c.answer;
        callError_ = c.error;
        // Cleared for each row so that the size check below means one call per authentication,
        // with no silent retry after an error.
        calls_.clear();
        EXPECT_EQ(authenticate(*auth, c.connectionId, true), c.result) << c.name;
        ASSERT_EQ(calls_.size(), 1u) << c.name;
        EXPECT_EQ(calls_[0].second.value(u"action").toString(), c.connectionId ? "reconnectGoogle" : "addGoogle") << c.name;
    }
    EXPECT_TRUE(store_->exchanges().empty()) << "extra accounts never use the token store";
}

TEST_F(GoogleAuth, EventQueriesSendTheirDataAndReadTheAnswers) {
    auto auth = make({});
    answer_ = firebase::Map{};
    // An empty configuration is enough for the event queries, as no browser or token store takes
    // part. The flags that are false are left out of the data: here preview is sent and fresh is
    // not, and the next query shows the reverse.
    EXPECT_EQ(rozi::test::runTask(auth->fetchNextCalendarEventPreview({std::nullopt, false, true})), std::nullopt);
    EXPECT_EQ(calls_.back().first, "fetchNextCalendarEvent");
    EXPECT_EQ(calls_.back().second, (firebase::Map{{"scope", "all"}, {"preview", true}}));

    answer_ = firebase::Map{{"event", firebase::Map{{"id", "e1"}, {"summary", "Standup"}}},
                            {"concurrentEvents", "not a list"},
                            {"unavailableConnections", firebase::Array{firebase::Value("c3")}}};
    const auto next = rozi::test::runTask(
        auth->fetchNextCalendarEventPreview({CalendarPickIdentity{QStringLiteral("primary"), QStringLiteral("e1")}, true, false}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title, "Standup");
    // A concurrentEvents value of the wrong type is read as an empty list and does not cost the
    // caller the event itself or the unavailable connections.
    EXPECT_TRUE(next->concurrentEvents.empty());
    EXPECT_EQ(next->unavailableConnections, QStringList{"c3"});
    EXPECT_EQ(calls_.back().second,
              (firebase::Map{{"scope", "all"}, {"fresh", true},
                             {"eventRef", firebase::Map{{"connectionId", "primary"}, {"eventId", "e1"}}}}));

    // A mistyped event fails the query (logged and rethrown); a bad window entry is skipped.
    answer_ = firebase::Map{{"event", firebase::Map{{"id", 5}}}};
    EXPECT_THROW(rozi::test::runTask(auth->fetchNextCalendarEventPreview({})), std::exception);
    EXPECT_TRUE(logs_->contains("Failed to fetch next calendar event preview"));

    answer_ = firebase::Map{};
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    const CalendarWindow empty = rozi::test::runTask(auth->fetchCalendarWindow(start, start.addSecs(3600)));
    EXPECT_TRUE(empty.events.empty());
    EXPECT_TRUE(empty.unavailableConnections.isEmpty());
    // The window goes out as milliseconds: 3600 s after 1'700'000'000'000 is 1'700'003'600'000.
    EXPECT_EQ(calls_.back().second, (firebase::Map{{"mode", "window"}, {"startMs", qint64(1'700'000'000'000)},
                                                   {"endMs", qint64(1'700'003'600'000)}}));
    answer_ = firebase::Map{{"events", firebase::Array{firebase::Value(firebase::Map{{"id", 5}}),
                                                       firebase::Value(firebase::Map{{"id", "ok"}})}}};
    const CalendarWindow window = rozi::test::runTask(auth->fetchCalendarWindow(start, start.addSecs(3600)));
    // Two entries were sent and the one with a numeric id is dropped, so one damaged event does
    // not empty the whole window.
    ASSERT_EQ(window.events.size(), 1u);
    EXPECT_EQ(*window.events[0].id, "ok");
}

// Text that is blank after trimming counts as no e-mail, and so does a payload that is a JSON
// array. The last three tokens are malformed in shape: two parts, four parts, and a middle part
// that is not base64url. Each gives no value and must not throw.
TEST(GoogleCalendarIdToken, EmailComesFromAThreePartTokenOnly) {
    EXPECT_EQ(GoogleCalendarAuth::extractEmailFromIdToken(idTokenWith(R"({"email":" a@b.c "})")), QString("a@b.c"));
    EXPECT_EQ(GoogleCalendarAuth::extractEmailFromIdToken(idTokenWith(R"({"email":"   "})")), std::nullopt);
    EXPECT_EQ(GoogleCalendarAuth::extractEmailFromIdToken(idTokenWith(R"({"sub":"1"})")), std::nullopt);
    EXPECT_EQ(GoogleCalendarAuth::extractEmailFromIdToken(idTokenWith(R"([1])")), std::nullopt);
    EXPECT_EQ(GoogleCalendarAuth::extractEmailFromIdToken(QStringLiteral("a.b")), std::nullopt);
    EXPECT_EQ(GoogleCalendarAuth::extractEmailFromIdToken(idTokenWith(R"({"email":"a@b.c"})") + ".x"), std::nullopt);
    EXPECT_EQ(GoogleCalendarAuth::extractEmailFromIdToken(QStringLiteral("h.!!!.s")), std::nullopt);
}

// Made without sources the authorisation is refused; the default instance made before start-up
// installs the App's has no cloud functions, so its event queries fail instead of answering empty.
TEST(GoogleCalendarAuthSources, NoneAreRefusedAndTheDefaultBeforeStartUpFailsItsQueries) {
    EXPECT_THROW(GoogleCalendarAuth(GoogleCalendarAuth::Environment{}), std::invalid_argument);
    GoogleCalendarAuth beforeStartUp;
    EXPECT_THROW(rozi::test::runTask(beforeStartUp.fetchCalendarWindow(QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc())),
                 std::runtime_error);
    // Authentication reports a missing setup through its result, while the query above throws, so
    // callers of the two have to handle failure differently.
    EXPECT_EQ(rozi::test::runTask(beforeStartUp.authenticate()), CalendarAuthResult::failed());
}

}  // namespace
