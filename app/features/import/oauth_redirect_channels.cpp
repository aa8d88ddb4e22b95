/*
 * Receives the answer of a browser sign-in and hands it to the wait that expects its state value.
 * It arrives either as a request to a small HTTP server on this machine or as a deep link passed
 * to the registry; both are parsed by callbackFromQuery() and finish a shared Completion, whose
 * first result stands. Waiting methods throw OAuthRedirectCancelled when the wait is cancelled,
 * disposed or asked for twice. Call prepare() first: the loopback channel has no server to wait on
 * until then.
 */
#include "features/import/oauth_redirect_channels.h"

#include "features/import/ports.h"

#include "runtime/async_event.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <set>

namespace oauth_redirect {

// Keeps a parameter only when it occurs exactly once, so a repeated state cannot match a wait. For
// "code=a%2Bb&state=x&state=y" the code is "a+b" and the state is none.
OAuthCallback callbackFromQuery(const QByteArray &encodedQuery) {
    std::map<QString, std::vector<QString>> values;
    QByteArray query = encodedQuery;
    const qsizetype fragment = query.indexOf('#');
    if (fragment >= 0) query.truncate(fragment);
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Must come before the percent decoding: afterwards a real plus sent as %2B would turn
        // into a space too.
        key.replace('+', ' ');
        value.replace('+', ' ');
        values[QUrl::fromPercentEncoding(key)].push_back(QUrl::fromPercentEncoding(value));
    }
    auto single = [&values](const char *key) -> std::optional<QString> {
        const auto it = values.find(QString::fromLatin1(key));
        if (it == values.end() || it->second.size() != 1) return std::nullopt;
        return it->second.front();
    };
    return {single("code"), single("state"), single("error")};
}

// "GET /callback?code=a HTTP/1.1" gives method GET, path /callback and query code=a. A head over
// the size limit is refused even when complete, which is how the one extra byte the read handler
// may take in leads to a 404.
std::optional<RequestLine> parseRequestHead(const QByteArray &head) {
    if (head.size() > kMaxRequestHead) return std::nullopt;
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArray line = lineEnd < 0 ? head : head.left(lineEnd);
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[2].startsWith("HTTP/") || !parts[1].startsWith('/')) return std::nullopt;
    RequestLine out;
    out.method = parts[0];
    const qsizetype mark = parts[1].indexOf('?');
    out.path = mark < 0 ? parts[1] : parts[1].left(mark);
    if (mark >= 0) out.query = parts[1].mid(mark + 1);
    return out;
}

}  // namespace oauth_redirect

