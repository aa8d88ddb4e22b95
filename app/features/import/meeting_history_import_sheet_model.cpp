/*
 * Drives the import sheet with its two cards, Granola and Krisp. setUp() binds the model to the
 * account of the moment and schedules SheetTasks::load, which fills cards_; primary(), cancel()
 * and disconnect() check the card's state and start the matching coroutine. The coroutines write
 * their results to cards_, waiting_ and cancelled_ and emit changed(), after which cardMap() gives
 * the new picture. Texts and button states are not stored: view() gathers the inputs and
 * meetingSourceCardView() derives them afresh.
 */
#include "features/import/meeting_history_import_sheet_model.h"

#include "features/import/granola_markup_parser.h"
#include "features/import/vendor_oauth_exception.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <QTimer>

namespace {

// Holds the function that finds the entry for sheets built without one. While it is unset, such a
// sheet gets a null entry and stays unavailable.
std::function<MeetingHistoryImportEntry *()> &appEntry() {
    static std::function<MeetingHistoryImportEntry *()> entry;
    return entry;
}

std::optional<MeetingSource> sourceOf(const QString &name) { return meeting_source::fromName(name); }

}  // namespace

// Depends on nothing but its arguments. The order of the steps matters: the status may be replaced
// halfway down, and runningLine and accessibleHint are worked out from the final status.
MeetingSourceCardView meetingSourceCardView(const MeetingSourceCardInputs &in, const AppLocalizations &t) {
    using S = MeetingSourceCardState;
    const bool krisp = in.source == MeetingSource::Krisp;
    MeetingSourceCardView v;
    v.title = krisp ? t.meetingHistoryImportKrisp() : t.meetingHistoryImportGranola();
    const QString running = t.meetingHistoryImportRunning();
    switch (in.state) {
    case S::NotConnected:
        v.status = krisp ? t.meetingHistoryImportKrispOffer() : t.meetingHistoryImportOffer();
        v.primaryLabel = krisp ? t.meetingHistoryImportKrispAction() : t.meetingHistoryImportGranolaAction();
        break;
    case S::WaitingForBrowser:
        v.status = krisp ? t.meetingHistoryImportKrispWaiting() : t.meetingHistoryImportWaiting();
        v.primaryLabel = t.cancel();
        break;
    case S::Connected:
        v.status = in.email ? t.meetingHistoryImportConnectedAccount(*in.email)
                            : (krisp ? t.meetingHistoryImportKrispConnected() : t.meetingHistoryImportConnected());
        v.primaryLabel = t.import();
        break;
    case S::ReconnectNeeded:
        v.status = krisp ? t.meetingHistoryImportKrispReconnectHint() : t.meetingHistoryImportReconnectHint();
        v.primaryLabel = krisp ? t.meetingHistoryImportKrispReconnect() : t.meetingHistoryImportReconnect();
        break;
    case S::Running:
        v.status = running;
        v.primaryLabel = t.cancel();
        break;
    }
    // An offer or reconnect text gives way to the running text while the other tool imports. A
    // connected card keeps its account text and gets the running text as runningLine instead, so a
    // card does not show it twice.
    if (in.otherRunning && (in.state == S::NotConnected || in.state == S::ReconnectNeeded)) v.status = running;
    // Names the connect or reconnect action whatever the primary button says, so it does not turn
    // into Cancel while waiting or running.
    v.actionLabel = in.state == S::ReconnectNeeded ? (krisp ? t.meetingHistoryImportKrispReconnect() : t.meetingHistoryImportReconnect())
                                                   : (krisp ? t.meetingHistoryImportKrispAction() : t.meetingHistoryImportGranolaAction());
    // With no other import running, Granola has the note when not connected or connected, Krisp
    // when not connected or when a reconnect is needed. The consent note goes with Krisp's note.
    const bool toolNote = !in.otherRunning && (in.state == S::NotConnected || (!krisp && in.state == S::Connected) ||
                                              (krisp && in.state == S::ReconnectNeeded));
    if (toolNote) {
        v.toolNote = krisp ? t.meetingHistoryImportKrispPlan() : t.meetingHistoryImportFreeLimit();
        if (krisp) v.consentNote = t.meetingHistoryImportKrispConsentWarning();
    }
    if (!in.otherRunning && (in.state == S::NotConnected || in.state == S::Connected)) {
        if (in.cloud) v.storageNote = krisp ? t.meetingHistoryImportKrispSyncOn() : t.meetingHistoryImportSyncOn();
        else v.storageNote = krisp ? t.meetingHistoryImportKrispSyncOff() : t.meetingHistoryImportSyncOff();
    }
    if (in.state == S::WaitingForBrowser) v.waitingHint = krisp ? t.meetingHistoryImportKrispWaitingHint() : t.meetingHistoryImportWaitingHint();
    if (in.otherRunning && v.status != running) v.runningLine = running;
    v.primaryIsCancel = in.state == S::WaitingForBrowser || in.state == S::Running;
    // Cancel stays enabled regardless of in.primaryEnabled, which view() sets to false during a
    // sign-in or an import; without this neither could be stopped from the card.
    v.primaryEnabled = v.primaryIsCancel || in.primaryEnabled;
    v.showDisconnect = !in.otherRunning && (in.state == S::Connected || in.state == S::ReconnectNeeded);
    v.disconnectEnabled = in.disconnectEnabled;
    if (krisp && !in.otherRunning && in.justDisconnected) v.disconnectHint = t.meetingHistoryImportKrispDisconnectHint();
    QStringList hint;
    // Empty parts are left out, so no double spaces arise. The waiting and disconnect hints are
    // not part of this text.
    for (const QString &line : {v.status, v.toolNote, v.consentNote, v.storageNote, v.runningLine})
        if (!line.isEmpty()) hint << line;
    v.accessibleHint = hint.join(QLatin1Char(' '));
    return v;
}

