/*
 * Connects the App to a meeting tool and runs imports from it as jobs of the ImportRunCoordinator.
 * Connections are cached for one sign-in, a pair of sign-out generation and user id, and a running
 * import compares its pair with the current one to notice a sign-out. start() builds an adapter
 * over a cached connection and hands the coordinator the job, its cancel and its clean-up; the job
 * runs a MeetingImportRun and turns its summary into the closing notice. Failures are narrowed to
 * one MeetingImportFailureKind, from which the message for the tool is chosen.
 */
#include "features/import/meeting_import_entry.h"

#include "features/import/granola_markup_parser.h"
#include "features/import/granola_mcp_adapter.h"
#include "features/import/krisp_mcp_adapter.h"
#include "features/import/krisp_parser.h"
#include "features/import/meeting_import_run.h"
#include "features/import/vendor_oauth_exception.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

MeetingImportFailure::MeetingImportFailure(MeetingImportFailureKind kind)
    : std::runtime_error("MeetingImportFailure(" + meeting_import_entry::kindName(kind).toStdString() + ")"), kind(kind) {}

namespace meeting_import_entry {

QString kindName(MeetingImportFailureKind kind) {
    switch (kind) {
    case MeetingImportFailureKind::Region: return QStringLiteral("region");
    case MeetingImportFailureKind::Network: return QStringLiteral("network");
    case MeetingImportFailureKind::Cancelled: return QStringLiteral("cancelled");
    case MeetingImportFailureKind::Denied: return QStringLiteral("denied");
    case MeetingImportFailureKind::PlanRequired: return QStringLiteral("planRequired");
    case MeetingImportFailureKind::Timeout: return QStringLiteral("timeout");
    case MeetingImportFailureKind::SignInTimeout: return QStringLiteral("signInTimeout");
    case MeetingImportFailureKind::Reconnect: return QStringLiteral("reconnect");
    case MeetingImportFailureKind::GranolaNoAccount: return QStringLiteral("granolaNoAccount");
    case MeetingImportFailureKind::Vendor: return QStringLiteral("vendor");
    }
    return QStringLiteral("vendor");
}

// Rethrows the error to sort it by type. A code or kind without a case of its own leaves its
// handler and falls to Vendor at the end, as does a null error: a VendorOAuthException
// "storage_failed" becomes Vendor, "invalid_grant" becomes Reconnect.
MeetingImportFailureKind failureOf(const std::exception_ptr &error) {
    using K = MeetingImportFailureKind;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const MeetingImportFailure &e) {
        // importJob() and connectThrough() can throw failures that are already narrowed; their
        // kind is kept, so passing an error through here twice changes nothing.
        return e.kind;
    } catch (const MeetingImportNotReady &) {
        return K::Region;
    } catch (const MeetingSourceTransientFailure &e) {
        if (e.code == QLatin1String("network")) return K::Network;
        if (e.code == QLatin1String("timeout")) return K::Timeout;
    } catch (const GranolaNoAccount &) {
        return K::GranolaNoAccount;
    } catch (const KrispPaidPlanRequired &) {
        return K::PlanRequired;
    } catch (const VendorOAuthException &e) {
        if (e.kind == QLatin1String("cancelled")) return K::Cancelled;
        if (e.kind == QLatin1String("access_denied")) return K::Denied;
        if (e.kind == QLatin1String("timeout")) return K::Timeout;
        if (e.kind == QLatin1String("sign_in_timeout")) return K::SignInTimeout;
        if (e.kind == QLatin1String("invalid_grant")) return K::Reconnect;
    } catch (...) {
    }
    return K::Vendor;
}

