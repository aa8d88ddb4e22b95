/*
 * Runs callable cloud functions as coroutines. callValue sets the 60 s limit and hands over to
 * invoke, which finds the app, resolves the name for the account's region and awaits the answer.
 * call passes that answer through asMap, while callLongRunning goes to invoke directly with its
 * own options. The app set through setApp is shared by the whole process.
 */
#include "features/cloud/callable_service.h"

#include "core/config/firebase_config.h"
#include "features/cloud/regional_firestore_service.h"

#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/functions.h>

#include <QPointer>

namespace {

// A QPointer, so an installed app that is destroyed reads as null and cloudApp falls back to the
// default instance.
QPointer<firebase::FirebaseApp> &installedApp() {
    static QPointer<firebase::FirebaseApp> app;
    return app;
}

firebase::FirebaseApp &cloudApp() {
    if (installedApp()) return *installedApp();
    if (firebase::FirebaseApp *app = firebase::FirebaseApp::instance()) return *app;
    // Carries "unavailable", so isTransientSharedListFailure counts a missing app among the
    // failures worth a retry.
    throw firebase::FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("The cloud app is not set up."));
}

// Parameters are taken by value because the coroutine can outlive the caller's arguments.
QCoro::Task<firebase::Value> invoke(QString name, firebase::Value data, firebase::HttpsCallableOptions options) {
    firebase::FirebaseApp &app = cloudApp();
    const auto [functions, resolvedName] =
        FirebaseConfig::callableFor(app, name, RegionalFirestoreService::signedInAccountRegion());
    firebase::HttpsCallable callable = functions->httpsCallable(resolvedName, options);
    co_return co_await callable.call(std::move(data));
}

// The result's data as a map: null reads as an empty map, any other shape is an error.
firebase::Map asMap(const firebase::Value &result, const QString &name) {
    if (result.isMap()) return result.map();
    if (result.isNull()) return firebase::Map();
    throw firebase::FirebaseFunctionsException(QStringLiteral("internal"),
                                               QStringLiteral("The function %1 answered something other than a map.").arg(name));
}

}  // namespace

QCoro::Task<firebase::Value> CallableService::callValue(QString name, firebase::Value data) {
    firebase::HttpsCallableOptions options;
    options.timeout = kDefaultTimeout;
    co_return co_await invoke(std::move(name), std::move(data), options);
}

QCoro::Task<firebase::Map> CallableService::call(QString name, firebase::Map data) {
    // The name is copied, not moved, because asMap still needs it for its error text after the
    // wait.
    const firebase::Value result = co_await callValue(name, firebase::Value(std::move(data)));
    co_return asMap(result, name);
}

QCoro::Task<firebase::Map> CallableService::callLongRunning(firebase::Map data) {
    firebase::HttpsCallableOptions options;
    options.timeout = kLongRunningTimeout;
    options.limitedUseAppCheckTokens = false;
    const firebase::Value result =
        co_await invoke(QStringLiteral("onUserDeleted"), firebase::Value(std::move(data)), options);
    co_return asMap(result, QStringLiteral("onUserDeleted"));
}

bool CallableService::isTransientSharedListFailure(const std::exception &error) {
    // Exceptions of another type are not transient, and neither is the "internal" that asMap
    // throws.
    const auto *functionsError = dynamic_cast<const firebase::FirebaseFunctionsException *>(&error);
    if (!functionsError) return false;
    const QString &code = functionsError->code();
    return code == QLatin1String("unavailable") || code == QLatin1String("deadline-exceeded") ||
           code == QLatin1String("resource-exhausted") || code == QLatin1String("cancelled");
}

// Null removes the installed app, and cloudApp then uses the default instance again.
void CallableService::setApp(firebase::FirebaseApp *app) { installedApp() = app; }
