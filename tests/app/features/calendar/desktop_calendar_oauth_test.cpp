// The desktop Google sign-in for an extra calendar: the browser request and the token form as the
// peers see them, the loopback redirect with its state check, cancel, and a stalled token endpoint
// that must end the flow after 30 s of (virtual) time instead of holding it for good. No secret,
// code or token reaches the log.
#include "features/calendar/desktop_calendar_oauth.h"

#include "runtime/shared_task.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include "fake_google_oauth.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// The browser a test opens: it records the address and answers whether it opened.
class ScriptedBrowser final : public DesktopCalendarOAuth::Browser {
public:
    // The callable's answer is what the flow gets as "the browser opened"; false plays a launch
    // that failed.
    explicit ScriptedBrowser(std::function<bool(const QUrl &)> open) : open_(std::move(open)) {}
    bool open(const QUrl &url) override { return open_(url); }

private:
    std::function<bool(const QUrl &)> open_;
};

using namespace std::chrono_literals;

// The log check in the first flow test spells this value out again, so the two have to change
// together.
const QString kSecret = QStringLiteral("fake-desktop-secret");
const QString kScope = QStringLiteral("https://www.googleapis.com/auth/calendar.readonly");

// Runs the real flow against a fake token endpoint and a browser that only records. Members are
// destroyed in reverse order, so `task_` goes before `oauth_`, and the clock and the log capture
// outlast both.
class DesktopOAuth : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        cert_ = rozi::test::makeTestCertificate(&error);
        ASSERT_TRUE(cert_) << error.toStdString();
        fake_ = std::make_unique<FakeGoogleOAuth>(cert_->certificate, cert_->key);
        DesktopCalendarOAuth::Environment env;
        // Never loaded: the scripted browser only keeps the address.
        env.authorizationUrl = QStringLiteral("https://accounts.example/o/oauth2/v2/auth");
        env.tokenUrl = fake_->tokenUrl();
        // Reads `browserOpens_` at the time of the call, so a test can change it after SetUp. The
        // address is kept even when the answer is false.
        env.browser = std::make_shared<ScriptedBrowser>([this](const QUrl &url) {
            opened_ = url;
            return browserOpens_;
        });
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Makes the test certificate the only accepted authority, so the connection to the fake
        // endpoint passes normal verification.
        tls.setCaCertificates({cert_->certificate});
        env.tls = tls;
        oauth_ = std::make_unique<DesktopCalendarOAuth>(env);
    }

    // QUrlQuery does not read "+" as a space, so it is turned into "%20" first. A real plus is
    // "%2B" in the encoded query and stays untouched.
    QUrlQuery openedQuery() const { return QUrlQuery(opened_.query(QUrl::FullyEncoded).replace('+', "%20")); }

    // Starts the flow; `result_` is set when it ends (a throw is kept as its message).
    void begin() {
        // Replaces the task of an earlier round. Before a second begin() the test has to reset
        // `opened_` and `finished_`, or the wait below returns at once on the old values.
        task_.emplace(run());
        ASSERT_TRUE(rozi::test::spinUntil([this] { return opened_.isValid() || finished_; }));
    }
    QCoro::Task<void> run() {
        // Only a timeout is expected as an exception. Anything else would leave `finished_` false,
        // and the waiting test would fail on that.
        try {
            const QString clientId = QStringLiteral("client-1");
            // Given twice on purpose, for the check that duplicates are dropped.
            const QStringList scopes{kScope, kScope};
            // The flow hands over its cancel function here and later replaces it with an empty
            // one, which is how a test sees that the wait is over.
            DesktopCalendarOAuth::RegisterCancel registering = [this](std::function<void()> cancel) { cancel_ = std::move(cancel); };
            QCoro::Task<std::optional<DesktopCalendarOAuthResult>> authorizing =
                oauth_->authorize(clientId, kSecret, std::move(registering), scopes, true);
            result_ = co_await std::move(authorizing);
        } catch (const TimeoutError &e) {
            thrown_ = QString::fromUtf8(e.what());
        }
        // Set last, so whoever sees it true can already read `result_` or `thrown_`.
        finished_ = true;
    }
    // The browser's redirect to the loopback server.
    bool redirect(const QByteArray &target) {
        const QUrl redirectUri(openedQuery().queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QTcpSocket socket;
        socket.connectToHost(redirectUri.host(), quint16(redirectUri.port()));
        // Blocks without running the event loop. That is enough although the server lives in this
        // thread, because the system completes the connection for a listening socket before the
        // server accepts it.
        if (!socket.waitForConnected(5000)) return false;
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Spinning lets the server read the request, answer and close. The closed connection marks
        // the page as complete, and its bytes can still be read afterwards.
        rozi::test::spinUntil([&] { return socket.state() != QAbstractSocket::ConnectedState; });
        page_ = socket.readAll();
        return true;
    }
    // Read from the address last opened, so each round answers with its own state.
    QByteArray stateParam() const { return openedQuery().queryItemValue(QStringLiteral("state")).toUtf8(); }

    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    std::optional<rozi::test::TestCertificate> cert_;
    std::unique_ptr<FakeGoogleOAuth> fake_;
    std::unique_ptr<DesktopCalendarOAuth> oauth_;
    QUrl opened_;
    bool browserOpens_ = true;
    std::optional<QCoro::Task<void>> task_;
    std::optional<DesktopCalendarOAuthResult> result_;
    std::optional<QString> thrown_;
    std::function<void()> cancel_;
    bool finished_ = false;
    QByteArray page_;
};