// Picks the text by tool and kind. Some kinds have no text of their own for a tool: Krisp shows
// Denied and PlanRequired alike, and Granola shows PlanRequired as a general tool error.
QString errorCopy(const AppLocalizations &t, MeetingSource source, MeetingImportFailureKind kind) {
    using K = MeetingImportFailureKind;
    const bool krisp = source == MeetingSource::Krisp;
    switch (kind) {
    case K::Region: return t.meetingHistoryImportRegionNotReady();
    case K::Network: return krisp ? t.meetingHistoryImportKrispOffline() : t.meetingHistoryImportOffline();
    case K::Cancelled: return krisp ? t.meetingHistoryImportKrispCancelled() : t.meetingHistoryImportCancelled();
    case K::Denied: return krisp ? t.meetingHistoryImportKrispDidNotConnect() : t.meetingHistoryImportDenied();
    case K::PlanRequired: return krisp ? t.meetingHistoryImportKrispDidNotConnect() : t.meetingHistoryImportVendorError();
    case K::Timeout: return krisp ? t.meetingHistoryImportKrispTimeout() : t.meetingHistoryImportTimeout();
    case K::SignInTimeout: return krisp ? t.meetingHistoryImportKrispSignInTimeout() : t.meetingHistoryImportSignInTimeout();
    case K::Reconnect: return krisp ? t.meetingHistoryImportKrispReconnectHint() : t.meetingHistoryImportReconnectHint();
    case K::GranolaNoAccount: return krisp ? t.meetingHistoryImportKrispVendorError() : t.meetingHistoryImportGranolaNoAccount();
    case K::Vendor: break;
    }
    return krisp ? t.meetingHistoryImportKrispVendorError() : t.meetingHistoryImportVendorError();
}

ImportRunOutcome endNotice(const AppLocalizations &t, MeetingSource source, const MeetingImportSummary &s) {
    const bool krisp = source == MeetingSource::Krisp;
    // The title counts both groups, and the device-only part is named again in the description:
    // with 3 imported, 2 on this device only and 1 failed, the title says 5, the description
    // speaks of the 2 and the 1, and the notice is a warning.
    const int n = s.imported() + s.importedThisDeviceOnly();
    ImportRunOutcome out;
    if (n > 0) out.title = krisp ? t.meetingHistoryImportKrispResultImported(n) : t.meetingHistoryImportResultImported(n);
    else out.title = krisp ? t.meetingHistoryImportKrispResultEmpty() : t.meetingHistoryImportResultEmpty();
    QStringList sentences;
    if (s.importedThisDeviceOnly() > 0) sentences << t.meetingHistoryImportResultDeviceOnly(s.importedThisDeviceOnly());
    if (s.alreadyInRozi() > 0) sentences << t.meetingHistoryImportResultAlready(s.alreadyInRozi());
    if (s.notReadyYet() > 0) sentences << t.meetingHistoryImportResultPendingWithRetry(s.notReadyYet());
    if (s.couldNotCheck() > 0) sentences << t.meetingHistoryImportResultUnchecked(s.couldNotCheck()) << t.meetingHistoryImportNeedsConnection();
    if (s.failed() > 0) sentences << t.meetingHistoryImportResultFailed(s.failed());
    if (!sentences.isEmpty()) {
        out.description = sentences.join(QLatin1Char(' '));
        out.duration = kDescribedNoticeDuration;
    }
    // Meetings that were already present do not make the result a warning, and neither does an
    // import that found nothing.
    out.kind = s.couldNotCheck() > 0 || s.failed() > 0 || s.notReadyYet() > 0 ? ImportRunOutcome::Kind::Warning : ImportRunOutcome::Kind::Success;
    return out;
}

}  // namespace meeting_import_entry

// Held by shared_ptr so that a running connect can finish after the entry is destroyed. Callbacks
// stored inside it, directly or through the connections, hold it weakly, or it would keep itself
// alive.
struct MeetingHistoryImportEntry::State {
    Environment env;
    QPointer<QNetworkAccessManager> network;  // the entry's child: gone with the entry, while this may stay
    std::shared_ptr<MeetingImportCredentialStore> store;
    std::shared_ptr<VendorOAuth> oauth;
    std::map<MeetingSource, std::shared_ptr<MeetingImportConnection>> connections;
    std::optional<SignInKey> connectionsKey;
    // The redirect of the newest connect attempt, set by makeRedirect and read by launchConsent();
    // an attempt clears it only while it is still its own.
    std::shared_ptr<ConsentRedirect> currentRedirect;
    struct Active {
        MeetingSource source;
        // Compared by address, not by its number: it tells this import from a later one in the
        // same slot.
        std::shared_ptr<int> token;
        std::function<void()> detach;
    };
    std::optional<Active> active;
    QPointer<MeetingHistoryImportEntry> owner;

