#pragma once

#include <QString>

#include <map>

// Deployment values of this build: the cloud project's SDK options, the base URLs of its cloud
// functions and public API, the remote configuration endpoint, the crash-report DSN and the
// models host and the update feed. The built-in values come from the embedded deployment file; start-up or a test
// may install others.
struct DeploymentConfig {
    struct FirebaseOptions {
        QString apiKey;
        QString appId;
        QString messagingSenderId;
        QString projectId;
        QString storageBucket;
        QString androidClientId;
        QString iosClientId;
        QString iosBundleId;
    };

    FirebaseOptions firebase;
    // Base of callable functions; "{region}" and "{projectId}" are replaced.
    QString callableBaseUrl;
    std::map<QString, QString> httpFunctionsDefault;
    std::map<QString, QString> httpFunctionsEu;
    QString apiBaseDefault;
    QString apiBaseEu;
    QString remoteConfigBaseUrl;
    QString remoteConfigRealtimeBaseUrl;
    QString sentryDsn;
    QString modelsHost;
    // The update feed (appcast) the host's updater reads.
    QString appcastUrl;

    // The values embedded in the build.
    static const DeploymentConfig &builtIn();
    // The values in force: builtIn() until setCurrent() installs others.
    static const DeploymentConfig &current();
    static void setCurrent(const DeploymentConfig &config);
    static void resetToBuiltIn();
};
