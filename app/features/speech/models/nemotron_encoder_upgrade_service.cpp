/*
 * Boils the session flags down to one wish, start or cancel, and sends it to the host. Starting
 * the service, a change of the flags and the host's ready call all lead to update(), which reads
 * busy() afresh and hands the result to notify(). handling_ is set between onInit() and onClose()
 * and gates all of this, so closing twice, as the destructor may do, is harmless.
 */
#include "features/speech/models/nemotron_encoder_upgrade_service.h"

#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <stdexcept>

NemotronEncoderUpgradeService::NemotronEncoderUpgradeService(std::shared_ptr<Surroundings> surroundings, QObject *parent)
    : QObject(parent), surroundings_(std::move(surroundings)) {
    if (!surroundings_) throw std::invalid_argument("NemotronEncoderUpgradeService needs its surroundings");
}

NemotronEncoderUpgradeService::~NemotronEncoderUpgradeService() { onClose(); }

void NemotronEncoderUpgradeService::onInit() {
    if (handling_ || !surroundings_->actsOnThisPlatform()) return;
    handling_ = true;
    // The channel keeps this handler outside the object, so it holds a QPointer and answers as
    // unimplemented once the service is gone.
    QPointer<NemotronEncoderUpgradeService> self(this);
    MethodChannel(QString::fromLatin1(kChannel)).setMethodCallHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!self) throw MissingPluginException(QStringLiteral("No implementation found for method ") + method);
        return self->handleHostCall(std::move(method), std::move(argument));
    });
    session_ = surroundings_->sessionFlags();
    // Without flags busy() stays false, so the update() below sends the start call.
    if (session_) watcher_ = connect(session_.get(), &SpeechSessionFlags::changed, this, [this] { update(); });
    update();
}

void NemotronEncoderUpgradeService::onClose() {
    if (!handling_) return;
    handling_ = false;
    MethodChannel(QString::fromLatin1(kChannel)).setMethodCallHandler({});
    disconnect(watcher_);
    session_.reset();
}

bool NemotronEncoderUpgradeService::busy() const { return session_ && (session_->isActive() || session_->isInitializing()); }

QCoro::Task<QVariant> NemotronEncoderUpgradeService::handleHostCall(QString method, QVariant argument) {
    Q_UNUSED(argument);
    if (method != QLatin1String("multilingualEncoderUpgradeReady"))
        throw MissingPluginException(QStringLiteral("No implementation found for method ") + method);
    // The reply itself is empty; the host learns the wish from the separate call that update()
    // sends.
    update();
    co_return QVariant();
}

void NemotronEncoderUpgradeService::update() {
    if (!handling_) return;
    fireAndForget(notify(QString::fromLatin1(kChannel), busy()), QStringLiteral("[NemotronEncoderUpgrade] Notify failed"),
                  FailureLogLevel::Warning);
}

// Static, with its arguments by value, so a call still pending needs nothing from the service
// object.
QCoro::Task<void> NemotronEncoderUpgradeService::notify(QString channel, bool busy) {
    const QString method = busy ? QStringLiteral("cancelMultilingualEncoderUpgrade")
                                : QStringLiteral("startMultilingualEncoderUpgrade");
    try {
        QCoro::Task<QVariant> calling = MethodChannel(channel).invokeMethod(method);
        co_await std::move(calling);
    } catch (const std::exception &error) {
        logger().d(QStringLiteral("Optional multilingual encoder upgrade deferred: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        logger().d(QStringLiteral("Optional multilingual encoder upgrade deferred: unknown error"));
    }
}