namespace {

// One wait's completion: a callback, or a cancellation.
struct Completion {
    AsyncEvent done;
    std::optional<OAuthCallback> callback;
    bool cancelled = false;
    bool completed() const { return done.isSet(); }
    // The first of complete() and cancel() decides; later calls change nothing. The result is
    // stored before the event is set, because the waiter reads it when it resumes.
    void complete(OAuthCallback c) {
        if (completed()) return;
        callback = std::move(c);
        done.set();
    }
    void cancel() {
        if (completed()) return;
        cancelled = true;
        done.set();
    }
};

QCoro::Task<OAuthCallback> awaitCompletion(std::shared_ptr<Completion> c) {
    co_await c->done;
    if (c->cancelled || !c->callback) throw OAuthRedirectCancelled();
    co_return *c->callback;
}

// Sends the whole answer and closes. The socket leaves the server first: the flow may end the
// server as soon as it has the callback, while the answer is still going out, and the socket
// deletes itself once it is closed, never inside its own read handler.
void reply(QTcpSocket *socket, const QByteArray &bytes) {
    socket->setParent(nullptr);
    socket->write(bytes);
    // Closes once the written bytes are out; the disconnected signal then deletes the socket
    // through the connection made in bind().
    socket->disconnectFromHost();
}

void answer(QTcpSocket *socket, int status) {
    const QByteArray reason = status == 400 ? "Bad Request" : "Not Found";
    reply(socket, "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void answerSuccess(QTcpSocket *socket) {
    const QByteArray body = R"(<!doctype html><html lang="en"><title>Rozi</title><p>You can return to Rozi.</p></html>)";
    // The page's address carries the code, hence the headers against caching and against sending a
    // referrer.
    reply(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\ncache-control: no-store\r\n"
                  "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// Stops listening and ends the connections not answered yet; the server itself goes on the next
// turn of the event loop, since this may run inside one of its sockets' handlers.
void retire(std::unique_ptr<QTcpServer> server) {
    if (!server) return;
    server->close();
    for (QTcpSocket *socket : server->findChildren<QTcpSocket *>()) {
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        socket->abort();
    }
    server.release()->deleteLater();
}

class LoopbackRedirectChannel : public OAuthRedirectChannel {
public:
    QCoro::Task<QUrl> prepare() override {
        // One bind per channel: repeated calls share its result, so they get the same port.
        if (!bound_) bound_.emplace(bind(state_));
        QCoro::Task<QUrl> binding = bound_->get();
        co_return co_await std::move(binding);
    }

    QCoro::Task<OAuthCallback> waitForCallback(QString state, std::chrono::milliseconds limit) override {
        std::shared_ptr<Shared> s = state_;
        // prepare() must have finished, and expected is never cleared, so a channel serves a
        // single wait even after that wait has ended.
        if (s->disposed || !s->server || s->expected) throw OAuthRedirectCancelled();
        s->expected = state;
        s->pending = std::make_shared<Completion>();
        std::shared_ptr<Completion> pending = s->pending;
        // A wait that ends early (its time limit) ends its completion too, so nothing stays waiting.
        const auto drop = qScopeGuard([s, pending] {
            pending->cancel();
            s->pending.reset();
        });
        QCoro::Task<OAuthCallback> waiting = withTimeout(awaitCompletion(pending), std::chrono::duration_cast<Clock::Duration>(limit));
        co_return co_await std::move(waiting);
    }

    QCoro::Task<void> dispose() override {
        std::shared_ptr<Shared> s = state_;
        if (s->disposed) co_return;
        s->disposed = true;
        if (s->pending) s->pending->cancel();
        retire(std::move(s->server));
        co_return;
    }

    // Repeats the steps of dispose() without a coroutine; after a dispose() they find nothing left
    // to end.
    ~LoopbackRedirectChannel() override {
        state_->disposed = true;
        if (state_->pending) state_->pending->cancel();
        retire(std::move(state_->server));
    }

private:
    // Held by the running coroutines as well as the channel, so a wait can finish its cleanup
    // after the channel is gone. The socket handlers hold it weakly.
    struct Shared {
        std::unique_ptr<QTcpServer> server;
        std::optional<QString> expected;
        std::shared_ptr<Completion> pending;
        bool disposed = false;
    };

    static void respond(std::shared_ptr<Shared> s, QTcpSocket *socket, const QByteArray &head) {
        const std::optional<oauth_redirect::RequestLine> line = oauth_redirect::parseRequestHead(head);
        if (!line || line->method != "GET" || line->path != "/callback") {
            answer(socket, 404);
            return;
        }
        const OAuthCallback callback = oauth_redirect::callbackFromQuery(line->query);
        const std::shared_ptr<Completion> pending = s->pending;
        // s->expected is tested first because two empty optionals compare equal, and a request
        // without a state must not match. A wrong state gets 400 and leaves the wait open; a
        // matching one completes it even with an error in place of a code.
        if (pending && !pending->completed() && s->expected && callback.state == s->expected) {
            // Answered before completing: the woken flow may retire the server, and by then this
            // socket no longer belongs to it.
            answerSuccess(socket);
            pending->complete(callback);
            return;
        }
        answer(socket, 400);
    }

    static QCoro::Task<QUrl> bind(std::shared_ptr<Shared> s) {
        if (s->disposed) throw OAuthRedirectCancelled();
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
            throw std::runtime_error("The loopback redirect server could not listen: " + server->errorString().toStdString());
        if (s->disposed) {
            server->close();
            throw OAuthRedirectCancelled();
        }
        QTcpServer *raw = server.get();
        // Shared owns the server and the server's connections own these handlers, so a strong
        // pointer would form a cycle and keep both alive.
        std::weak_ptr<Shared> weak = s;
        QObject::connect(raw, &QTcpServer::newConnection, raw, [raw, weak] {
            while (QTcpSocket *socket = raw->nextPendingConnection()) {
                auto head = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head, weak] {
                    // A head may arrive in several pieces. Reading stops one byte past the limit,
                    // enough to tell an oversized head from one that just fits: with 100 bytes
                    // held, at most the limit minus 99 are read.
                    head->append(socket->read(oauth_redirect::kMaxRequestHead + 1 - head->size()));
                    const bool complete = head->contains("\r\n\r\n");
                    if (!complete && head->size() <= oauth_redirect::kMaxRequestHead) return;
                    // One answer per connection: data arriving later no longer triggers the
                    // handler.
                    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                    const std::shared_ptr<Shared> shared = weak.lock();
                    if (!shared) {
                        socket->abort();
                        return;
                    }
                    respond(shared, socket, *head);
                });
            }
        });
        const quint16 port = raw->serverPort();
        s->server = std::move(server);
        QUrl uri;
        uri.setScheme(QStringLiteral("http"));
        uri.setHost(QStringLiteral("127.0.0.1"));
        uri.setPort(port);
        uri.setPath(QStringLiteral("/callback"));
        co_return uri;
    }

    std::shared_ptr<Shared> state_ = std::make_shared<Shared>();
    std::optional<SharedTask<QUrl>> bound_;
};

}  // namespace

std::unique_ptr<OAuthRedirectChannel> createLoopbackRedirectChannel() { return std::make_unique<LoopbackRedirectChannel>(); }

struct OAuthRedirectRegistry::Pending {
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
};

OAuthRedirectRegistry &OAuthRedirectRegistry::instance() {
    static OAuthRedirectRegistry registry;
    return registry;
}

QCoro::Task<OAuthCallback> OAuthRedirectRegistry::expect(QString state) {
    if (pending_.count(state)) throw OAuthRedirectCancelled();
    auto entry = std::make_shared<Pending>();
    pending_[state] = entry;
    OAuthRedirectRegistry *self = this;  // the one registry lives as long as the App
    const auto settle = qScopeGuard([self, state, entry] {
        const auto it = self->pending_.find(state);
        // Compared by identity, since deliver() or cancel() may have removed this entry and a new
        // wait may have taken the same state.
        if (it != self->pending_.end() && it->second == entry) self->pending_.erase(it);
        entry->completion->cancel();  // a wait that ran out ends its completion too
    });
    QCoro::Task<OAuthCallback> waiting =
        withTimeout(awaitCompletion(entry->completion), std::chrono::duration_cast<Clock::Duration>(OAuthRedirectChannel::kWaitLimit));
    co_return co_await std::move(waiting);
}

bool OAuthRedirectRegistry::deliver(const QUrl &uri) {
    // Fully encoded, so that callbackFromQuery() does the only decoding and an encoded & inside a
    // value does not split it.
    const OAuthCallback callback = oauth_redirect::callbackFromQuery(uri.query(QUrl::FullyEncoded).toUtf8());
    if (!callback.state || callback.state->isEmpty()) return false;
    const auto it = pending_.find(*callback.state);
    if (it == pending_.end()) return false;
    const std::shared_ptr<Pending> entry = it->second;
    // Removed before completing, so a repeated link finds no entry and returns false.
    pending_.erase(it);
    entry->completion->complete(callback);
    return true;
}

bool oauth_redirect::deliverDeepLink(const QUrl &uri) { return OAuthRedirectRegistry::instance().deliver(uri); }

void OAuthRedirectRegistry::cancel(const QString &state) {
    const auto it = pending_.find(state);
    if (it == pending_.end()) return;
    const std::shared_ptr<Pending> entry = it->second;
    pending_.erase(it);
    entry->completion->cancel();
}

QCoro::Task<QUrl> DeepLinkRedirectChannel::prepare() {
    if (disposed_) throw OAuthRedirectCancelled();
    co_return redirectUri_;
}

// The limit passed in is ignored; expect() applies kWaitLimit. state_ stays set after the wait, so
// a second one throws.
QCoro::Task<OAuthCallback> DeepLinkRedirectChannel::waitForCallback(QString state, std::chrono::milliseconds) {
    if (disposed_ || state_) throw OAuthRedirectCancelled();
    state_ = state;
    QCoro::Task<OAuthCallback> waiting = OAuthRedirectRegistry::instance().expect(state);
    co_return co_await std::move(waiting);
}

QCoro::Task<void> DeepLinkRedirectChannel::dispose() {
    disposed_ = true;
    // Cleared first, so a second dispose() has nothing to cancel; cancelling a state already
    // delivered does nothing.
    const std::optional<QString> state = std::exchange(state_, std::nullopt);
    if (state) OAuthRedirectRegistry::instance().cancel(*state);
    co_return;
}

QCoro::Task<QUrl> ConsentRedirect::prepare() {
    if (!isActive()) throw OAuthRedirectCancelled();
    QCoro::Task<QUrl> preparing = channel_->prepare();
    co_return co_await std::move(preparing);
}

// Passes kWaitLimit on in place of the caller's limit.
QCoro::Task<OAuthCallback> ConsentRedirect::waitForCallback(QString state, std::chrono::milliseconds) {
    if (!isActive()) throw OAuthRedirectCancelled();
    launchable_ = state;  // before the first wait, so the browser may open at once
    QCoro::Task<OAuthCallback> waiting = channel_->waitForCallback(state, kWaitLimit);
    co_return co_await std::move(waiting);
}

QCoro::Task<void> ConsentRedirect::dispose() {
    if (disposed_) co_return;
    // Set before the wait, so a second call during it returns at once instead of disposing the
    // channel again.
    disposed_ = true;
    QCoro::Task<void> disposing = channel_->dispose();
    co_await std::move(disposing);
}
