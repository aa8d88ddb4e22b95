#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <map>
#include <memory>

#include "http_client.h"
#include "net/service_url.h"

class SecureStorage;

namespace firebase {

class FirebaseAuth;
class Firestore;
class FirebaseFunctions;
class AppCheck;

// Where the cloud services live and how the client behaves. Every base URL comes from here, so
// the same code talks to the real services or to a loopback fake.
struct FirebaseOptions {
    QString projectId;
    QString apiKey;
    QString appId;
    QString authBaseUrl = QStringLiteral("https://identitytoolkit.googleapis.com");
    QString secureTokenBaseUrl = QStringLiteral("https://securetoken.googleapis.com");
    QString firestoreBaseUrl = QStringLiteral("https://firestore.googleapis.com");
    // "{region}" and "{projectId}" are replaced; the function name is appended.
    QString functionsBaseUrl = QStringLiteral("https://{region}-{projectId}.cloudfunctions.net");
    QString appCheckBaseUrl = QStringLiteral("https://firebaseappcheck.googleapis.com");
    // Vertex AI's generative models (the AI client's Vertex AI backend).
    QString vertexAiBaseUrl = QStringLiteral("https://firebasevertexai.googleapis.com");
    // Origins ("https://host[:port]") of HTTP functions that receive the user's ID and attestation
    // tokens, besides the callable functions' own origin in any region. A request to any other
    // address goes out without them.
    QStringList httpFunctionOrigins;
    // Folder of the document database's local cache; empty: the application data folder.
    QString cacheDirectory;
    // How often listeners ask the server for changes.
    std::chrono::milliseconds pollInterval{10'000};
    // Bound of one request to the authentication and database services.
    std::chrono::milliseconds requestTimeout{30'000};
    // Bound of a default-source read before it falls back to the cache.
    std::chrono::milliseconds onlineReadTimeout{10'000};
    // Key under which the signed-in session's refresh token is kept in secure storage.
    QString sessionStorageKey = QStringLiteral("firebase_auth_session");

    // Options whose services all live under one loopback origin (the fake, rozi-cloud-dev).
    static FirebaseOptions forLocalServer(const QUrl &origin, const QString &projectId = QStringLiteral("rozi-dev"));
};

// True for https, and for http only when the host is a loopback address (the rule every
// service client shares).
using net::isAllowedServiceUrl;

// One configured connection to the cloud project: authentication, document databases (one per
// database id), callable functions (one client per region) and app attestation.
class FirebaseApp : public QObject {
    Q_OBJECT
public:
    // Throws FirebaseException("invalid-argument") when a base URL is neither https nor loopback http.
    explicit FirebaseApp(FirebaseOptions options, QObject *parent = nullptr);
    ~FirebaseApp() override;

    const FirebaseOptions &options() const { return options_; }
    QNetworkAccessManager *network() { return &network_; }
    // Set for good when the app's destruction begins: from then on every request and wait of the
    // layer ends with its service's "cancelled" error, and nothing of it retries.
    bool isClosing() const { return network_.closing().closed(); }
    Closing &closing() { return network_.closing(); }
    // Begins the closing order now (the destructor does it otherwise): the program calls it when it
    // quits, so that the callers it resumes run while everything they use is still alive. The
    // members stay until the destructor; every call from now on ends with "cancelled" at once.
    void close() { network_.closing().close(); }

    FirebaseAuth &auth();
    // "(default)" or a named database such as "rozi-eu".
    Firestore &firestore(const QString &databaseId = QStringLiteral("(default)"));
    FirebaseFunctions &functions(const QString &region = QStringLiteral("us-central1"));
    AppCheck &appCheck();

    // The process-wide app, when start-up installed one (not owned).
    static FirebaseApp *instance();
    static void setInstance(FirebaseApp *app);

private:
    FirebaseOptions options_;
    http::Network network_;
    std::unique_ptr<FirebaseAuth> auth_;
    std::unique_ptr<AppCheck> appCheck_;
    std::map<QString, std::unique_ptr<Firestore>> firestores_;
    std::map<QString, std::unique_ptr<FirebaseFunctions>> functions_;
};

}  // namespace firebase
