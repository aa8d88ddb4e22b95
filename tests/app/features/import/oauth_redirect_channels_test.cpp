// The OAuth redirect of a meeting tool's sign-in: the loopback server's answers to the browser,
// its one wait, disposal, and the registry of deep-linked flows.
#include "features/import/oauth_redirect_channels.h"

#include "runtime/clock.h"
#include "support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// Plays the browser and the deep link against the channels that wait for an OAuth redirect. A
// channel is prepared first, which gives the redirect address, then one wait is started for a
// state, and a matching request ends that wait with a code or an error. Disposing a channel ends
// an open wait with OAuthRedirectCancelled and closes the loopback port. Waits run as started
// tasks while hit() or browse() sends requests, because the same test has to serve both sides. The
// registry and the consent wrapper are tested for the same rules: one waiter per state, and
// nothing accepted after the end.
struct Hit {
    int status = 0;
    QByteArray body;
    QByteArray cacheControl, referrer, csp;
};

// Sends one request and waits for its end, whatever the answer. Without an HTTP response the
// status attribute is empty and becomes 0, which is how the tests recognise a closed port.
Hit hit(QNetworkAccessManager &network, const QUrl &url, bool post = false) {
    QNetworkRequest request(url);
    QNetworkReply *reply = post ? network.post(request, QByteArray("x")) : network.get(request);
    EXPECT_TRUE(spinUntil([reply] { return reply->isFinished(); }));
    Hit h{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->rawHeader("cache-control"),
          reply->rawHeader("Referrer-Policy"), reply->rawHeader("Content-Security-Policy")};
    reply->deleteLater();
    return h;
}

// Works on its own copy of the address, so the prepared one can be used for further requests.
QUrl withQuery(QUrl url, const QString &query) {
    url.setQuery(query);
    return url;
}

