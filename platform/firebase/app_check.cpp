/*
 * Keeps one attestation token in memory and asks the installed provider for another when less than
 * a minute is left or a refresh is forced; cachedToken answers at once and leaves the wait to a
 * getToken it does not await.
 */
#include "app_check.h"

#include <QPointer>

#include "runtime/clock.h"
#include "runtime/logger.h"

namespace firebase {

AppCheck::AppCheck(FirebaseApp &app, QObject *parent) : QObject(parent), app_(app) {}

void AppCheck::setProvider(Provider provider) {
    provider_ = std::move(provider);
    token_.reset();
}

std::optional<QString> AppCheck::cachedToken(bool) {
    if (token_ && Clock::instance().now().addSecs(60) < token_->expireTime) return token_->token;
    if (provider_ && !refreshing_) refreshInBackground();
    return std::nullopt;
}

QCoro::Task<void> AppCheck::refreshInBackground() {
    co_await getToken(true);
}

QCoro::Task<std::optional<QString>> AppCheck::getToken(bool forceRefresh) {
    if (!forceRefresh && token_ && Clock::instance().now().addSecs(60) < token_->expireTime) co_return QString(token_->token);
    if (!provider_) co_return std::nullopt;
    QPointer self(this);
    refreshing_ = true;
    std::optional<AppCheckToken> fresh;
    try {
        // Called through a copy, so that setProvider can replace provider_ during the wait without
        // destroying the callable in use.
        Provider provider = provider_;
        fresh = co_await provider(false);
    } catch (const std::exception &) {
        if (self) logger().w(QStringLiteral("[AppCheck] Attestation token unavailable"));
    }
    // The object may have been destroyed during the wait.
    if (!self) co_return std::nullopt;
    refreshing_ = false;
    if (!fresh) co_return std::nullopt;
    token_ = fresh;
    emit tokenChanged();
    co_return QString(token_->token);
}

}  // namespace firebase
