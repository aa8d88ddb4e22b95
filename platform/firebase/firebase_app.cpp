/*
 * Builds and owns the service clients of one cloud project and hands them out by reference. The
 * constructor checks service URLs before it creates authentication and app attestation; databases
 * and function clients are created on first use and kept per database id or region. They all
 * receive the same app object. Destruction closes the network first, then deletes databases and
 * function clients while authentication still exists.
 */
#include "firebase_app.h"

#include "app_check.h"
#include "auth.h"
#include "errors.h"
#include "firestore.h"
#include "functions.h"

namespace firebase {

namespace {
FirebaseApp *g_instance = nullptr;
}

FirebaseOptions FirebaseOptions::forLocalServer(const QUrl &origin, const QString &projectId) {
    QString base = origin.toString(QUrl::StripTrailingSlash);
    FirebaseOptions o;
    o.projectId = projectId;
    o.apiKey = QStringLiteral("local-dev-key");
    o.authBaseUrl = base + QStringLiteral("/identitytoolkit.googleapis.com");
    o.secureTokenBaseUrl = base + QStringLiteral("/securetoken.googleapis.com");
    o.firestoreBaseUrl = base;
    o.functionsBaseUrl = base + QStringLiteral("/{projectId}/{region}");
    o.appCheckBaseUrl = base;
    o.vertexAiBaseUrl = base + QStringLiteral("/firebasevertexai.googleapis.com");
    return o;
}

FirebaseApp::FirebaseApp(FirebaseOptions options, QObject *parent) : QObject(parent), options_(std::move(options)) {
    for (const QString &base : {options_.authBaseUrl, options_.secureTokenBaseUrl, options_.firestoreBaseUrl, options_.appCheckBaseUrl}) {
        if (!isAllowedServiceUrl(QUrl(base)))
            throw FirebaseException(QStringLiteral("core"), QStringLiteral("invalid-argument"),
                                    QStringLiteral("Service URL must be https, or http on a loopback address: ") + base);
    }
    // Braces can't stand in a host name, so the template is checked with sample values filled in:
    // the default host then starts with us-central1-p. options_ keeps its placeholders.
    QString functions = options_.functionsBaseUrl;
    functions.replace(QStringLiteral("{region}"), QStringLiteral("us-central1")).replace(QStringLiteral("{projectId}"), QStringLiteral("p"));
    if (!isAllowedServiceUrl(QUrl(functions)))
        throw FirebaseException(QStringLiteral("core"), QStringLiteral("invalid-argument"),
                                QStringLiteral("Functions URL must be https, or http on a loopback address: ") + options_.functionsBaseUrl);
    network_.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);  // tokens never follow to another host
    network_.setAutoDeleteReplies(false);
    // appCheck_ is still null while FirebaseAuth is constructed, so that constructor must not call
    // appCheck().
    auth_ = std::make_unique<FirebaseAuth>(*this);
    appCheck_ = std::make_unique<AppCheck>(*this);
}

FirebaseApp::~FirebaseApp() {
    // The closing order: first refuse new requests and end every request and batch wait in flight
    // with the closing error, while every member is still alive (the callers they resume run on
    // here and now, and may still call into the app); only then delete the members.
    network_.closing().close();
    // Another app may have been installed since, and its pointer must stay.
    if (g_instance == this) g_instance = nullptr;
    firestores_.clear();
    functions_.clear();
}

FirebaseAuth &FirebaseApp::auth() { return *auth_; }
AppCheck &FirebaseApp::appCheck() { return *appCheck_; }

Firestore &FirebaseApp::firestore(const QString &databaseId) {
    // One id gives the same object on each call, with its listeners and cache. If the constructor
    // throws, the slot stays null and the next call tries again.
    auto &slot = firestores_[databaseId];
    if (!slot) slot = std::make_unique<Firestore>(*this, databaseId);
    return *slot;
}

FirebaseFunctions &FirebaseApp::functions(const QString &region) {
    auto &slot = functions_[region];
    if (!slot) slot = std::make_unique<FirebaseFunctions>(*this, region);
    return *slot;
}

FirebaseApp *FirebaseApp::instance() { return g_instance; }
void FirebaseApp::setInstance(FirebaseApp *app) { g_instance = app; }

}  // namespace firebase
