/*
 * Issues a random sign-in state and later checks the returned one against it, with SecureStorage
 * holding the value in between. generateState() has to finish before verifyState() can match.
 */
#include "features/accounts/secure_auth_handler.h"

#include "runtime/secure_storage.h"
#include "runtime/logger.h"

#include <QRandomGenerator>

QString SecureAuthHandler::encodeState(const QByteArray &bytes) {
    // For 16 bytes, five groups of 3 give 20 characters and the last byte gives 2 plus "==", so
    // 24.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

QCoro::Task<QString> SecureAuthHandler::generateState() {
    QByteArray bytes(16, Qt::Uninitialized);
    for (char &b : bytes) b = char(QRandomGenerator::system()->bounded(256));
    const QString state = encodeState(bytes);
    co_await SecureStorage::instance().write(QString::fromLatin1(kStateKey), state);
    co_return state;
}

QCoro::Task<bool> SecureAuthHandler::verifyState(QString state) {
    if (state.isEmpty()) co_return false;
    std::optional<QString> stored;
    try {
        stored = co_await SecureStorage::instance().read(QString::fromLatin1(kStateKey));
    } catch (const std::exception &e) {
        logger().w("[SecureAuth] Could not read the sign-in state", e);
        co_return false;
    }
    if (!stored || stored->isEmpty() || *stored != state) co_return false;
    // Deletion comes before the success answer, so a later call with the same state finds nothing
    // stored and gets false.
    try {
        co_await SecureStorage::instance().remove(QString::fromLatin1(kStateKey));
    } catch (const std::exception &e) {
        // A state that cannot be deleted could be replayed: refuse it.
        logger().w("[SecureAuth] Could not delete the used sign-in state", e);
        co_return false;
    }
    co_return true;
}