TEST_F(DesktopOAuth, TheRequestsCarryPkceInTheirOrderAndTheTokensComeBack) {
    begin();
    ASSERT_TRUE(opened_.isValid());
    QStringList names;
    for (const auto &item : openedQuery().queryItems()) names << item.first;
    // Compared as a list: the order of the parameters is part of the expectation.
    EXPECT_EQ(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt",
                                  "code_challenge", "code_challenge_method", "state"}));
    const QUrlQuery q = openedQuery();
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded), kScope) << "duplicates dropped";
    EXPECT_EQ(q.queryItemValue("prompt", QUrl::FullyDecoded), "select_account consent");
    // Checked on the raw address, because openedQuery() has already rewritten the plus signs.
    EXPECT_TRUE(opened_.toString(QUrl::FullyEncoded).contains("prompt=select_account+consent"));
    const QUrl redirectUri(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(redirectUri.host(), "127.0.0.1");
    // QUrl gives -1 when no port is named, so this also shows that the address carries one.
    EXPECT_GT(redirectUri.port(), 0);
    EXPECT_EQ(redirectUri.path(), "");
    EXPECT_EQ(stateParam().size(), 16);

    // The code is sent encoded; the token form must later hold it decoded as "4/code-xyz", so it
    // is neither left encoded nor decoded twice.
    ASSERT_TRUE(redirect("/?code=4%2Fcode-xyz&state=" + stateParam()));
    ASSERT_TRUE(rozi::test::spinUntil([this] { return finished_; }));
    EXPECT_TRUE(page_.contains("You may now return to Rozi."));
    ASSERT_TRUE(result_);
    EXPECT_EQ(result_->refreshToken, "fake-refresh");
    EXPECT_EQ(result_->accessToken, "fake-access");
    // The scopes differ from the one asked for: they are those the token endpoint granted.
    EXPECT_EQ(result_->scopes, (QStringList{"a", "b"}));
    EXPECT_EQ(result_->idToken, QString("fake-id"));
    // Exact equality works because virtual time stands still during the exchange.
    EXPECT_EQ(result_->expiresAt, clock_->now().addSecs(3599));

    ASSERT_EQ(fake_->exchanges().size(), 1u);
    const QUrlQuery form(QString::fromUtf8(fake_->exchanges()[0].body));
    QStringList fields;
    for (const auto &item : form.queryItems()) fields << item.first;
    EXPECT_EQ(fields, (QStringList{"client_id", "client_secret", "code", "code_verifier", "redirect_uri", "grant_type"}));
    EXPECT_EQ(fake_->exchanges()[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), "4/code-xyz");
    const QString verifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded);
    EXPECT_EQ(verifier.size(), 48);
    // Ties the two requests together: the challenge the browser carried must be derived from the
    // verifier sent with the code.
    EXPECT_EQ(DesktopCalendarOAuth::codeChallengeFor(verifier), q.queryItemValue("code_challenge"));
    // OAuth requires the same redirect address in both requests, down to the missing trailing
    // slash.
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirectUri.toString());
    // "code-xyz" is the part that reads the same encoded and decoded, so either form in the log
    // would be found.
    for (const char *secret : {"fake-desktop-secret", "code-xyz", "fake-refresh", "fake-access", "fake-id"})
        EXPECT_FALSE(logs_->contains(QString::fromLatin1(secret))) << secret;
}