    // Read afresh at each call. The generation is needed beside the uid: if the same user signs
    // out and in again, the uid is equal but the generation has risen by one, so the keys differ.
    SignInKey key() const { return {MeetingImportCredentialStore::signOutGeneration(), env.sources->currentUserId()}; }
};

namespace {

using State = MeetingHistoryImportEntry::State;

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

QCoro::Task<bool> launchConsent(std::weak_ptr<State> weak, QUrl uri) {
    const std::shared_ptr<State> s = weak.lock();
    if (!s || !s->currentRedirect) co_return false;
    const QString state = QUrlQuery(uri).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!s->currentRedirect->canLaunch(state.isEmpty() ? std::nullopt : std::optional<QString>(state))) co_return false;
    co_return s->env.sources->openBrowser(uri);
}

}  // namespace

MeetingHistoryImportEntry::MeetingHistoryImportEntry(Environment environment, QNetworkAccessManager &network, SecureStorage &storage,
                                                     QObject *parent)
    : QObject(parent), state_(std::make_shared<State>()) {
    if (!environment.sources) throw std::invalid_argument("MeetingHistoryImportEntry needs its sources");
    state_->env = std::move(environment);
    state_->network = &network;
    state_->owner = this;
    state_->store = std::make_shared<MeetingImportCredentialStore>(&storage);
    VendorOAuth::Options o;
    o.network = state_->network;
    o.tls = state_->env.tls;
    // oauth lives in the State, so a strong pointer in its callback would close a cycle and
    // neither would be freed.
    std::weak_ptr<State> weak = state_;
    o.launchConsent = [weak](QUrl uri) { return launchConsent(weak, std::move(uri)); };
    state_->oauth = std::make_shared<VendorOAuth>(std::move(o));
}

MeetingHistoryImportEntry::~MeetingHistoryImportEntry() = default;

MeetingHistoryImportEntry::SignInKey MeetingHistoryImportEntry::currentKey() const { return state_->key(); }

QString MeetingHistoryImportEntry::currentUserId() const { return state_->key().uid; }

ImportRunCoordinator *MeetingHistoryImportEntry::coordinator() const { return state_->env.sources->coordinator(); }

// Returns the cached connection for this user and tool, or makes it. Asking under another uid or
// after a sign-out drops the cached ones for both tools; a job that still holds an old connection
// keeps it alive through its own pointer.
std::shared_ptr<MeetingImportConnection> MeetingHistoryImportEntry::connectionFor(const QString &uid, MeetingSource source) {
    std::shared_ptr<State> s = state_;
    const SignInKey key{MeetingImportCredentialStore::signOutGeneration(), uid};
    if (s->connectionsKey != key) {
        s->connections.clear();
        s->connectionsKey = key;
    }
    auto &slot = s->connections[source];
    if (slot) return slot;
    MeetingImportConnection::Options o;
    o.uid = uid;
    o.config = source == MeetingSource::Granola ? VendorOAuthConfig::granola(s->env.granolaMcpHost) : VendorOAuthConfig::krisp(s->env.krispMcpHost);
    o.oauth = s->oauth;
    o.store = s->store;
    o.network = s->network;
    o.tls = s->env.tls;
    std::weak_ptr<State> weak = s;
    o.makeRedirect = [weak, key]() -> std::shared_ptr<OAuthRedirectChannel> {
        const std::shared_ptr<State> alive = weak.lock();
        if (!alive) return nullptr;
        std::unique_ptr<OAuthRedirectChannel> channel = createLoopbackRedirectChannel();
        // The redirect can ask later whether the sign-in it was made for still holds; once the
        // State is gone the answer is no.
        auto redirect = std::make_shared<ConsentRedirect>(std::move(channel), [weak, key] {
            const std::shared_ptr<State> now = weak.lock();
            return now && now->key() == key;
        });
        alive->currentRedirect = redirect;
        return redirect;
    };
    slot = std::make_shared<MeetingImportConnection>(std::move(o));
    return slot;
}