TEST(OAuthLoopbackRedirect, AnswersTheAwaitedStateOnceAndRefusesEverythingElse) {
    QNetworkAccessManager network;
    std::unique_ptr<OAuthRedirectChannel> channel = createLoopbackRedirectChannel();
    const QUrl uri = runTask(channel->prepare());
    EXPECT_EQ(uri.host(), "127.0.0.1");
    EXPECT_EQ(uri.path(), "/callback");
    EXPECT_EQ(runTask(channel->prepare()), uri);  // one server

    auto waiting = startTask(channel->waitForCallback("s-1", 300s));
    // A foreign state, a missing one and a repeated one are all refused with 400, even when the
    // repeated values are both right.
    for (const char *query : {"state=other&code=c", "code=c", "state=s-1&state=s-1&code=c"})
        EXPECT_EQ(hit(network, withQuery(uri, query)).status, 400) << query;
    EXPECT_EQ(hit(network, withQuery(uri, "state=s-1&code=c"), true).status, 404);
    EXPECT_EQ(hit(network, QUrl(uri.toString().replace("/callback", "/"))).status, 404);
    // None of the refused requests may use up the wait, or a stray request could cut off the real
    // redirect.
    EXPECT_FALSE(waiting->done());

    const Hit ok = hit(network, withQuery(uri, "state=s-1&code=abc"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"(<!doctype html><html lang="en"><title>Rozi</title><p>You can return to Rozi.</p></html>)");
    EXPECT_EQ(ok.cacheControl, "no-store");
    EXPECT_EQ(ok.referrer, "no-referrer");
    EXPECT_EQ(ok.csp, "default-src 'none'");
    ASSERT_TRUE(spinUntil([&] { return waiting->done(); }));
    const OAuthCallback got = waiting->result();
    EXPECT_EQ(got.code, QStringLiteral("abc"));
    EXPECT_EQ(got.state, QStringLiteral("s-1"));
    // The server still listens here, but the wait has been answered, so the same state no longer
    // matches anything.
    EXPECT_EQ(hit(network, withQuery(uri, "state=s-1&code=abc")).status, 400);  // a second hit

    // The first wait is over by now, and a second is refused all the same: a new sign-in needs a
    // new channel.
    EXPECT_THROW(runTask(channel->waitForCallback("s-2", 300s)), OAuthRedirectCancelled);  // one wait per channel
    runTask(channel->dispose());
    EXPECT_EQ(hit(network, withQuery(uri, "state=s-1")).status, 0);  // the port is closed
}

TEST(OAuthLoopbackRedirect, AnErrorIsAnsweredTooAndDisposalEndsTheWait) {
    QNetworkAccessManager network;
    std::unique_ptr<OAuthRedirectChannel> channel = createLoopbackRedirectChannel();
    EXPECT_THROW(runTask(channel->waitForCallback("s", 300s)), OAuthRedirectCancelled);  // before prepare
    const QUrl uri = runTask(channel->prepare());
    auto waiting = startTask(channel->waitForCallback("s", 300s));
    // The browser gets the normal page for a refused consent too. The refusal reaches the flow as
    // the callback's error field, not as an exception.
    EXPECT_EQ(hit(network, withQuery(uri, "state=s&error=access_denied")).status, 200);
    ASSERT_TRUE(spinUntil([&] { return waiting->done(); }));
    EXPECT_EQ(waiting->result().error, QStringLiteral("access_denied"));

    std::unique_ptr<OAuthRedirectChannel> second = createLoopbackRedirectChannel();
    runTask(second->prepare());
    auto cancelled = startTask(second->waitForCallback("t", 300s));
    // No request ever came for "t", so disposal alone has to wake the waiting task.
    runTask(second->dispose());
    ASSERT_TRUE(spinUntil([&] { return cancelled->done(); }));
    EXPECT_THROW(cancelled->result(), OAuthRedirectCancelled);
}

// What the App does once the redirect is in: the flow ends the channel (dispose, or drops it)
// in the same turn of the event loop, inside the server socket's read handler.
QCoro::Task<void> takeCallbackAndEnd(std::unique_ptr<OAuthRedirectChannel> channel, QString state, bool drop,
                                     std::shared_ptr<std::optional<OAuthCallback>> got) {
    QCoro::Task<OAuthCallback> waiting = channel->waitForCallback(state, 300s);
    *got = co_await std::move(waiting);
    // The callback is already stored in got, which the test shares, so it outlives the channel.
    // Dropping destroys the channel with no dispose call, so the destructor has to let the page go
    // out as well.
    if (drop) {
        channel.reset();
        co_return;
    }
    QCoro::Task<void> disposing = channel->dispose();
    co_await std::move(disposing);
}

// A browser's request over a plain loopback connection: everything it read before the
// connection closed.
QByteArray browse(const QUrl &uri, const QByteArray &query) {
    QTcpSocket browser;
    QByteArray received;
    QObject::connect(&browser, &QTcpSocket::readyRead, &browser, [&] { received += browser.readAll(); });
    browser.connectToHost(QHostAddress::LocalHost, quint16(uri.port()));
    // The socket keeps what is written while it is still connecting and sends it once connected.
    browser.write("GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
    // The request doesn't ask for the connection to be closed, so this ends when the server closes
    // it after its answer. A failed connection ends here too, with nothing received, and the
    // caller's page checks then fail.
    EXPECT_TRUE(spinUntil([&] { return browser.state() == QAbstractSocket::UnconnectedState; }));
    return received + browser.readAll();
}

TEST(OAuthLoopbackRedirect, TheBrowserGetsItsWholePageWhenTheFlowEndsTheChannelAtOnce) {
    struct Case {
        const char *name;
        QByteArray query;
        std::optional<QString> code, error;
    };
    const Case cases[] = {
        {"consent refused", "state=s&error=access_denied", std::nullopt, QStringLiteral("access_denied")},
        {"the tool's own error", "state=s&error=server_error&error_description=down", std::nullopt, QStringLiteral("server_error")},
        {"consent given", "state=s&code=abc", QStringLiteral("abc"), std::nullopt},
    };
    for (const Case &c : cases) {
        // Each answer is tried with both ways of ending the channel, as each takes its own path
        // through the teardown.
        for (const bool drop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (drop ? ", channel dropped" : ", channel disposed"));
            std::unique_ptr<OAuthRedirectChannel> channel = createLoopbackRedirectChannel();
            const QUrl uri = runTask(channel->prepare());
            auto got = std::make_shared<std::optional<OAuthCallback>>();
            // The flow becomes the channel's sole owner, so a reset inside it really destroys the
            // channel.
            auto flow = startTask(takeCallbackAndEnd(std::move(channel), "s", drop, got));
            const QByteArray page = browse(uri, c.query);
            // The first and last pieces are checked together, since a connection cut too early
            // could deliver the status line and lose the end of the page.
            EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n")) << page.toStdString();
            EXPECT_TRUE(page.endsWith("<p>You can return to Rozi.</p></html>")) << page.toStdString();
            ASSERT_TRUE(spinUntil([&] { return flow->done(); }));
            EXPECT_FALSE(flow->error());
            ASSERT_TRUE(got->has_value());
            EXPECT_EQ((*got)->code, c.code);
            EXPECT_EQ((*got)->error, c.error);
            QNetworkAccessManager network;
            EXPECT_EQ(hit(network, withQuery(uri, "state=s&code=abc")).status, 0);  // the port is closed
        }
    }
}

TEST(OAuthRedirectRegistryDelivery, HandsTheDeepLinkToItsWaitingFlowOnce) {
    // Virtual time lets the five-minute limit below pass without waiting.
    ScopedVirtualClock clock;
    // The registry is shared by the whole process, so each flow here uses a state of its own.
    OAuthRedirectRegistry &registry = OAuthRedirectRegistry::instance();
    auto waiting = startTask(registry.expect("g-1"));
    EXPECT_THROW(runTask(registry.expect("g-1")), OAuthRedirectCancelled);  // the first waiter stays
    // A link with no state, an empty one or one nobody waits for is turned down and leaves g-1
    // waiting.
    EXPECT_FALSE(registry.deliver(QUrl("davezuv://oauth/granola?code=c")));
    EXPECT_FALSE(registry.deliver(QUrl("davezuv://oauth/granola?state=&code=c")));
    EXPECT_FALSE(registry.deliver(QUrl("davezuv://oauth/granola?state=nobody&code=c")));
    EXPECT_TRUE(registry.deliver(QUrl("davezuv://oauth/granola?state=g-1&code=c")));
    // Delivery removes the entry, so the same link is not accepted twice.
    EXPECT_FALSE(registry.deliver(QUrl("davezuv://oauth/granola?state=g-1&code=c")));
    ASSERT_TRUE(spinUntil([&] { return waiting->done(); }));
    EXPECT_EQ(waiting->result().code, QStringLiteral("c"));

    // Five minutes without a delivery: the entry is gone.
    auto late = startTask(registry.expect("g-2"));
    clock->advance(OAuthRedirectChannel::kWaitLimit);
    ASSERT_TRUE(spinUntil([&] { return late->done(); }));
    EXPECT_TRUE(late->error());
    EXPECT_FALSE(registry.deliver(QUrl("davezuv://oauth/granola?state=g-2&code=c")));

    DeepLinkRedirectChannel channel(QUrl("davezuv://oauth/granola"));
    EXPECT_EQ(runTask(channel.prepare()), QUrl("davezuv://oauth/granola"));
    auto deep = startTask(channel.waitForCallback("g-3", 300s));
    // Disposal must also take g-3 out of the registry; the link delivered below finds no waiter.
    runTask(channel.dispose());
    ASSERT_TRUE(spinUntil([&] { return deep->done(); }));
    EXPECT_THROW(deep->result(), OAuthRedirectCancelled);
    EXPECT_FALSE(registry.deliver(QUrl("davezuv://oauth/granola?state=g-3&code=c")));
}

TEST(OAuthConsentRedirect, LetsTheBrowserOpenOnlyForTheAwaitedStateOfTheCurrentSheet) {
    bool current = true;
    // The wrapper asks this function again on later calls, so changing current acts at once on a
    // redirect already under way.
    ConsentRedirect consent(createLoopbackRedirectChannel(), [&current] { return current; });
    runTask(consent.prepare());
    EXPECT_FALSE(consent.canLaunch(QStringLiteral("s")));  // nothing awaited yet
    auto waiting = startTask(consent.waitForCallback("s", 300s));
    // All three must hold: a wait is open, the state is the awaited one, and the sheet is current.
    EXPECT_TRUE(consent.canLaunch(QStringLiteral("s")));
    EXPECT_FALSE(consent.canLaunch(QStringLiteral("other")));
    EXPECT_FALSE(consent.canLaunch(std::nullopt));
    current = false;  // the sheet session ended
    EXPECT_FALSE(consent.canLaunch(QStringLiteral("s")));
    EXPECT_THROW(runTask(consent.prepare()), OAuthRedirectCancelled);
    // Disposal still works after the sheet session has ended, and it is what releases the open
    // wait.
    runTask(consent.dispose());
    ASSERT_TRUE(spinUntil([&] { return waiting->done(); }));
    EXPECT_THROW(waiting->result(), OAuthRedirectCancelled);
    // With the sheet current again, the disposal alone accounts for the inactive answer.
    current = true;
    EXPECT_FALSE(consent.isActive());  // inactive for good once disposed
}

}  // namespace