TEST_F(DesktopOAuth, ARedirectThatIsNotTheOneAskedForEndsInNothing) {
    // `target` builds the request from the state of the current round. A repeated state fails even
    // though its first value is right, and a request for the icon uses up the one redirect the
    // flow waits for.
    struct Case {
        const char *name;
        std::function<QByteArray(const QByteArray &state)> target;
        const char *log;
    } cases[] = {
        {"wrong_state", [](const QByteArray &) { return QByteArray("/?code=c&state=other"); }, "State mismatch during desktop OAuth flow"},
        {"repeated_state", [](const QByteArray &s) { return "/?code=c&state=" + s + "&state=other"; }, "State mismatch during desktop OAuth flow"},
        {"icon_request_first", [](const QByteArray &) { return QByteArray("/favicon.ico"); }, "State mismatch during desktop OAuth flow"},
        {"denied", [](const QByteArray &s) { return "/?error=access_denied&state=" + s; }, "User cancelled desktop OAuth flow: access_denied"},
        {"no_code", [](const QByteArray &s) { return "/?state=" + s; }, "Authorization code missing in desktop OAuth response"},
    };
    for (const Case &c : cases) {
        // The rounds share one fixture, so what the previous one left behind is cleared before
        // begin().
        opened_ = QUrl();
        finished_ = false;
        result_.reset();
        begin();
        ASSERT_TRUE(redirect(c.target(stateParam()))) << c.name;
        ASSERT_TRUE(rozi::test::spinUntil([this] { return finished_; })) << c.name;
        EXPECT_FALSE(result_) << c.name;
        EXPECT_TRUE(page_.contains("You may now return to Rozi.")) << c.name;
        EXPECT_TRUE(logs_->contains(QString::fromLatin1(c.log))) << c.name;
    }
    // In none of the rounds did the flow get as far as the token endpoint.
    EXPECT_TRUE(fake_->exchanges().empty());
}

TEST_F(DesktopOAuth, AStalledTokenEndpointFailsTheFlowAfterThirtySeconds) {
    fake_->stall = true;
    begin();
    ASSERT_TRUE(redirect("/?code=c&state=" + stateParam()));
    // The request has to be at the endpoint before time moves; otherwise the 30 s could start only
    // after the clock was advanced.
    ASSERT_TRUE(rozi::test::spinUntil([this] { return !fake_->exchanges().empty(); }));
    clock_->advance(29s);
    // Gives a flow that ended too early the chance to show it, at 29 s.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished_);
    clock_->advance(1s);
    ASSERT_TRUE(rozi::test::spinUntil([this] { return finished_; }));
    EXPECT_FALSE(result_);
    // A stalled exchange ends as no result plus a log line, unlike the wait for the redirect,
    // whose timeout reaches the caller as an exception.
    EXPECT_FALSE(thrown_);
    EXPECT_TRUE(logs_->contains("Failed to exchange authorization code"));
}