// Affects sheets created afterwards; an existing model keeps the entry it was set up with.
void MeetingHistoryImportSheetModel::setAppEntry(std::function<MeetingHistoryImportEntry *()> entry) { appEntry() = std::move(entry); }

MeetingHistoryImportSheetModel::MeetingHistoryImportSheetModel(QObject *parent) : QObject(parent) {
    setUp(appEntry() ? appEntry()() : nullptr);
}

MeetingHistoryImportSheetModel::MeetingHistoryImportSheetModel(MeetingHistoryImportEntry *entry, QObject *parent) : QObject(parent) { setUp(entry); }

// The sheet's coroutines. Each takes the model as a QPointer because the sheet can be destroyed
// while one is suspended, so the pointer must be tested again after a wait before anything of the
// model is touched. canUpdate() adds the test that the sheet is not closing and still belongs to
// the current account.
struct SheetTasks {
    using Model = MeetingHistoryImportSheetModel;

    // Reads the state first and the email second. If the email fails, the state already stored
    // stays. A failure is shown here and not rethrown, so load() goes on with the other card.
    static QCoro::Task<void> readCard(QPointer<Model> m, MeetingSource source) {
        if (!m || !m->entry_) co_return;
        const std::shared_ptr<MeetingImportConnection> connection = m->entry_->connectionFor(m->key_.uid, source);
        try {
            QCoro::Task<MeetingImportConnectionState> reading = connection->state();
            const MeetingImportConnectionState state = co_await std::move(reading);
            if (!m || !m->canUpdate()) co_return;
            m->cards_[source].connection = state;
            QCoro::Task<std::optional<QString>> gettingEmail = connection->accountEmail();
            const std::optional<QString> email = co_await std::move(gettingEmail);
            if (!m || !m->canUpdate()) co_return;
            m->cards_[source].email = email;
        } catch (...) {
            if (m && m->canUpdate() && m->entry_) m->entry_->showFailure(source, std::current_exception());
        }
    }

