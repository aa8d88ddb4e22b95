/*
 * Keeps a list of shares and one opened share in step with the current account, although answers
 * may arrive late. An access change or the app becoming active starts reload, which replaces the
 * list, while open fetches the projection of one listed share. Both coroutines note the account
 * and a generation number before they wait, and use the answer only if these still match
 * afterwards. The two also meet: reload overtakes a running open and may start it again, and open
 * calls reload when its share turns out to be gone.
 */
#include "features/sharing/teammate_share_controller.h"

#include <firebase/errors.h>

#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include "runtime/task_helpers.h"

#include <algorithm>

namespace sharing {

TeammateShareController::TeammateShareController(TeamAccessSource *access, std::shared_ptr<TeammateShareService> service,
                                                 QObject *parent)
    : QObject(parent), access_(access), service_(std::move(service)) {
    if (!service_) service_ = std::make_shared<TeammateShareService>();
    if (access_) connect(access_.data(), &TeamAccessSource::accessChanged, this, &TeammateShareController::accessChanged);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) onResumed();
        });
    // lastAccount_ is still empty here, so this first call records the account and starts the
    // first load if access already allows it.
    accessChanged();
}

// Makes isCurrentAccount false from here on, so no late answer counts as current during
// destruction.
TeammateShareController::~TeammateShareController() { closed_ = true; }

void TeammateShareController::setAccessSource(TeamAccessSource *access) {
    // Without this the former source would go on triggering accessChanged; it also keeps setting
    // the same source twice from connecting it twice.
    if (access_) disconnect(access_.data(), nullptr, this, nullptr);
    access_ = access;
    if (access_) connect(access_.data(), &TeamAccessSource::accessChanged, this, &TeammateShareController::accessChanged);
    accessChanged();
}

TeammateShareController::Account TeammateShareController::account() const {
    if (!access_) return {};
    const TeamAccess a = access_->access();
    return {access_->accountGeneration(), a.orgId, a.uid};
}

bool TeammateShareController::canRefresh() const { return access_ && access_->access().available(); }

// Equality alone is not enough: without a source account() is the default value, and two such
// values compare equal, so access must also be available.
bool TeammateShareController::isCurrentAccount(const Account &record) const {
    return !closed_ && canRefresh() && account() == record;
}

// The pointer goes into shares_, so it must not be kept across a reload, a clear or an open that
// removes a row.
const TeammateShare *TeammateShareController::shareFor(const TeammateShareLocator &locator) const {
    for (const TeammateShare &s : shares_)
        if (s.locator() == locator) return &s;
    return nullptr;
}

void TeammateShareController::onResumed() {
    if (canRefresh()) fireAndForget(reload(), QStringLiteral("[TeammateShares] Reload failed"), FailureLogLevel::Warning);
}

void TeammateShareController::setOpenState(TeammateOpenState state) {
    if (openState_ == state) return;
    openState_ = state;
    emit detailChanged();
}

