#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "model_file_pin.h"

#include <map>
#include <optional>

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
    // SHA-256 (lowercase hexadecimal) of the large Whisper model file; empty when none is configured.
    QString largeWhisperModelSha256;
    // The retrieval-embedding model at a pinned revision ("embeddingModel", one pin); none when the
    // deployment names none or its pin is refused. The App keeps it under the pin's file name.
    std::optional<ModelFilePin> embeddingModel;
    // The speaker-separation model set ("diarizationModels"), by the App's name of each file
    // ("segmentation.onnx", "embedding.onnx"); empty when the deployment names none or any of its
    // pins is refused.
    std::map<QString, ModelFilePin> diarizationModels;
    // The catalogue's language models ("localLlmModels"), by the App's name of each file (which is
    // also the pin's file name); a model without a pin is not offered for download. A pin that is
    // refused, or that names another file, is left out and logged.
    std::map<QString, ModelFilePin> localLlmModels;
    // The Whisper base and small models this platform fetches when they are not installed: the
    // repository ("https://host/owner/name"), the pinned revision, and each file's size and
    // SHA-256 (lowercase hexadecimal).
    struct SpeechModelFile {
        qint64 bytes = 0;
        QString sha256;
    };
    QString speechModelsRepository;
    QString speechModelsRevision;
    std::map<QString, SpeechModelFile> speechModelFiles;
    // The address of one of those files at the pinned revision; empty when it is not listed or
    // no repository is configured.
    QString speechModelUrl(const QString &fileName) const;
    // The update feed (appcast) the host's updater reads.
    QString appcastUrl;
    // Google's OAuth 2.0 endpoints for the desktop calendar sign-in, and the desktop client's id.
    // The client secret is never part of this file: the sign-in's caller takes it from the
    // deployment's environment; it is never written or logged.
    QString googleOAuthAuthorizationUrl;
    QString googleOAuthTokenUrl;
    QString googleDesktopClientId;
    // The Microsoft identity platform's sign-in host: the only host an Outlook sign-in address may name.
    QString microsoftSignInHost;
    // IP geolocation: one service answering the caller's country as a plain two-letter code, one
    // answering a JSON object with `country_code`.
    QString countryLookupPlainUrl;
    QString countryLookupJsonUrl;
    // The hosts an update feed may be fetched from (lower case; the default feed's host among them).
    QStringList updateFeedHosts;
    // The page the host opens for an interactive update check; empty: the check is only logged.
    QString releasePageUrl;
    // The product's review page on G2 and the host of the referral link ("https://<host>/friend").
    QString g2ReviewUrl;
    QString referralHost;
    // Cloud speech-to-text services: the base URL ("https://host[:port]") of each API.
    QString deepgramApiBase;
    QString openAiApiBase;
    QString xaiApiBase;
    // Accounts: the web application's https origin (its browser sign-in pages), the token-exchange
    // HTTP function (one address for every region), the link hosts (the web application's primary
    // and secondary hosts, the wearable claim host), the Google web client id, the product web
    // site, the trust centre and the support page.
    QString webAppOrigin;
    QString tokenExchangeUrl;
    // The hosts of public share links ("/s/<id>"), one for accounts of the EU data region.
    QString publicShareHost;
    QString publicShareHostEu;
    QString webAppPrimaryHost;
    QString webAppSecondaryHost;
    QString claimHost;
    QString googleWebClientId;
    QString websiteUrl;
    QString trustCenterUrl;
    QString supportUrl;
    // Mail the App sends through the cloud mailer: the sender's name, its no-reply address and the
    // support address the notices name.
    QString mailSenderName;
    QString mailNoReplyAddress;
    QString mailSupportAddress;
    // The mail service's two recap templates (16 lowercase letters and digits each): the standard
    // one and the one without the product's branding.
    QString mailRecapTemplateId;
    QString mailRecapTemplateIdUnbranded;

    // A development run's speech model source: `text` is a "speechModels" object (repository,
    // revision, files with their size and SHA-256) that replaces the one of `base`. Refused (nullopt,
    // the reason in *error) unless the repository is an http(s) address on this machine and every
    // file is one `base` lists, re-pinned with a size and a full digest; downloads are checked
    // against the digests it names.
    static constexpr qsizetype kMaxSpeechModelsOverrideBytes = 64 * 1024;
    static std::optional<DeploymentConfig> withSpeechModels(const DeploymentConfig &base, const QByteArray &text,
                                                            QString *error = nullptr);
    // Installs ROZI_DEV_SPEECH_MODELS (the text above) over the values in force, only beside the
    // development cloud (DevelopmentCloud::fromEnvironment); a refusal is logged and changes nothing.
    static void installDevelopmentSpeechModels();

    // A development run's speaker-separation models: `text` is a "diarizationModels" object that
    // re-pins every file `base` lists to a repository on this machine. Refused (nullopt, the reason
    // in *error) for a text longer than kMaxModelPinsOverrideBytes, a pin refused by
    // ModelFilePin::fromJson, a repository that is not on this machine, or a set that names a file
    // `base` does not list or leaves one out.
    static constexpr qsizetype kMaxModelPinsOverrideBytes = 64 * 1024;
    static std::optional<DeploymentConfig> withDiarizationModels(const DeploymentConfig &base, const QByteArray &text,
                                                                 QString *error = nullptr);
    // A development run's retrieval-embedding model: `text` is one "embeddingModel" pin on a
    // repository on this machine; refused as above.
    static std::optional<DeploymentConfig> withEmbeddingModel(const DeploymentConfig &base, const QByteArray &text,
                                                              QString *error = nullptr);
    // The retrieval-embedding model a ROZI_DEV_EMBEDDING_MODEL text names, in either of its forms: a
    // pin object (refused as above) or the older "url,sha256,size" with an http(s) url on this
    // machine, a lowercase digest and a positive size. Nullopt, the reason in *error, for anything else.
    struct DevelopmentEmbeddingModel {
        QString url;
        QString sha256;
        qint64 bytes = 0;
    };
    static std::optional<DevelopmentEmbeddingModel> developmentEmbeddingModel(const QByteArray &text, QString *error = nullptr);
    // Installs ROZI_DEV_DIARIZATION_MODELS and ROZI_DEV_EMBEDDING_MODEL (a pin object; the older
    // "url,sha256,size" form is the embedding service's own) over the values in force, only beside
    // the development cloud; a refusal is logged and changes nothing.
    static void installDevelopmentModelPins();

    // A development run's language models: `text` is a "localLlmModels" object whose pins replace
    // the built-in ones. Refused (nullopt, the reason in *error) for a text longer than
    // kMaxModelPinsOverrideBytes, a pin refused by ModelFilePin::fromJson, a name `base` does not
    // pin, a pin whose file is not that name, or a repository that is not on this machine.
    static std::optional<DeploymentConfig> withLocalLlmModels(const DeploymentConfig &base, const QByteArray &text,
                                                              QString *error = nullptr);
    // Installs ROZI_DEV_LLM_MODELS (the text above) over the values in force, only beside the
    // development cloud; a refusal is logged and changes nothing.
    static void installDevelopmentLocalLlmModels();

    // A development run's calendar sign-ins against the loopback development cloud at `origin`
    // ("http://127.0.0.1:<port>"): Google's authorization and token endpoints, the calendar token
    // store (both regions) and the Microsoft sign-in host become the development cloud's, and a
    // desktop client id is named when none is configured. Nullopt unless `origin` is an http address
    // on this machine. Never a secret: the desktop secret stays with the environment.
    static std::optional<DeploymentConfig> withDevelopmentCalendar(const DeploymentConfig &base, const QString &origin);
    static inline const QString kDevelopmentDesktopClientId = QStringLiteral("rozi-dev-desktop.apps.loopback");
    // Installs withDevelopmentCalendar for the development cloud named in the environment
    // (DevelopmentCloud::fromEnvironment); nothing without one.
    static void installDevelopmentCalendar();
    // A development run's language-model requests against the loopback development cloud at
    // `origin`: "proxyPortkeyHttp" becomes its "/us-central1/…" and "/europe-west3/…" routes.
    // Nullopt unless `origin` is an http address on this machine (as withDevelopmentCalendar).
    static std::optional<DeploymentConfig> withDevelopmentProxy(const DeploymentConfig &base, const QString &origin);
    // Installs withDevelopmentProxy for the development cloud named in the environment; nothing
    // without one.
    static void installDevelopmentProxy();

    // The values embedded in the build.
    static const DeploymentConfig &builtIn();
    // The values in force: builtIn() until setCurrent() installs others.
    static const DeploymentConfig &current();
    static void setCurrent(const DeploymentConfig &config);
    static void resetToBuiltIn();
};

// Whether `address` (an http(s) address or a bare host name) names a host a user can reach: one
// outside the reserved ".invalid" domain the built-in placeholder values use. Screens show an
// address only then, and otherwise say that none is configured.
bool isConfiguredAddress(const QString &address);

// The loopback development cloud that `./rozi run` starts and names in the environment
// (ROZI_CLOUD_DEV_ORIGIN, ROZI_CLOUD_DEV_PROJECT); it stands in for every cloud service,
// remote configuration included.
struct DevelopmentCloud {
    QString origin;     // "http://127.0.0.1:<port>"
    QString projectId;  // "rozi-dev" unless named
    // What its browser sign-in pages and token exchange ask for (ROZI_CLOUD_DEV_SECRET); empty when not given.
    QString signInSecret;
    // Nullopt when no development cloud is named.
    static std::optional<DevelopmentCloud> fromEnvironment();
};