    static QCoro::Task<void> load(QPointer<Model> m) {
        if (!m || !m->entry_) co_return;
        bool cloud = false;
        try {
            QCoro::Task<bool> admitting = m->entry_->cloudAdmission();
            cloud = co_await std::move(admitting);
        } catch (...) {
            // A failed admission check leaves cloud false and does not stop the cards from being
            // read.
            if (m && m->canUpdate() && m->entry_) m->entry_->showFailure(MeetingSource::Granola, std::current_exception());
        }
        if (!m || !m->canUpdate()) co_return;
        // Both tasks are created before the first is awaited. QCoro tasks start at once, so the
        // two reads can overlap.
        QCoro::Task<void> granola = readCard(m, MeetingSource::Granola);
        QCoro::Task<void> krisp = readCard(m, MeetingSource::Krisp);
        co_await std::move(granola);
        co_await std::move(krisp);
        if (!m || !m->canUpdate()) co_return;
        // Applied together with loaded_ after both reads, so a single changed() announces the
        // finished sheet.
        m->cloud_ = cloud;
        m->loaded_ = true;
        emit m->changed();
        const Model::Card &g = m->cards_[MeetingSource::Granola];
        // The look-up is needed just for a connected Granola card with no stored email, and the
        // sheet is usable without waiting for it.
        if (g.connection == MeetingImportConnectionState::Connected && !g.email) fireAndForget(lookUp(m), QStringLiteral("[MeetingImport] account look-up failed"));
    }

    static QCoro::Task<void> lookUp(QPointer<Model> m) {
        if (!m || !m->entry_) co_return;
        const MeetingSource source = MeetingSource::Granola;
        // Marks this look-up as the latest. A newer look-up or a disconnect raises the number: if
        // this one took 3 and a disconnect makes it 4, the late answer no longer matches and is
        // dropped.
        const int generation = ++m->cards_[source].lookUp;
        const std::shared_ptr<MeetingImportConnection> connection = m->entry_->connectionFor(m->key_.uid, source);
        std::exception_ptr noAccount;
        bool reconnect = false;
        std::optional<SourceAccount> account;
        try {
            QCoro::Task<SourceAccount> describing = m->entry_->describeGranolaAccount(connection, m->key_);
            account = co_await std::move(describing);
        } catch (const GranolaNoAccount &) {
            noAccount = std::current_exception();
        } catch (const VendorOAuthException &e) {
            // Other sign-in failures, and whatever the next handler catches, leave the card as it
            // is, connected but without an email, and show nothing.
            reconnect = e.kind == QLatin1String("invalid_grant");
        } catch (...) {
        }
        if (!m || !m->canUpdate() || m->cards_[source].lookUp != generation) co_return;
        if (account) {
            if (account->email) {
                // Storing is a convenience for the next reading of the card; if it fails, the
                // email is still shown in this sheet.
                try {
                    QCoro::Task<void> storing = connection->setAccountEmail(*account->email);
                    co_await std::move(storing);
                } catch (...) {
                }
            }
            // Checked again because storing the email was another wait, during which a disconnect
            // may have started.
            if (!m || !m->canUpdate() || m->cards_[source].lookUp != generation) co_return;
            m->cards_[source].email = account->email;
            emit m->changed();
        } else if (noAccount) {
            // The entry has disconnected the tool: read the card again.
            QCoro::Task<void> reading = readCard(m, source);
            co_await std::move(reading);
            if (!m || !m->canUpdate()) co_return;
            emit m->changed();
            // The notice is held back while an import is running.
            if (!m->busyQuery().first && m->entry_) m->entry_->showFailure(source, noAccount);
        } else if (reconnect) {
            // Changes this sheet's card; nothing is written to the connection here.
            m->cards_[source].connection = MeetingImportConnectionState::ReconnectNeeded;
            emit m->changed();
        }
    }