namespace {

// Runs one connect and sorts out its failure. The redirect is handed back through a shared box
// because this coroutine may still be running after connect() has returned.
QCoro::Task<void> connectThrough(std::shared_ptr<State> s, std::shared_ptr<MeetingImportConnection> connection,
                                 std::shared_ptr<std::shared_ptr<ConsentRedirect>> own) {
    // Kept to recognise a new redirect: nothing suspends between the start of connect() and the
    // comparison, so a changed pointer belongs to this attempt. If the connect fails before making
    // one, own stays empty.
    const std::shared_ptr<ConsentRedirect> before = s->currentRedirect;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> connecting = connection->connect();
        // The redirect is made synchronously when the connect begins.
        if (s->currentRedirect != before) *own = s->currentRedirect;
        co_await std::move(connecting);
    } catch (...) {
        // Only stored here, since the offline check below has to co_await and a catch block may
        // not.
        failure = std::current_exception();
    }
    // Marks the kinds that a missing network may explain. When the App is offline they are
    // replaced by Network; otherwise the error stays as it is, and failureOf() makes
    // "token_failed", for example, Vendor.
    bool networkKind = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const VendorOAuthException &e) {
            networkKind = e.kind == QLatin1String("discovery_failed") || e.kind == QLatin1String("registration_failed") ||
                          e.kind == QLatin1String("token_failed");
        } catch (...) {
        }
    }
    if (networkKind) {
        bool offline = false;
        try {
            QCoro::Task<bool> checking = s->env.sources->isOffline();
            offline = co_await std::move(checking);
        } catch (...) {
        }
        if (offline) failure = std::make_exception_ptr(MeetingImportFailure(MeetingImportFailureKind::Network));
    }
    // Runs after success and failure alike. A newer attempt may have put its own redirect here,
    // and that one must stay.
    if (*own && s->currentRedirect == *own) s->currentRedirect.reset();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Not a coroutine itself: connectThrough() runs up to its first suspension during the call, so
// ownRedirect is written before the return and the pointer need not live longer.
QCoro::Task<void> MeetingHistoryImportEntry::connect(std::shared_ptr<MeetingImportConnection> connection, std::shared_ptr<ConsentRedirect> *ownRedirect) {
    auto own = std::make_shared<std::shared_ptr<ConsentRedirect>>();
    QCoro::Task<void> connecting = connectThrough(state_, std::move(connection), own);
    // The attempt's own redirect is known once the connect has begun.
    if (ownRedirect) *ownRedirect = *own;
    return connecting;
}

// Works on the redirect of one attempt, so a cancel that comes late does not touch a newer
// connect. No redirect means nothing to do.
QCoro::Task<void> MeetingHistoryImportEntry::cancelConnect(std::shared_ptr<ConsentRedirect> redirect) {
    if (!redirect) co_return;
    try {
        QCoro::Task<void> disposing = redirect->dispose();
        co_await std::move(disposing);
    } catch (...) {
        logger().w(QStringLiteral("[MeetingImport] redirect_close_failed"));
    }
}

namespace {

// `disconnect` is the connection's disconnectForCurrentSignIn(), taken before the call that found
// no account: a connect or disconnect made meanwhile keeps the sign-in it made.
QCoro::Task<void> clearSignInOnNoAccount(std::weak_ptr<State> weak, std::function<QCoro::Task<void>()> disconnect,
                                         MeetingHistoryImportEntry::SignInKey key) {
    const std::shared_ptr<State> s = weak.lock();
    // After a sign-out or a change of user, the sign-in is no longer this caller's to clear.
    if (!s || s->key() != key) co_return;
    try {
        QCoro::Task<void> disconnecting = disconnect();
        co_await std::move(disconnecting);
    } catch (...) {
        logger().w(QStringLiteral("[MeetingImport] granola_disconnect_failed"));
    }
}

QCoro::Task<SourceAccount> describeAccountOf(std::weak_ptr<State> weak, std::shared_ptr<MeetingImportConnection> connection,
                                             MeetingHistoryImportEntry::SignInKey key) {
    const std::function<QCoro::Task<void>()> disconnect = connection->disconnectForCurrentSignIn();
    GranolaMcpAdapter adapter([connection] { return connection->openClient(); });
    // Carries the case out of its handler, because the disconnect has to be awaited and co_await
    // is not allowed in a catch block.
    bool noAccount = false;
    try {
        QCoro::Task<SourceAccount> describing = adapter.describeAccount();
        SourceAccount account = co_await std::move(describing);
        adapter.close();
        co_return account;
    } catch (const GranolaNoAccount &) {
        noAccount = true;
    } catch (...) {
        adapter.close();
        throw;
    }
    adapter.close();
    if (noAccount) {
        QCoro::Task<void> clearing = clearSignInOnNoAccount(weak, disconnect, key);
        co_await std::move(clearing);
    }
    throw GranolaNoAccount();
}

}  // namespace

