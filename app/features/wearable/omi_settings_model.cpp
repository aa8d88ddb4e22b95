#include "features/wearable/omi_settings_model.h"

#include "features/wearable/omi_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/settings/ports.h"
#include "ui/theme/toast_service.h"

using namespace std::chrono_literals;

namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

}  // namespace

OmiSettingsModel::OmiSettingsModel(QObject *parent) : OmiSettingsModel(wearable::appOmiController(), parent) {}

OmiSettingsModel::OmiSettingsModel(OmiController *omi, QObject *parent)
    : QObject(parent), omi_(omi), cloudSync_(omi ? omi->cloudSyncSwitch() : nullptr) {
    if (omi_) {
        connect(omi_, &OmiController::stateChanged, this, [this] {
            syncTicker();
            emit changed();
            emit countdownChanged();
        });
    }
    if (cloudSync_) connect(cloudSync_, &wearable::CloudSyncSwitch::cloudSyncChanged, this, &OmiSettingsModel::changed);
    syncTicker();
}

OmiSettingsModel::~OmiSettingsModel() = default;

bool OmiSettingsModel::linked() const { return omi_ && omi_->linked(); }
QString OmiSettingsModel::omiUid() const { return omi_ ? omi_->omiUidText() : QString(); }
QString OmiSettingsModel::errorText() const { return omi_ ? omi_->errorTextValue() : QString(); }
bool OmiSettingsModel::waitingForLink() const { return omi_ && omi_->waitingForLink(); }
bool OmiSettingsModel::linkExpired() const { return omi_ && omi_->linkExpired(); }
bool OmiSettingsModel::cloudSyncEnabled() const { return cloudSync_ && cloudSync_->cloudSyncEnabled(); }
bool OmiSettingsModel::countdownRunning() const { return ticker_ && ticker_->isActive(); }

QString OmiSettingsModel::remainingTime() const {
    qint64 seconds = 0;
    if (omi_ && omi_->linkExpiresAt())
        seconds = std::max<qint64>(0, Clock::instance().now().secsTo(*omi_->linkExpiresAt()));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void OmiSettingsModel::syncTicker() {
    const bool pending = waitingForLink();
    if (pending && !ticker_) {
        ticker_ = Clock::instance().createTimer(this);
        ticker_->setSingleShot(false);
        connect(ticker_, &ClockTimer::timeout, this, &OmiSettingsModel::countdownChanged);
        ticker_->start(1s);
    } else if (!pending && ticker_) {
        ticker_->stop();
        ticker_->deleteLater();
        ticker_ = nullptr;
    }
}

void OmiSettingsModel::setPending(PendingAction action) {
    if (pendingAction_ == action) return;
    pendingAction_ = action;
    emit changed();
}

void OmiSettingsModel::connectAccount() { runConnect(ConnectAction); }
void OmiSettingsModel::reconnectAccount() { runConnect(ReconnectAction); }

void OmiSettingsModel::runConnect(PendingAction action) {
    if (!omi_ || pendingAction_ != NoAction) return;
    setPending(action);
    QPointer<OmiSettingsModel> self(this);
    QPointer<OmiController> omi(omi_);
    fireAndForget([self, omi]() -> QCoro::Task<void> {
        try {
            if (omi) co_await omi->startWaitingForLink();
        } catch (...) {
            const QString reason = exceptionText(std::current_exception());
            if (self) {  // the panel is still shown
                ToastService::Options options;
                options.description = reason;
                ToastService::showError(texts().omiLinkFailedTitle(), std::move(options));
            }
        }
        if (self) self->setPending(NoAction);
    }, QStringLiteral("[Omi] Link action failed"));
}

void OmiSettingsModel::disconnectAccount() {
    if (!omi_ || pendingAction_ != NoAction) return;
    setPending(DisconnectAction);
    QPointer<OmiSettingsModel> self(this);
    QPointer<OmiController> omi(omi_);
    fireAndForget([self, omi]() -> QCoro::Task<void> {
        try {
            if (omi) co_await omi->unlinkAccount();
            if (self) {
                ToastService::Options options;
                options.description = texts().omiDisconnectedDescription();
                ToastService::showSuccess(texts().omiDisconnectedTitle(), std::move(options));
            }
        } catch (...) {
            const QString reason = exceptionText(std::current_exception());
            if (self) {
                ToastService::Options options;
                options.description = reason;
                ToastService::showError(texts().omiDisconnectFailedTitle(), std::move(options));
            }
        }
        if (self) self->setPending(NoAction);
    }, QStringLiteral("[Omi] Unlink action failed"));
}

void OmiSettingsModel::cancelWaiting() {
    if (omi_) omi_->cancelWaiting();
}

void OmiSettingsModel::openHelp() {
    const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
    help_links::openArticle(this, locale, HelpArticle::omiWearable);
}