    // Signs in and, on success, goes straight on to the import. Callers must have checked that no
    // other sign-in is waiting, since waiting_ holds one source for the whole sheet.
    static QCoro::Task<void> connectAndImport(QPointer<Model> m, MeetingSource source) {
        if (!m || !m->entry_) co_return;
        // Set before the first wait: from here the card shows the browser state and blocked()
        // holds for both cards.
        m->waiting_ = source;
        // Clears the mark left by an earlier cancelled sign-in; otherwise the result of this one
        // would be ignored.
        m->cancelled_ = false;
        emit m->changed();
        const std::shared_ptr<MeetingImportConnection> connection = m->entry_->connectionFor(m->key_.uid, source);
        std::exception_ptr failure;
        try {
            QCoro::Task<void> connecting = m->entry_->connect(connection, &m->ownRedirect_);
            co_await std::move(connecting);
        } catch (...) {
            // Kept for later so that success and failure pass the same check below. After a cancel
            // neither is handled there, because cancelConnect() shows the notice itself.
            failure = std::current_exception();
        }
        if (m && m->canUpdate() && !m->cancelled_) {
            if (!failure) {
                Model::Card &card = m->cards_[source];
                card.connection = MeetingImportConnectionState::Connected;
                // The new sign-in may be for another account, so the old email must not stay on
                // the card.
                card.email.reset();
                card.justDisconnected = false;
                m->waiting_.reset();
                emit m->changed();
                // startImport() emits started(), and a receiver may destroy the sheet, hence the
                // test of the pointer before the look-up. The look-up runs if the import did not
                // start, for Granola alone.
                const QPointer<Model> alive = m;
                if (!m->startImport(source) && alive && source == MeetingSource::Granola)
                    fireAndForget(lookUp(alive), QStringLiteral("[MeetingImport] account look-up failed"));
            } else if (m->entry_) {
                m->entry_->showFailure(source, failure);
            }
        }
        // Tests closing_ rather than canUpdate(), so the waiting state is cleared even if the
        // account changed meanwhile. The comparison leaves the wait of another source alone.
        if (m && !m->closing_) {
            if (m->waiting_ == source) m->waiting_.reset();
            emit m->changed();
        }
    }

    // Needs waiting_ to hold a source, which cancel() has checked; the value is read before the
    // first wait, since connectAndImport() may clear it during that wait.
    static QCoro::Task<void> cancelConnect(QPointer<Model> m) {
        if (!m) co_return;
        // Must come before the redirect is closed: closing it can resume connectAndImport(), which
        // would otherwise report the failed sign-in as well.
        m->cancelled_ = true;
        // The copy keeps the redirect alive through the wait even if the sheet goes away.
        const std::shared_ptr<ConsentRedirect> redirect = m->ownRedirect_;
        const MeetingSource source = *m->waiting_;
        QCoro::Task<void> cancelling = MeetingHistoryImportEntry::cancelConnect(redirect);
        co_await std::move(cancelling);
        if (m && m->canUpdate() && m->entry_)
            m->entry_->showFailure(source, std::make_exception_ptr(VendorOAuthException(QStringLiteral("cancelled"))));
    }

    static QCoro::Task<void> disconnect(QPointer<Model> m, MeetingSource source) {
        if (!m || !m->entry_) co_return;
        Model::Card &card = m->cards_[source];
        // Makes a look-up still under way stale, so its late answer cannot put an email back on
        // the disconnected card.
        ++card.lookUp;
        card.busy = true;
        emit m->changed();
        const std::shared_ptr<MeetingImportConnection> connection = m->entry_->connectionFor(m->key_.uid, source);
        try {
            QCoro::Task<void> disconnecting = connection->disconnect();
            co_await std::move(disconnecting);
            if (m && m->canUpdate()) {
                // Fetched anew after the wait, once the model is known to be alive. If
                // disconnecting fails, this block is skipped and the card keeps its connection and
                // email.
                Model::Card &done = m->cards_[source];
                done.connection = MeetingImportConnectionState::NotConnected;
                done.email.reset();
                done.justDisconnected = true;
            }
        } catch (...) {
            if (m && m->canUpdate() && m->entry_) m->entry_->showFailure(source, std::current_exception());
        }
        // Runs after success and failure alike, and also after a change of account, so the card
        // does not stay blocked.
        if (m && !m->closing_) {
            m->cards_[source].busy = false;
            emit m->changed();
        }
    }
};