TEST_F(DesktopOAuth, CancelAndTheRedirectLimitEndTheWaitAndCloseTheServer) {
    begin();
    // The cancel function is there by the time the browser has been opened, which is when begin()
    // returns.
    ASSERT_TRUE(cancel_);
    // Kept before the cancel, to try the same port once the flow has ended.
    const QUrl redirectUri(openedQuery().queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    cancel_();
    ASSERT_TRUE(rozi::test::spinUntil([this] { return finished_; }));
    EXPECT_FALSE(result_);
    EXPECT_FALSE(cancel_) << "the cancel function is withdrawn when the wait ends";
    QTcpSocket late;
    late.connectToHost(redirectUri.host(), quint16(redirectUri.port()));
    EXPECT_FALSE(late.waitForConnected(2000)) << "a later redirect is refused";

    opened_ = QUrl();
    finished_ = false;
    begin();
    // Nobody answers in this round, so only the limit can end the wait.
    clock_->advance(DesktopCalendarOAuth::kRedirectWait);
    ASSERT_TRUE(rozi::test::spinUntil([this] { return finished_; }));
    EXPECT_EQ(thrown_, QString("OAuth authorization timed out"));

    opened_ = QUrl();
    finished_ = false;
    // The third round: the flow must end by itself, with no redirect, cancel or passing of time.
    browserOpens_ = false;
    begin();
    ASSERT_TRUE(rozi::test::spinUntil([this] { return finished_; }));
    EXPECT_FALSE(result_);
    EXPECT_TRUE(logs_->contains("Failed to launch browser for desktop OAuth flow"));
}

TEST(DesktopOAuthRedirect, RequestHeadsReadToTheirQueryOrNothing) {
    // `reads` tells an unreadable head from one that merely has no code: the icon request reads to
    // an empty query, while a head without a request line gives nothing. A key that repeats loses
    // all its values, so code=1, 2 and 3 leave no code. The long case fills the whole limit with
    // the code alone, so its complete head is over it.
    struct Case {
        const char *name;
        QByteArray head;
        bool reads;
        const char *code;
    } cases[] = {
        {"plain", "GET /?code=a%2Bb&state=s HTTP/1.1\r\nHost: x\r\n\r\n", true, "a+b"},
        {"plus_is_space", "GET /?code=a+b HTTP/1.1\r\n\r\n", true, "a b"},
        {"repeated_key_dropped", "GET /?code=1&state=a&code=2&code=3 HTTP/1.1\r\n\r\n", true, ""},
        {"no_query", "GET /favicon.ico HTTP/1.1\r\n\r\n", true, ""},
        {"not_http", "HELLO\r\n\r\n", false, ""},
        {"absolute_target", "GET http://x/?code=1 HTTP/1.1\r\n\r\n", false, ""},
        {"too_long", "GET /?code=" + QByteArray(DesktopCalendarOAuth::kMaxRequestHead, 'a') + " HTTP/1.1\r\n\r\n", false, ""},
    };
    for (const Case &c : cases) {
        const auto query = DesktopCalendarOAuth::parseRedirectRequest(c.head);
        EXPECT_EQ(query.has_value(), c.reads) << c.name;
        // "%2B" must come out as a plus and a bare "+" as a space, so the parser has to convert
        // the plus signs before the percent decoding.
        if (query) EXPECT_EQ(query->queryItemValue("code", QUrl::FullyDecoded), QString::fromUtf8(c.code)) << c.name;
    }
    const QString random = DesktopCalendarOAuth::generateRandomString(200);
    EXPECT_EQ(random.size(), 200);
    // The allowed characters are those PKCE permits in a verifier. "\z" matches only at the very
    // end, where "$" would let a trailing newline through.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]+\\z")).match(random).hasMatch());
    // The pair as Python's hashlib and urlsafe_b64encode give it.
    EXPECT_EQ(DesktopCalendarOAuth::codeChallengeFor("dBjftJeZ4CVP-mJ92K1gFOtIO8jHIEm4zF2Lc0k5Yw"), "A2OtR2eWs8sofOvcnMwKrrZ2oZ_tjpSvLTa11md0JwI");
}

TEST(DesktopCalendarOAuthBrowser, AFlowWithoutABrowserIsRefused) {
    // A default Environment has no browser, and the constructor already throws, so the mistake
    // shows before any sign-in starts.
    EXPECT_THROW(DesktopCalendarOAuth(DesktopCalendarOAuth::Environment{}), std::invalid_argument);
}

}  // namespace
