/*
 * Keeps one meeting source's OAuth credential for the signed-in user: connects, refreshes, revokes
 * and reads it, and opens MCP clients that draw tokens from it. The public methods forward to
 * coroutines that share one State, so work under way outlives the connection object. Connecting
 * and disconnecting start a new operation, which makes earlier ones stale; reads, refreshes and
 * the email update run under the operation current when they began. Stale work ends as "cancelled"
 * at its next check, and a change of the sign-out generation makes the whole State stale. Tokens
 * flow from the store through validToken, which refreshes them when needed and lets concurrent
 * callers share one refresh.
 */
#include "features/import/meeting_import_connection.h"

#include "features/import/vendor_oauth_exception.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"

namespace {

using Op = std::shared_ptr<const int>;

// Tokens a refresh obtained but has not yet stored. They are reused only for the same operation
// and while the credential still holds `old`, so they can't overwrite a different connection.
struct Pending {
    VendorTokens fresh;
    VendorTokens old;
    Op op;
};

// A refresh that callers can join. `op` stops a caller of a newer operation from joining it, and
// `id` tells two refreshes apart when the slot is cleared.
struct InFlight {
    SharedTask<QString> task;
    Op op;
    qint64 id = 0;
};

// Expiry times are left out: identity rests on the client and the two tokens.
bool sameTokens(const VendorTokens &a, const VendorTokens &b) {
    return a.clientId == b.clientId && a.accessToken == b.accessToken && a.refreshToken == b.refreshToken;
}

[[noreturn]] void cancelled() { throw VendorOAuthException(QStringLiteral("cancelled")); }

// Expiry is inclusive: a refresh token that expires at 12:00 is already dead at 12:00. An expired
// access token alone needs no reconnect while a refresh token exists, since validToken can renew
// it.
bool needsReconnect(const MeetingImportCredential &c) {
    const QDateTime now = Clock::instance().now();
    if (c.reconnectNeeded) return true;
    if (c.tokens.refreshExpiresAt && !(*c.tokens.refreshExpiresAt > now)) return true;
    return !c.tokens.refreshToken && !(c.tokens.expiresAt > now);
}

}  // namespace

struct MeetingImportConnection::State {
    Options options;
    bool sharedNetwork = false;  // given one, which may go before this
    qint64 generation = 0;
    Op current = std::make_shared<const int>(0);
    Op disconnecting;
    std::optional<InFlight> refreshing;
    std::optional<Pending> pending;
    qint64 nextRefresh = 0;

    // Operations compare by pointer, not by the int they hold, which is 0 in each. A held Op keeps
    // its address from being reused, so a stale one can't match a newer one.
    bool isCurrent(const Op &op) const { return op && op == current && generation == MeetingImportCredentialStore::signOutGeneration(); }
    void checkCurrent(const Op &op) const {
        if (!isCurrent(op)) cancelled();
    }
    Op startOperation() {
        // Comparing `current` with itself leaves only the generation to fail, so nothing new
        // starts after a sign-out.
        checkCurrent(current);
        // Unstored tokens belong to the operation being replaced.
        pending.reset();
        current = std::make_shared<const int>(0);
        return current;
    }
};

