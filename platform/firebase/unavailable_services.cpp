/*
 * Gives the analytics and messaging classes bodies that do no work and report the service as
 * unavailable. Each method throws an exception built by the helper for its service.
 */
#include "unavailable_services.h"

namespace firebase {

namespace {
FirebaseUnavailableException analyticsUnavailable() {
    return FirebaseUnavailableException(QStringLiteral("firebase_analytics"), QStringLiteral("Analytics is not available on this platform."));
}
FirebaseUnavailableException messagingUnavailable() {
    return FirebaseUnavailableException(QStringLiteral("firebase_messaging"), QStringLiteral("Messaging is not available on this platform."));
}
}  // namespace

QCoro::Task<void> FirebaseAnalytics::logEvent(QString, Map) {
    throw analyticsUnavailable();
    // Never reached, but the keyword makes this function a coroutine: the exception is then
    // captured in the task and rethrown when the caller awaits it, instead of escaping from the
    // call itself. The methods below rely on the same form.
    co_return;
}
QCoro::Task<void> FirebaseAnalytics::setUserId(QString) {
    throw analyticsUnavailable();
    co_return;
}
QCoro::Task<void> FirebaseAnalytics::setAnalyticsCollectionEnabled(bool) {
    throw analyticsUnavailable();
    co_return;
}
QCoro::Task<QString> FirebaseMessaging::getToken() {
    throw messagingUnavailable();
    co_return QString();
}
QCoro::Task<void> FirebaseMessaging::deleteToken() {
    throw messagingUnavailable();
    co_return;
}
QCoro::Task<void> FirebaseMessaging::subscribeToTopic(QString) {
    throw messagingUnavailable();
    co_return;
}

}  // namespace firebase
