#include "deployment_config.h"

#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

QString text(const nlohmann::json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

std::map<QString, QString> table(const nlohmann::json &object) {
    std::map<QString, QString> out;
    if (!object.is_object()) return out;
    for (const auto &[key, value] : object.items())
        if (value.is_string()) out[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
    return out;
}

DeploymentConfig parse(const QByteArray &bytes) {
    DeploymentConfig c;
    const auto root = JsonVariant::parseText<nlohmann::json>(bytes).value_or(nlohmann::json());
    if (!root.is_object()) {
        logger().e("[Deployment] Embedded deployment file is unreadable; cloud endpoints are unset");
        return c;
    }
    const auto fb = root.value("firebase", nlohmann::json::object());
    c.firebase = {text(fb, "apiKey"),        text(fb, "appId"),         text(fb, "messagingSenderId"),
                  text(fb, "projectId"),     text(fb, "storageBucket"), text(fb, "androidClientId"),
                  text(fb, "iosClientId"),   text(fb, "iosBundleId")};
    c.callableBaseUrl = text(root, "callableBaseUrl");
    const auto http = root.value("httpFunctions", nlohmann::json::object());
    c.httpFunctionsDefault = table(http.value("default", nlohmann::json::object()));
    c.httpFunctionsEu = table(http.value("eu", nlohmann::json::object()));
    const auto api = root.value("apiBase", nlohmann::json::object());
    c.apiBaseDefault = text(api, "default");
    c.apiBaseEu = text(api, "eu");
    c.remoteConfigBaseUrl = text(root, "remoteConfigBaseUrl");
    c.remoteConfigRealtimeBaseUrl = text(root, "remoteConfigRealtimeBaseUrl");
    c.sentryDsn = text(root, "sentryDsn");
    c.modelsHost = text(root, "modelsHost");
    c.largeWhisperModelSha256 = text(root, "largeWhisperModelSha256");
    c.localLlmModelSha256 = table(root.value("localLlmModelSha256", nlohmann::json::object()));
    const auto speechModels = root.value("speechModels", nlohmann::json::object());
    c.speechModelsRepository = text(speechModels, "repository");
    c.speechModelsRevision = text(speechModels, "revision");
    if (const auto files = speechModels.value("files", nlohmann::json::object()); files.is_object()) {
        for (const auto &[name, entry] : files.items()) {
            if (!entry.is_object()) continue;
            const auto bytes = entry.find("bytes");
            const QString digest = text(entry, "sha256").trimmed().toLower();
            if (bytes == entry.end() || !bytes->is_number_unsigned() || digest.size() != 64) continue;
            c.speechModelFiles[QString::fromStdString(name)] = {bytes->get<qint64>(), digest};
        }
    }
    c.appcastUrl = text(root, "appcastUrl");
    const auto country = root.value("countryLookup", nlohmann::json::object());
    c.countryLookupPlainUrl = text(country, "plain");
    c.countryLookupJsonUrl = text(country, "json");
    const auto updates = root.value("updates", nlohmann::json::object());
    for (const auto &[key, value] : table(updates.value("feedHosts", nlohmann::json::object())))
        c.updateFeedHosts.append(value.toLower());
    c.releasePageUrl = text(updates, "releasePage");
    const auto prompts = root.value("prompts", nlohmann::json::object());
    c.g2ReviewUrl = text(prompts, "g2ReviewUrl");
    c.referralHost = text(prompts, "referralHost");
    const auto speech = root.value("speechToText", nlohmann::json::object());
    c.deepgramApiBase = text(speech, "deepgram");
    c.openAiApiBase = text(speech, "openai");
    c.xaiApiBase = text(speech, "xai");
    const auto accounts = root.value("accounts", nlohmann::json::object());
    c.webAppOrigin = text(accounts, "webAppOrigin");
    c.tokenExchangeUrl = text(accounts, "tokenExchangeUrl");
    c.webAppPrimaryHost = text(accounts, "webAppPrimaryHost");
    c.webAppSecondaryHost = text(accounts, "webAppSecondaryHost");
    c.claimHost = text(accounts, "claimHost");
    c.googleWebClientId = text(accounts, "googleWebClientId");
    c.websiteUrl = text(accounts, "website");
    c.trustCenterUrl = text(accounts, "trustCenter");
    c.supportUrl = text(accounts, "support");
    const auto mail = root.value("mail", nlohmann::json::object());
    c.mailSenderName = text(mail, "senderName");
    c.mailNoReplyAddress = text(mail, "noReplyAddress");
    c.mailSupportAddress = text(mail, "supportAddress");
    return c;
}

std::unique_ptr<DeploymentConfig> &installed() {
    static std::unique_ptr<DeploymentConfig> config;
    return config;
}

}  // namespace

const DeploymentConfig &DeploymentConfig::builtIn() {
    static const DeploymentConfig config = [] {
        Q_INIT_RESOURCE(rozi_deployment);
        QFile file(":/rozi/deployment.json");
        if (!file.open(QIODevice::ReadOnly)) {
            logger().e("[Deployment] Embedded deployment file is missing; cloud endpoints are unset");
            return DeploymentConfig{};
        }
        return parse(file.readAll());
    }();
    return config;
}

const DeploymentConfig &DeploymentConfig::current() {
    if (installed()) return *installed();
    return builtIn();
}

void DeploymentConfig::setCurrent(const DeploymentConfig &config) {
    installed() = std::make_unique<DeploymentConfig>(config);
}

void DeploymentConfig::resetToBuiltIn() { installed().reset(); }

QString DeploymentConfig::speechModelUrl(const QString &fileName) const {
    if (speechModelsRepository.isEmpty() || speechModelsRevision.isEmpty() || !speechModelFiles.count(fileName)) return {};
    QString base = speechModelsRepository;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/resolve/") + speechModelsRevision + QLatin1Char('/') + fileName;
}

std::optional<DevelopmentCloud> DevelopmentCloud::fromEnvironment() {
    const QString origin = qEnvironmentVariable("ROZI_CLOUD_DEV_ORIGIN").trimmed();
    if (origin.isEmpty()) return std::nullopt;
    QString project = qEnvironmentVariable("ROZI_CLOUD_DEV_PROJECT").trimmed();
    if (project.isEmpty()) project = QStringLiteral("rozi-dev");
    return DevelopmentCloud{origin, project};
}