namespace {

using State = MeetingImportConnection::State;
using Credential = std::optional<MeetingImportCredential>;

// Checks on both sides of the read, because another operation or a sign-out can come in while it
// is suspended. The shared_ptr is taken by value so that State lives until the coroutine ends.
QCoro::Task<Credential> readFor(std::shared_ptr<State> s, Op op) {
    s->checkCurrent(op);
    QCoro::Task<Credential> reading = s->options.store->read(s->options.config.source, s->options.uid);
    Credential c = co_await std::move(reading);
    s->checkCurrent(op);
    co_return c;
}

QCoro::Task<Credential> updateFor(std::shared_ptr<State> s, Op op, MeetingImportCredentialStore::Mutation mutation) {
    std::weak_ptr<State> weak = s;
    // Holds State weakly, so a copy of this check doesn't prolong its life; once State is gone the
    // answer is false.
    auto isCurrent = [weak, op] {
        const std::shared_ptr<State> alive = weak.lock();
        return alive && alive->isCurrent(op);
    };
    QCoro::Task<Credential> updating = s->options.store->updateForConnection(s->options.config.source, isCurrent, s->options.uid, std::move(mutation));
    co_return co_await std::move(updating);
}

// The stored credential must still hold `tokens`.
void checkTokens(const Credential &stored, const VendorTokens &tokens) {
    if (!stored || !sameTokens(stored->tokens, tokens)) cancelled();
}

QCoro::Task<QString> refreshFor(std::shared_ptr<State> s, MeetingImportCredential credential, Op op) {
    const VendorTokens old = credential.tokens;
    std::optional<VendorTokens> fresh;
    if (s->pending && s->pending->op == op && sameTokens(s->pending->old, old)) {
        // Obtained but not stored: the tool may already have rotated the refresh token.
        fresh = s->pending->fresh;
    } else {
        // C++ does not allow co_await inside a catch block, so the refusal is noted here and
        // recorded after it. Other failures pass through and leave the credential unmarked.
        bool refused = false;
        try {
            QCoro::Task<VendorTokens> refreshing = s->options.oauth->refresh(old);
            fresh = co_await std::move(refreshing);
        } catch (const VendorOAuthException &e) {
            if (e.kind != QLatin1String("invalid_grant")) throw;
            refused = true;
        }
        if (refused) {
            // The token check comes first so that a refusal of old tokens can't mark a credential
            // that has since been replaced.
            QCoro::Task<Credential> marking = updateFor(s, op, [old](const Credential &stored) -> Credential {
                checkTokens(stored, old);
                return stored->updated(stored->accountEmail, std::nullopt, true);
            });
            co_await std::move(marking);
            throw VendorOAuthException(QStringLiteral("invalid_grant"));
        }
    }
    s->checkCurrent(op);
    // Set before the store is touched: if storing throws, the next validToken call under this
    // operation finds these tokens and retries the write without asking the tool again.
    s->pending = Pending{*fresh, old, op};
    // A separate copy, since a new operation can clear `pending` during the wait below.
    const VendorTokens stored = *fresh;
    QCoro::Task<Credential> storing = updateFor(s, op, [old, stored](const Credential &current) -> Credential {
        checkTokens(current, old);
        return current->updated(current->accountEmail, stored);
    });
    co_await std::move(storing);
    if (s->pending && s->pending->op == op) s->pending.reset();
    co_return stored.accessToken;
}

// Returns the stored access token if it is still good, otherwise the result of a joined or new
// refresh. A missing credential fails with the same "invalid_grant" as one that needs
// reconnecting.
QCoro::Task<QString> validToken(std::shared_ptr<State> s, Op op, std::optional<QString> rejectedToken) {
    if (op == s->disconnecting) cancelled();
    QCoro::Task<Credential> reading = readFor(s, op);
    const Credential credential = co_await std::move(reading);
    if (!credential || needsReconnect(*credential)) throw VendorOAuthException(QStringLiteral("invalid_grant"));
    if (s->refreshing && s->refreshing->op == op) {
        const SharedTask<QString> shared = s->refreshing->task;
        QCoro::Task<QString> joining = shared.get();
        co_return co_await std::move(joining);
    }
    // A rejected token forces a refresh only if it is still the stored one. If the caller was
    // refused with A and the store now holds B, B is returned without another refresh.
    const bool rejected = rejectedToken && *rejectedToken == credential->tokens.accessToken;
    // A token counts as due once its remaining life is no longer than the margin, so one expiring
    // exactly at now plus the margin is refreshed.
    const bool due = !(credential->tokens.expiresAt > Clock::instance().now().addSecs(MeetingImportConnection::kRefreshMargin.count()));
    // Pending tokens send even an undue token down the refresh path, so that they get stored.
    if (!s->pending && !rejected && (!due || !credential->tokens.refreshToken)) co_return credential->tokens.accessToken;
    const SharedTask<QString> shared(refreshFor(s, *credential, op));
    const qint64 id = ++s->nextRefresh;
    s->refreshing = InFlight{shared, op, id};
    // The failure is held back so that the slot is cleared before it reaches the caller; otherwise
    // later callers would join a refresh that has already failed.
    std::exception_ptr failure;
    QString token;
    try {
        QCoro::Task<QString> waiting = shared.get();
        token = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // If a new operation put refresh 2 in the slot while refresh 1 was waiting, the ids differ and
    // refresh 2 stays joinable.
    if (s->refreshing && s->refreshing->id == id) s->refreshing.reset();
    if (failure) std::rethrow_exception(failure);
    co_return token;
}

// `last` is the token most recently handed to this client, so on a forced refresh it is the one
// taken as rejected.
QCoro::Task<QString> provideToken(std::shared_ptr<State> s, Op op, std::shared_ptr<QString> last, bool forceRefresh) {
    std::optional<QString> rejected;
    if (forceRefresh) rejected = *last;
    QCoro::Task<QString> getting = validToken(s, op, rejected);
    QString token = co_await std::move(getting);
    *last = token;
    co_return token;
}

QCoro::Task<void> connectFor(std::shared_ptr<State> s) {
    const Op op = s->startOperation();
    std::shared_ptr<OAuthRedirectChannel> redirect;
    try {
        redirect = s->options.makeRedirect ? s->options.makeRedirect() : nullptr;
    } catch (...) {
    }
    // No factory, a null channel and a throwing factory all end here as "cancelled".
    if (!redirect) cancelled();
    QCoro::Task<VendorTokens> connecting = s->options.oauth->connect(s->options.config, redirect);
    const VendorTokens tokens = co_await std::move(connecting);
    const QString uid = s->options.uid;
    // Ignores what was stored, so a reconnect replaces the credential whole, and the account email
    // is empty until setEmailFor fills it.
    QCoro::Task<Credential> storing = updateFor(s, op, [uid, tokens](const Credential &) -> Credential {
        return MeetingImportCredential{uid, tokens, std::nullopt, false};
    });
    co_await std::move(storing);
}

// Revokes first and deletes second, because revoking needs the stored tokens; if it throws, the
// credential stays stored.
QCoro::Task<void> disconnectFor(std::shared_ptr<State> s) {
    const Op op = s->startOperation();
    // While this mark stands, validToken refuses tokens and the state and email reads report no
    // connection, although the credential is still stored.
    s->disconnecting = op;
    // Clears only its own mark, as a later disconnect may have set another by then.
    const auto unmark = [s, op] {
        if (s->disconnecting == op) s->disconnecting.reset();
    };
    try {
        QCoro::Task<Credential> reading = readFor(s, op);
        const Credential credential = co_await std::move(reading);
        if (credential) {
            QCoro::Task<void> revoking = s->options.oauth->revoke(credential->tokens);
            co_await std::move(revoking);
            const VendorTokens read = credential->tokens;
            // Deletes only the credential whose tokens were just revoked.
            QCoro::Task<Credential> deleting = updateFor(s, op, [read](const Credential &stored) -> Credential {
                checkTokens(stored, read);
                return std::nullopt;
            });
            co_await std::move(deleting);
        }
    } catch (...) {
        unmark();
        throw;
    }
    unmark();
}

// Reads for display: a sign-out, a running disconnect or an operation that replaced this one
// midway gives an empty result instead of an error. Other failures still reach the caller.
QCoro::Task<Credential> readUnlessDisconnecting(std::shared_ptr<State> s) {
    const Op op = s->current;
    if (!s->isCurrent(op) || op == s->disconnecting) co_return std::nullopt;
    try {
        QCoro::Task<Credential> reading = readFor(s, op);
        Credential c = co_await std::move(reading);
        if (s->disconnecting == op) co_return std::nullopt;
        co_return c;
    } catch (const VendorOAuthException &e) {
        if (e.kind == QLatin1String("cancelled")) co_return std::nullopt;
        throw;
    }
}

QCoro::Task<MeetingImportConnectionState> stateFor(std::shared_ptr<State> s) {
    QCoro::Task<Credential> reading = readUnlessDisconnecting(s);
    const Credential c = co_await std::move(reading);
    if (!c) co_return MeetingImportConnectionState::NotConnected;
    co_return needsReconnect(*c) ? MeetingImportConnectionState::ReconnectNeeded : MeetingImportConnectionState::Connected;
}

QCoro::Task<std::optional<QString>> emailFor(std::shared_ptr<State> s) {
    QCoro::Task<Credential> reading = readUnlessDisconnecting(s);
    const Credential c = co_await std::move(reading);
    if (!c) co_return std::nullopt;
    co_return c->accountEmail;
}

// Runs under the current operation without starting one, so refreshes and open clients stay valid.
// With nothing stored it returns nothing, so an email alone never creates a credential.
QCoro::Task<void> setEmailFor(std::shared_ptr<State> s, QString email) {
    const Op op = s->current;
    if (op == s->disconnecting) co_return;
    QCoro::Task<Credential> updating = updateFor(s, op, [email](const Credential &stored) -> Credential {
        if (!stored) return std::nullopt;
        return stored->updated(email);
    });
    co_await std::move(updating);
}

// Takes a token before building the client, so a missing or unusable credential fails here and not
// at the first request.
QCoro::Task<std::shared_ptr<McpHttpClient>> openFor(std::shared_ptr<State> s) {
    const Op op = s->current;
    QCoro::Task<QString> getting = validToken(s, op, std::nullopt);
    const QString first = co_await std::move(getting);
    s->checkCurrent(op);
    const QUrl endpoint = s->options.config.mcpEndpoint;
    // The access token is meant for this endpoint, so a URL without https or a host is refused.
    if (!endpoint.isValid() || endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty())
        throw VendorOAuthException(QStringLiteral("connection_failed"));
    // The network it was given is gone (the import entry went meanwhile): no client of its own.
    if (s->sharedNetwork && !s->options.network) throw VendorOAuthException(QStringLiteral("connection_failed"));
    auto last = std::make_shared<QString>(first);
    McpHttpClient::Options o;
    o.endpoint = endpoint;
    o.network = s->options.network;
    o.tls = s->options.tls;
    // Bound to the operation it was opened under: after a reconnect or disconnect, this client's
    // token requests fail as "cancelled" and a new client is needed. The captured State keeps it
    // working once the connection object is gone.
    o.token = [s, op, last](bool forceRefresh) { return provideToken(s, op, last, forceRefresh); };
    try {
        co_return std::make_shared<McpHttpClient>(std::move(o));
    } catch (...) {
        throw VendorOAuthException(QStringLiteral("connection_failed"));
    }
}

QCoro::Task<void> disconnectIf(std::shared_ptr<State> s, Op captured) {
    if (!s->isCurrent(captured)) co_return;
    QCoro::Task<void> disconnecting = disconnectFor(s);
    co_await std::move(disconnecting);
}

}  // namespace

MeetingImportConnection::MeetingImportConnection(Options options) : state_(std::make_shared<State>()) {
    // Must be read before `options` is moved from on the next line.
    state_->sharedNetwork = !options.network.isNull();
    state_->options = std::move(options);
    // Fixed for the object's life, so after a sign-out this connection stays stale and a new one
    // has to be made.
    state_->generation = MeetingImportCredentialStore::signOutGeneration();
}

MeetingImportConnection::~MeetingImportConnection() = default;

MeetingSource MeetingImportConnection::source() const { return state_->options.config.source; }

bool MeetingImportConnection::isCurrentSignIn() const { return state_->generation == MeetingImportCredentialStore::signOutGeneration(); }

QCoro::Task<void> MeetingImportConnection::connect() { return connectFor(state_); }

QCoro::Task<void> MeetingImportConnection::disconnect() { return disconnectFor(state_); }

// Captures the operation now and compares it when the returned function runs. If the user has
// reconnected in between, the call does nothing, so the newer connection is kept.
std::function<QCoro::Task<void>()> MeetingImportConnection::disconnectForCurrentSignIn() {
    std::shared_ptr<State> s = state_;
    Op captured = s->current;
    return [s, captured] { return disconnectIf(s, captured); };
}

QCoro::Task<MeetingImportConnectionState> MeetingImportConnection::state() { return stateFor(state_); }

QCoro::Task<std::optional<QString>> MeetingImportConnection::accountEmail() { return emailFor(state_); }

QCoro::Task<void> MeetingImportConnection::setAccountEmail(QString email) { return setEmailFor(state_, std::move(email)); }

QCoro::Task<std::shared_ptr<McpHttpClient>> MeetingImportConnection::openClient() { return openFor(state_); }