void TeammateShareController::accessChanged() {
    const Account now = account();
    // Lost access clears even when the account is the same, for example when the policy starts to
    // force sync off. A change of role alone skips the clear and only reloads.
    if (!lastAccount_ || !(*lastAccount_ == now) || !canRefresh()) {
        lastAccount_ = now;
        clear();
    }
    if (canRefresh()) fireAndForget(reload(), QStringLiteral("[TeammateShares] Reload failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> TeammateShareController::reload() {
    if (!canRefresh()) co_return;
    QPointer self(this);
    const Account record = account();
    const quint64 gen = ++listGeneration_;
    // Raising the selection generation as well makes an open that is still waiting drop its
    // answer.
    const quint64 selectionMark = ++selectionGeneration_;
    const std::optional<TeammateShareLocator> previous = selection_;
    // The local copy keeps the service alive while the coroutine waits, even if the controller is
    // destroyed.
    std::shared_ptr<TeammateShareService> service = service_;
    try {
        auto listing = service->list(record.orgId);
        TeammateShareListing answer = co_await listing;
        // self is tested first, because the controller may be gone after the wait and no member
        // may be touched then.
        if (!self || !isCurrentAccount(record) || listGeneration_ != gen) co_return;
        // One share per session: a repeated locator keeps its first row.
        std::vector<TeammateShare> rows;
        QSet<TeammateShareLocator> locators;
        for (TeammateShare &row : answer.rows) {
            if (locators.contains(row.locator())) continue;
            // The locator is taken before the row is moved from.
            locators.insert(row.locator());
            rows.push_back(std::move(row));
        }
        shares_ = std::move(rows);
        truncated_ = answer.truncated;
        emit sharesChanged();
        if (selection_ && !locators.contains(*selection_)) revokeSelection();
    } catch (const std::exception &e) {
        if (!self) co_return;
        // Other failures keep the old list. clear() raises listGeneration_, so the reopening below
        // is skipped after it.
        if (isCurrentAccount(record) && listGeneration_ == gen && TeammateShareService::isUnavailable(e)) clear();
    }
    if (!self) co_return;
    // An open that this reload overtook runs again once the list is known.
    if (isCurrentAccount(record) && listGeneration_ == gen && previous && selection_ == previous &&
        selectionGeneration_ == selectionMark && openState_ == TeammateOpenState::Loading) {
        // Say an open ran as generation 5 and this reload made it 6: the open's answer is dropped,
        // and it runs again here as 7. Had the user opened or closed something meanwhile, the
        // generation would no longer be 6 and nothing is reopened.
        auto opening = open(*previous);
        co_await opening;
    }
}

QCoro::Task<void> TeammateShareController::open(TeammateShareLocator locator) {
    if (!canRefresh() || !shareFor(locator)) co_return;
    QPointer self(this);
    const Account record = account();
    const quint64 gen = ++selectionGeneration_;
    detail_.reset();
    openState_ = TeammateOpenState::Loading;
    selection_ = locator;
    emit selectionChanged();
    emit detailChanged();
    std::shared_ptr<TeammateShareService> service = service_;
    auto current = [self, record, gen, locator] {
        return self && self->isCurrentAccount(record) && self->selectionGeneration_ == gen && self->selection_ == locator;
    };
    // co_await is not allowed inside a catch handler, so the handler only sets this flag and the
    // reload follows after it.
    bool gone = false;
    try {
        auto getting = service->get(record.orgId, locator);
        SharedSessionProjection projection = co_await getting;
        if (!current()) co_return;
        detail_ = std::move(projection);
        openState_ = TeammateOpenState::Ready;
        emit detailChanged();
        co_return;
    } catch (const std::exception &e) {
        if (!current()) co_return;
        if (TeammateShareService::isUnavailable(e)) {
            gone = true;
        } else {
            // The selection stays in place with no detail, so the same share can be opened again.
            setOpenState(TeammateShareService::codeOf(e) == QLatin1String("unavailable") ? TeammateOpenState::Offline
                                                                                          : TeammateOpenState::Failed);
        }
    }
    if (!gone) co_return;
    shares_.erase(std::remove_if(shares_.begin(), shares_.end(), [&](const TeammateShare &s) { return s.locator() == locator; }),
                  shares_.end());
    emit sharesChanged();
    // Emptying the selection before the reload leaves it nothing to reopen, so open and reload do
    // not keep calling each other.
    revokeSelection();
    auto reloading = reload();
    co_await reloading;
}

void TeammateShareController::closeSelection() {
    // Raised even when nothing is selected, so that a waiting open can't bring its result back.
    ++selectionGeneration_;
    const bool had = selection_.has_value() || detail_.has_value();
    detail_.reset();
    selection_.reset();
    openState_ = TeammateOpenState::Loading;
    if (had) {
        emit selectionChanged();
        emit detailChanged();
    }
}

void TeammateShareController::revokeSelection() {
    closeSelection();
    // Counts only selections withdrawn because the share is gone; closing one by hand or through
    // clear() leaves the number alone.
    ++revocations_;
    emit revocationsChanged();
}

void TeammateShareController::clear() {
    // Makes a reload that is still waiting drop its answer instead of refilling the emptied list.
    ++listGeneration_;
    closeSelection();
    const bool had = !shares_.empty() || truncated_;
    shares_.clear();
    truncated_ = false;
    if (had) emit sharesChanged();
}

}  // namespace sharing