QCoro::Task<SourceAccount> MeetingHistoryImportEntry::describeGranolaAccount(std::shared_ptr<MeetingImportConnection> connection, SignInKey key) {
    return describeAccountOf(state_, std::move(connection), std::move(key));
}

void MeetingHistoryImportEntry::showFailure(MeetingSource source, const std::exception_ptr &error) {
    const MeetingImportFailureKind kind = meeting_import_entry::failureOf(error);
    const QString text = meeting_import_entry::errorCopy(texts(), source, kind);
    const bool info = kind == MeetingImportFailureKind::Cancelled || (kind == MeetingImportFailureKind::Denied && source == MeetingSource::Krisp);
    if (info) ToastService::showInfo(text);
    else ToastService::showError(text);
}

QCoro::Task<bool> MeetingHistoryImportEntry::cloudAdmission() {
    return state_->env.sources->cloudAdmission();
}

std::optional<MeetingSource> MeetingHistoryImportEntry::activeImport() const {
    if (!state_->active) return std::nullopt;
    return state_->active->source;
}

void MeetingHistoryImportEntry::userChanged() {
    // May be called for a change that keeps the same sign-in: detachIfSignedOut() compares the
    // keys and then does nothing.
    if (state_->active && state_->active->detach) state_->active->detach();
}

namespace {

// One started import: what its cancel, clean-up, job and detach share.
struct Running {
    std::weak_ptr<State> entry;
    MeetingSource source = MeetingSource::Granola;
    MeetingHistoryImportEntry::SignInKey key;
    std::shared_ptr<MeetingImportConnection> connection;
    std::shared_ptr<MeetingSourceAdapter> adapter;
    // Points into adapter, which owns the object; null for Krisp.
    GranolaMcpAdapter *granola = nullptr;
    // Empty until importJob() has its admission and device id, so a cancel may come before it.
    std::shared_ptr<MeetingImportRun> run;
    bool cancelled = false;
    // True from the start of the job to its cancel or clean-up; outside that time userChanged()
    // leaves the import alone.
    bool listening = false;

    bool keyCurrent() const {
        const std::shared_ptr<State> s = entry.lock();
        return s && s->key() == key;
    }
    // Sets the flag first, so currentUserId() already answers empty and detachIfSignedOut() does
    // nothing while the run and the adapter are being stopped.
    void cancel() {
        cancelled = true;
        if (run) run->cancel();
        if (adapter) adapter->close();
        listening = false;
    }
    // Starts the stop but does not wait for it, so the calling job goes on to its next step.
    // Without an entry or a coordinator there is nothing to reset through, and the import cancels
    // itself.
    void detachIfSignedOut() {
        if (cancelled || keyCurrent()) return;
        const std::shared_ptr<State> s = entry.lock();
        ImportRunCoordinator *c = s ? s->env.sources->coordinator() : nullptr;
        if (c) fireAndForget(c->resetUserData(), QStringLiteral("[MeetingImport] reset after sign-out failed"));
        else cancel();
    }
};

// What one started import's run reads and tells: the user while the run is neither cancelled nor
// stale, the admission taken at its start, the entry's region, session type and custom types, and
// the gate's progress line.
class RunSurroundings final : public MeetingImportRun::Surroundings {
public:
    // Running owns the run that is given this object, so the pointer back is weak to avoid a
    // cycle; uid and sources are copied to be at hand without it.
    RunSurroundings(const std::shared_ptr<Running> &running, std::shared_ptr<MeetingHistoryImportEntry::Sources> sources,
                    ImportRunHandle handle, bool admission)
        : running_(running), entry_(running->entry), uid_(running->key.uid), sources_(std::move(sources)), handle_(std::move(handle)),
          admission_(admission) {}