void MeetingHistoryImportSheetModel::setUp(MeetingHistoryImportEntry *entry) {
    entry_ = entry;
    // Both cards exist even in an unavailable sheet, because view() and cardState() use at(),
    // which throws for a missing key.
    cards_[MeetingSource::Granola] = Card{MeetingSource::Granola};
    cards_[MeetingSource::Krisp] = Card{MeetingSource::Krisp};
    if (!entry_) return;
    // Taken once. The sheet stays bound to this account, and canUpdate() turns false when the
    // entry no longer regards the key as current.
    key_ = entry_->currentKey();
    available_ = !key_.uid.isEmpty();
    if (!available_) return;
    if (ImportRunCoordinator *c = entry_->coordinator()) QObject::connect(c, &ImportRunCoordinator::changed, this, &MeetingHistoryImportSheetModel::changed);
    // Starting from the event loop lets the constructor finish first, so a receiver connected
    // right after it gets the first changed(). With this as the context, the timer does nothing
    // once the sheet is destroyed.
    QTimer::singleShot(0, this, [this] { fireAndForget(SheetTasks::load(QPointer<MeetingHistoryImportSheetModel>(this)), QStringLiteral("[MeetingImport] sheet load failed")); });
}

MeetingHistoryImportSheetModel::~MeetingHistoryImportSheetModel() {
    // A sign-in still waiting in the browser ends with the sheet; what that resumes here changes
    // and shows nothing.
    closing_ = true;
    if (waiting_ && !cancelled_) fireAndForget(MeetingHistoryImportEntry::cancelConnect(ownRedirect_), QStringLiteral("[MeetingImport] redirect_close_failed"));
}

bool MeetingHistoryImportSheetModel::canUpdate() const { return !closing_ && entry_ && available_ && entry_->isCurrent(key_); }

// An import counts as running just in the stage ImportingItems; a run that is executing in another
// stage yields false and no source.
std::pair<bool, std::optional<MeetingSource>> MeetingHistoryImportSheetModel::busyQuery() const {
    ImportRunCoordinator *c = entry_ ? entry_->coordinator() : nullptr;
    const bool running = c && c->isExecuting() && c->stage() == ImportRunStage::ImportingItems;
    if (!running) return {false, std::nullopt};
    return {true, entry_->activeImport()};
}

// A waiting sign-in blocks both cards, whereas busy, set during a disconnect, blocks its own card.
bool MeetingHistoryImportSheetModel::blocked(const Card &card) const { return card.busy || waiting_.has_value(); }

// A running import wins over a waiting sign-in, and both win over the stored connection, so a
// connected card that is importing reads as Running.
MeetingSourceCardState MeetingHistoryImportSheetModel::cardState(MeetingSource source) const {
    const auto [running, runningSource] = busyQuery();
    if (running && runningSource == source) return MeetingSourceCardState::Running;
    if (waiting_ == source) return MeetingSourceCardState::WaitingForBrowser;
    switch (cards_.at(source).connection) {
    case MeetingImportConnectionState::ReconnectNeeded: return MeetingSourceCardState::ReconnectNeeded;
    case MeetingImportConnectionState::Connected: return MeetingSourceCardState::Connected;
    case MeetingImportConnectionState::NotConnected: break;
    }
    return MeetingSourceCardState::NotConnected;
}

MeetingSourceCardView MeetingHistoryImportSheetModel::view(MeetingSource source) const {
    const Card &card = cards_.at(source);
    const auto [running, runningSource] = busyQuery();
    MeetingSourceCardInputs in;
    in.source = source;
    in.state = cardState(source);
    in.cloud = cloud_;
    in.primaryEnabled = !blocked(card) && !running;
    in.disconnectEnabled = !blocked(card);
    in.email = card.email;
    // Needs a known source. If an import runs without one, the primary button is still disabled
    // but the card has no running text.
    in.otherRunning = running && runningSource && *runningSource != source;
    in.justDisconnected = card.justDisconnected;
    return meetingSourceCardView(in, LocalizationManager::currentOrEnglish());
}

