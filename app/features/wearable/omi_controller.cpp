#include "features/wearable/omi_controller.h"

#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <QPointer>

#include <firebase/errors.h>

using namespace std::chrono_literals;

namespace {

// A callable answer value in its text form.
std::optional<QString> textOf(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

bool isNotFound() {
    try {
        throw;
    } catch (const firebase::FirebaseFunctionsException &e) {
        return e.code() == QStringLiteral("not-found");
    } catch (...) {
        return false;
    }
}

}  // namespace

OmiController::OmiController(std::unique_ptr<wearable::OmiCloudFunctions> cloud, wearable::CloudSyncSwitch *cloudSync,
                             QObject *parent)
    : QObject(parent), cloud_(std::move(cloud)), cloudSync_(cloudSync) {}

OmiController::~OmiController() { stopPolling(); }

void OmiController::onReady() {
    QPointer<OmiController> self(this);
    fireAndForget([self]() -> QCoro::Task<void> {
        if (self) co_await self->refreshStatus();
    }, QStringLiteral("[Omi] Status refresh failed"));
}

void OmiController::onRegionalServiceReady() { onReady(); }

void OmiController::onClose() { stopPolling(); }

QCoro::Task<void> OmiController::refreshStatus() {
    if (!cloud_->isSignedIn()) co_return;
    QPointer<OmiController> self(this);
    const quint64 generation = generation_;
    busy_ = true;
    errorText_.reset();
    emit stateChanged();
    try {
        auto calling = cloud_->call(QStringLiteral("omiStatus"));
        const QVariantMap answer = co_await std::move(calling);
        if (!self) co_return;
        if (generation == generation_) {
            linked_ = answer.value(QStringLiteral("isLinked")).typeId() == QMetaType::Bool &&
                      answer.value(QStringLiteral("isLinked")).toBool();
            omiUid_ = textOf(answer.value(QStringLiteral("omiUid")));
        }
    } catch (...) {
        if (!self) co_return;
        if (generation == generation_) {
            if (isNotFound()) {
                logger().i(QStringLiteral("OMI functions are unavailable; treating OMI as disabled."));
                errorText_.reset();
            } else {
                logger().w(QStringLiteral("Failed to refresh OMI status"), LogError::fromCurrentException());
                errorText_ = exceptionText(std::current_exception());
            }
            linked_ = false;
            omiUid_.reset();
        }
    }
    busy_ = false;
    emit stateChanged();
}

QCoro::Task<void> OmiController::startWaitingForLink() {
    QPointer<OmiController> self(this);
    const quint64 generation = ++generation_;
    busy_ = true;
    errorText_.reset();
    linkExpired_ = false;
    emit stateChanged();
    try {
        auto calling = cloud_->call(QStringLiteral("omiCreateLinkNonce"));
        const QVariantMap answer = co_await std::move(calling);
        if (!self) co_return;
        if (generation == generation_) {
            const QDateTime parsed =
                QDateTime::fromString(answer.value(QStringLiteral("expiresAt")).toString(), Qt::ISODateWithMs);
            linkExpiresAt_ = parsed.isValid() ? parsed : Clock::instance().now().addSecs(600);
            waitingForLink_ = true;
            startPolling();
        }
    } catch (...) {
        if (!self) throw;
        logger().e(QStringLiteral("Failed to create OMI link nonce"), LogError::fromCurrentException());
        errorText_ = exceptionText(std::current_exception());
        waitingForLink_ = false;
        linkExpiresAt_.reset();
        busy_ = false;
        emit stateChanged();
        throw;
    }
    busy_ = false;
    emit stateChanged();
}

void OmiController::startPolling() {
    stopPolling();
    pollTimer_ = Clock::instance().createTimer(this);
    pollTimer_->setSingleShot(false);
    connect(pollTimer_, &ClockTimer::timeout, this, [this] {
        QPointer<OmiController> self(this);
        fireAndForget([self]() -> QCoro::Task<void> {
            if (self) co_await self->poll();
        }, QStringLiteral("[Omi] Status poll failed"));
    });
    pollTimer_->start(5s);
}

void OmiController::stopPolling() {
    if (!pollTimer_) return;
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
}

QCoro::Task<void> OmiController::poll() {
    QPointer<OmiController> self(this);
    const quint64 generation = generation_;
    if (linkExpiresAt_ && Clock::instance().now() > *linkExpiresAt_) {
        stopPolling();
        waitingForLink_ = false;
        linkExpiresAt_.reset();
        linkExpired_ = true;
        emit stateChanged();
        co_return;
    }
    try {
        auto calling = cloud_->call(QStringLiteral("omiStatus"));
        const QVariantMap answer = co_await std::move(calling);
        if (!self || generation != generation_) co_return;
        const QVariant isLinked = answer.value(QStringLiteral("isLinked"));
        if (isLinked.typeId() == QMetaType::Bool && isLinked.toBool()) {
            stopPolling();
            linked_ = true;
            omiUid_ = textOf(answer.value(QStringLiteral("omiUid")));
            waitingForLink_ = false;
            linkExpiresAt_.reset();
            emit stateChanged();
        }
    } catch (...) {
        logger().w(QStringLiteral("OMI status poll failed"), LogError::fromCurrentException());
    }
}

void OmiController::cancelWaiting() {
    ++generation_;
    stopPolling();
    waitingForLink_ = false;
    linkExpiresAt_.reset();
    emit stateChanged();
}

QCoro::Task<void> OmiController::unlinkAccount() {
    QPointer<OmiController> self(this);
    busy_ = true;
    errorText_.reset();
    emit stateChanged();
    try {
        auto calling = cloud_->call(QStringLiteral("omiUnlink"));
        co_await std::move(calling);
        if (!self) co_return;
        linked_ = false;
        omiUid_.reset();
    } catch (...) {
        if (!self) throw;
        logger().e(QStringLiteral("Failed to unlink OMI account"), LogError::fromCurrentException());
        errorText_ = exceptionText(std::current_exception());
        busy_ = false;
        emit stateChanged();
        throw;
    }
    busy_ = false;
    emit stateChanged();
}

QCoro::Task<void> OmiController::resetUserData() {
    cancelWaiting();
    linkExpired_ = false;
    linked_ = false;
    omiUid_.reset();
    errorText_.reset();
    busy_ = false;
    emit stateChanged();
    co_return;
}