    QString currentUserId() const override {
        const std::shared_ptr<Running> alive = running_.lock();
        return alive && !alive->cancelled && alive->keyCurrent() ? alive->key.uid : QString();
    }
    // The answer taken at the start, so it stays the same for the whole run even if the real
    // admission changes meanwhile.
    QCoro::Task<bool> cloudAdmission() override { co_return admission_; }
    bool regionReady() const override { return !entry_.expired() && sources_->regionReady(uid_); }
    QString defaultSessionType() const override { return sources_->defaultSessionType(); }
    std::optional<CustomSessionType> customTypeLookup(const QString &id) const override { return sources_->customTypeLookup(id); }
    void progress(int done, int total) override { handle_.updateItems(done, total, texts().meetingHistoryImportProgress(done, total)); }

private:
    const std::weak_ptr<Running> running_;
    const std::weak_ptr<State> entry_;
    const QString uid_;
    const std::shared_ptr<MeetingHistoryImportEntry::Sources> sources_;
    const ImportRunHandle handle_;
    const bool admission_;
};

// The body of one import: admission, device id, run, notice. The user may change while it is
// suspended, so detachIfSignedOut() is called again after these waits; errors leave as a
// MeetingImportFailure.
QCoro::Task<std::optional<ImportRunOutcome>> importJob(std::shared_ptr<Running> r, ImportRunHandle handle,
                                                       std::function<QCoro::Task<bool>()> cloudAdmission) {
    const bool krisp = r->source == MeetingSource::Krisp;
    const AppLocalizations t = texts();
    try {
        // Set before the first check: a later change comes in through userChanged(), an earlier
        // one is found by the check itself.
        r->listening = true;
        r->detachIfSignedOut();
        handle.updateItems(0, 0, krisp ? t.meetingHistoryImportKrispChecking() : t.meetingHistoryImportChecking());
        QCoro::Task<bool> admitting = cloudAdmission();
        const bool admission = co_await std::move(admitting);
        r->detachIfSignedOut();
        const std::shared_ptr<State> s = r->entry.lock();
        if (!s) throw MeetingImportFailure(MeetingImportFailureKind::Vendor);
        QString deviceId;
        {
            QCoro::Task<QString> gettingId = s->env.sources->deviceId();
            deviceId = co_await std::move(gettingId);
        }
        r->detachIfSignedOut();

        MeetingImportRun::Members m;
        m.adapter = r->adapter;
        m.writer = s->env.sources->writer();
        if (!m.writer) throw MeetingImportFailure(MeetingImportFailureKind::Vendor);
        m.userId = r->key.uid;
        m.deviceId = deviceId;
        m.fallbackTitle = krisp ? t.meetingHistoryImportKrispFallbackTitle() : t.meetingHistoryImportFallbackTitle();
        m.surroundings = std::make_shared<RunSurroundings>(r, s->env.sources, handle, admission);
        r->run = std::make_shared<MeetingImportRun>(std::move(m));
        // A cancel during the wait for the admission or the device id found no run to stop; it is
        // passed on here.
        if (r->cancelled) r->run->cancel();

        const std::function<QCoro::Task<void>()> disconnect = r->connection->disconnectForCurrentSignIn();
        MeetingImportSummary summary;
        bool noAccount = false;
        try {
            const std::shared_ptr<MeetingImportRun> run = r->run;
            QCoro::Task<MeetingImportSummary> running = run->run();
            summary = co_await std::move(running);
        } catch (const GranolaNoAccount &) {
            // Clearing the sign-in is for Granola alone; for Krisp the error goes on to the outer
            // handler, and errorCopy() gives its general tool error.
            if (krisp) throw;
            noAccount = true;
        }
        if (noAccount) {
            QCoro::Task<void> clearing = clearSignInOnNoAccount(r->entry, disconnect, r->key);
            co_await std::move(clearing);
            throw GranolaNoAccount();
        }
        r->detachIfSignedOut();
        if (r->granola) logger().i(QStringLiteral("[MeetingImport] skipped_not_captured=%1").arg(r->granola->skippedNotCaptured()));
        co_return meeting_import_entry::endNotice(texts(), r->source, summary);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        r->detachIfSignedOut();
        // The coordinator gets the kind alone: KrispPaidPlanRequired leaves as PlanRequired, which
        // the error callback in start() turns into the Krisp text for a failed connection.
        throw MeetingImportFailure(meeting_import_entry::failureOf(error));
    }
}

QCoro::Task<void> cleanupOf(std::shared_ptr<Running> r) {
    // After a cancel the adapter has been closed already, so close() must bear a second call.
    if (r->adapter) r->adapter->close();
    r->listening = false;
    co_return;
}

QCoro::Task<void> cancelOf(std::shared_ptr<Running> r) {
    r->cancel();
    co_return;
}

}  // namespace