QVariantMap MeetingHistoryImportSheetModel::cardMap(MeetingSource source) const {
    const MeetingSourceCardView v = view(source);
    // Indexed by the enum's number, so the names must stay in the order of the
    // MeetingSourceCardState values; a new state needs its name at the same position.
    static const char *kStates[] = {"notConnected", "waitingForBrowser", "connected", "reconnectNeeded", "running"};
    return {
        {QStringLiteral("source"), meeting_source::name(source)},
        {QStringLiteral("state"), QString::fromLatin1(kStates[int(cardState(source))])},
        {QStringLiteral("title"), v.title},
        {QStringLiteral("actionLabel"), v.actionLabel},
        {QStringLiteral("status"), v.status},
        {QStringLiteral("toolNote"), v.toolNote},
        {QStringLiteral("consentNote"), v.consentNote},
        {QStringLiteral("storageNote"), v.storageNote},
        {QStringLiteral("waitingHint"), v.waitingHint},
        {QStringLiteral("runningLine"), v.runningLine},
        {QStringLiteral("primaryLabel"), v.primaryLabel},
        {QStringLiteral("primaryIsCancel"), v.primaryIsCancel},
        {QStringLiteral("primaryEnabled"), v.primaryEnabled},
        {QStringLiteral("showDisconnect"), v.showDisconnect},
        {QStringLiteral("disconnectEnabled"), v.disconnectEnabled},
        {QStringLiteral("disconnectHint"), v.disconnectHint},
        {QStringLiteral("accessibleHint"), v.accessibleHint},
    };
}

// False means that no run was started and started() was not emitted; connectAndImport() then looks
// up the account instead.
bool MeetingHistoryImportSheetModel::startImport(MeetingSource source) {
    if (!entry_ || !canUpdate()) return false;
    MeetingHistoryImportEntry *entry = entry_;
    // The run may ask for admission after the sheet is gone, so the function captures a guarded
    // pointer to the entry and nothing of the model.
    const ImportRunStartDecision decision = entry->start(source, key_.uid, [entry = QPointer<MeetingHistoryImportEntry>(entry)]() -> QCoro::Task<bool> {
        // With the entry gone the answer is no admission. The inner lambda captures nothing, so
        // its coroutine does not depend on a closure that has already been destroyed.
        if (!entry) return []() -> QCoro::Task<bool> { co_return false; }();
        return entry->cloudAdmission();
    });
    if (decision != ImportRunStartDecision::Started) return false;
    emit started();
    return true;
}

void MeetingHistoryImportSheetModel::primary(const QString &name) {
    const std::optional<MeetingSource> source = sourceOf(name);
    if (!source || !canUpdate()) return;
    const MeetingSourceCardState state = cardState(*source);
    // Has to precede the blocked() test, which is true during a sign-in and would swallow the
    // cancel.
    if (state == MeetingSourceCardState::WaitingForBrowser || state == MeetingSourceCardState::Running) {
        cancel(name);
        return;
    }
    // An import of either tool stops a new import or sign-in on both cards.
    if (blocked(cards_.at(*source)) || busyQuery().first) return;
    // A card that is not connected and one that needs a reconnect both go on to the sign-in below.
    if (cards_.at(*source).connection == MeetingImportConnectionState::Connected) {
        startImport(*source);
        return;
    }
    fireAndForget(SheetTasks::connectAndImport(QPointer<MeetingHistoryImportSheetModel>(this), *source), QStringLiteral("[MeetingImport] connect failed"));
}

void MeetingHistoryImportSheetModel::cancel(const QString &name) {
    const std::optional<MeetingSource> source = sourceOf(name);
    if (!source) return;
    // Does not ask canUpdate(), so a running import can be cancelled even after the account
    // changed.
    if (cardState(*source) == MeetingSourceCardState::Running) {
        if (ImportRunCoordinator *c = entry_ ? entry_->coordinator() : nullptr) c->cancel();
        return;
    }
    // A second cancel is ignored while the first is closing the redirect. Passing this line also
    // proves that waiting_ holds a value, which cancelConnect() dereferences.
    if (cancelled_ || waiting_ != source) return;
    fireAndForget(SheetTasks::cancelConnect(QPointer<MeetingHistoryImportSheetModel>(this)), QStringLiteral("[MeetingImport] redirect_close_failed"));
}

void MeetingHistoryImportSheetModel::disconnect(const QString &name) {
    const std::optional<MeetingSource> source = sourceOf(name);
    if (!source || !canUpdate() || blocked(cards_.at(*source))) return;
    const auto [running, runningSource] = busyQuery();
    // Refuses the tool that is importing, not the other one: with Granola running, a call for
    // Krisp passes here, although its card hides the button.
    if (running && runningSource == *source) return;
    fireAndForget(SheetTasks::disconnect(QPointer<MeetingHistoryImportSheetModel>(this), *source), QStringLiteral("[MeetingImport] disconnect failed"));
}