ImportRunStartDecision MeetingHistoryImportEntry::start(MeetingSource source, const QString &uid, std::function<QCoro::Task<bool>()> cloudAdmission) {
    std::shared_ptr<State> s = state_;
    const AppLocalizations t = texts();
    const bool krisp = source == MeetingSource::Krisp;
    auto r = std::make_shared<Running>();
    r->entry = s;
    r->source = source;
    // Built from the uid passed in, so if another user is signed in by the time the job starts,
    // its first check finds a key that does not match.
    r->key = {MeetingImportCredentialStore::signOutGeneration(), uid};
    r->connection = connectionFor(uid, source);
    const std::shared_ptr<MeetingImportConnection> connection = r->connection;
    auto open = [connection] { return connection->openClient(); };
    if (krisp) {
        r->adapter = std::make_shared<KrispMcpAdapter>(open);
    } else {
        auto granola = std::make_shared<GranolaMcpAdapter>(open);
        r->granola = granola.get();
        r->adapter = granola;
    }
    ImportRunCoordinator *c = coordinator();
    if (!c) {
        // No job will run the clean-up for this adapter, so it is closed here; the missing
        // coordinator is reported as busy.
        r->adapter->close();
        ToastService::showWarning(t.mediaImportAlreadyRunning());
        return ImportRunStartDecision::Busy;
    }
    if (!cloudAdmission) cloudAdmission = [] { return []() -> QCoro::Task<bool> { co_return false; }(); };
    // The callbacks hold r strongly, so Running lives as long as the coordinator keeps them.
    // Errors are passed to the callback that picks a text by kind; the fixed text beside it is the
    // one for Vendor.
    const ImportRunStartDecision decision = c->start(
        [r] { return cancelOf(r); }, [r] { return cleanupOf(r); },
        meeting_import_entry::errorCopy(t, source, MeetingImportFailureKind::Vendor),
        [source](const std::exception_ptr &error) -> std::optional<QString> {
            return meeting_import_entry::errorCopy(texts(), source, meeting_import_entry::failureOf(error));
        },
        t.mediaImportFailedStatus(), ImportRunStage::ImportingItems,
        [r, cloudAdmission](ImportRunHandle handle) { return importJob(r, handle, cloudAdmission); },
        krisp ? t.meetingHistoryImportKrispProgressTitle() : t.meetingHistoryImportProgressTitle());
    if (decision == ImportRunStartDecision::Started) {
        auto token = std::make_shared<int>(0);
        std::weak_ptr<Running> weak = r;
        s->active = State::Active{source, token, [weak] {
                                      if (const std::shared_ptr<Running> alive = weak.lock(); alive && alive->listening) alive->detachIfSignedOut();
                                  }};
        std::weak_ptr<State> entry = s;
        // The handle exists only after connect() returns, yet the slot needs it to disconnect
        // itself, so both share this box.
        auto watch = std::make_shared<QMetaObject::Connection>();
        *watch = QObject::connect(c, &ImportRunCoordinator::changed, this, [entry, token, watch, c] {
            if (c->state() == ImportRunState::Running || c->state() == ImportRunState::Cancelling) return;
            // A newer import may already occupy the slot; its token differs and it is left in
            // place.
            if (const std::shared_ptr<State> alive = entry.lock(); alive && alive->active && alive->active->token == token) alive->active.reset();
            QObject::disconnect(*watch);
        });
        return decision;
    }
    // The start was refused, so the adapter made for it is closed at once.
    r->adapter->close();
    QString warning;
    switch (decision) {
    case ImportRunStartDecision::Busy: warning = t.mediaImportAlreadyRunning(); break;
    case ImportRunStartDecision::LiveSessionActive: warning = t.mediaImportBlockedByActiveSession(); break;
    case ImportRunStartDecision::DeviceTestActive: warning = t.localAiDeviceTestBlocksImport(); break;
    case ImportRunStartDecision::Started: break;
    }
    ToastService::showWarning(warning);
    return decision;
}
