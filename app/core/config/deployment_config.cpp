/*
 * Parses the embedded deployment JSON into a DeploymentConfig and lets a development run lay its
 * own values over it. builtIn() parses once and keeps the result, while current() prefers a
 * configuration installed by setCurrent(). The with... functions copy a base, check the override
 * and return the changed copy or nullopt, so a refusal changes nothing. The installDevelopment...
 * functions feed them from the environment, start from current() and install the result; overlays
 * for different models or services therefore add up. That state is one process-wide pointer, where
 * null means the built-in values.
 */
#include "deployment_config.h"
#include "development_network.h"

#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>

namespace {

// Absent and mistyped values both read as an empty string, which is how the configuration says
// "not set". find() on a value that is not an object returns end(), so passing one also gives an
// empty string.
QString text(const nlohmann::json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// Entries whose value is not a string are skipped one by one and the rest are kept. The result is
// ordered by key, whatever the order in the file.
std::map<QString, QString> table(const nlohmann::json &object) {
    std::map<QString, QString> out;
    if (!object.is_object()) return out;
    for (const auto &[key, value] : object.items())
        if (value.is_string()) out[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
    return out;
}

// The "speechModels" object: repository, pinned revision, and each file's size and SHA-256. A file
// without a positive size and a full digest is left out (it is then never downloaded).
void readSpeechModels(const nlohmann::json &speechModels, DeploymentConfig &c) {
    // Repository, revision and files are all overwritten, because withSpeechModels passes a copy
    // of a filled configuration. Without the clear(), files of the base would stay listed beside
    // the override's own and be addressed at the new repository.
    c.speechModelsRepository = text(speechModels, "repository");
    c.speechModelsRevision = text(speechModels, "revision");
    c.speechModelFiles.clear();
    if (!speechModels.is_object()) return;
    // value() throws on anything but an object, so the check above has to come first.
    if (const auto files = speechModels.value("files", nlohmann::json::object()); files.is_object()) {
        for (const auto &[name, entry] : files.items()) {
            if (!entry.is_object()) continue;
            const auto bytes = entry.find("bytes");
            // Trimmed and lower-cased before it is checked and stored, so a digest written in
            // capitals is kept in the lower-case form the configuration promises.
            const QString digest = text(entry, "sha256").trimmed().toLower();
            // The parser stores non-negative integers as unsigned, so -5 and 1024.0 are both
            // skipped here while 1024 goes on.
            if (bytes == entry.end() || !bytes->is_number_unsigned() || !isHexDigest(digest)) continue;
            const auto size = bytes->get<std::uint64_t>();
            // A size above the qint64 maximum has to be dropped before the conversion below, which
            // would turn it into a negative number.
            if (size == 0 || size > std::uint64_t(std::numeric_limits<qint64>::max())) continue;
            c.speechModelFiles[QString::fromStdString(name)] = {qint64(size), digest};
        }
    }
}

// "embeddingModel" and "diarizationModels": a refused pin is logged with its reason and leaves that
// model unconfigured (never downloaded).
void readModelPins(const nlohmann::json &root, DeploymentConfig &c) {
    c.embeddingModel.reset();
    c.diarizationModels.clear();
    QString why;
    if (const auto it = root.find("embeddingModel"); it != root.end()) {
        // The last part of the pin's path becomes the local file name: "onnx/model.onnx" gives
        // "model.onnx", and "onnx/" gives an empty name. If the pin itself parsed, `why` holds no
        // reason, so the log line supplies "no file name" instead.
        if (auto pin = ModelFilePin::fromJson(*it, &why); pin && isModelFileName(pin->file.section(QLatin1Char('/'), -1)))
            c.embeddingModel = std::move(pin);
        else
            logger().e("[Deployment] The embedding model's pin is refused (" + (pin ? QStringLiteral("no file name") : why) +
                       "); retrieval stays keyword-only");
    }
    if (const auto it = root.find("diarizationModels"); it != root.end()) {
        // The set is taken whole or not at all, since readModelFilePins returns one optional for
        // all the files. The cleared map then stays empty.
        if (auto pins = readModelFilePins(*it, &why)) c.diarizationModels = std::move(*pins);
        else logger().e("[Deployment] The speaker-separation models' pins are refused (" + why + ")");
    }
}

// A language-model pin is kept under the App's name of its file, which must be the pin's own.
std::optional<ModelFilePin> localLlmPin(const QString &name, const nlohmann::json &value, QString *why) {
    // The name is an arbitrary JSON key at this point, so the message quotes no more than its
    // first 80 characters.
    if (!isModelFileName(name)) {
        *why = QStringLiteral("\"%1\" is not a file name").arg(name.left(80));
        return std::nullopt;
    }
    std::optional<ModelFilePin> pin = ModelFilePin::fromJson(value, why);
    // Compares the last part of the pin's path with the key: under the key "a.gguf", a pin on
    // "models/a.gguf" is kept and one on "models/b.gguf" is refused.
    if (pin && pin->file.section(QLatin1Char('/'), -1) != name) {
        *why = name + QStringLiteral(": the pin names another file");
        return std::nullopt;
    }
    // Puts the model's name before the reason fromJson gave, because callers log or return `why`
    // without naming the model themselves.
    if (!pin) *why = name + QStringLiteral(": ") + *why;
    return pin;
}

// "localLlmModels": each model on its own; a refused pin leaves only that model without a download.
void readLocalLlmModels(const nlohmann::json &root, DeploymentConfig &c) {
    c.localLlmModels.clear();
    const auto it = root.find("localLlmModels");
    if (it == root.end()) return;
    if (!it->is_object()) {
        logger().e("[Deployment] The language models' pins are not an object; none is offered for download");
        return;
    }
    for (const auto &[key, value] : it->items()) {
        // Declared inside the loop so that a reason left by one model cannot show up in the
        // message of the next.
        QString why;
        if (auto pin = localLlmPin(QString::fromStdString(key), value, &why)) c.localLlmModels[QString::fromStdString(key)] = *pin;
        else logger().e("[Deployment] A language model's pin is refused (" + why + "); it is not offered for download");
    }
}

DeploymentConfig parse(const QByteArray &bytes) {
    DeploymentConfig c;
    // Text that does not parse becomes a null value, so broken JSON and JSON that is not an object
    // take the same exit: a default configuration with empty addresses.
    const auto root = JsonVariant::parseText<nlohmann::json>(bytes).value_or(nlohmann::json());
    if (!root.is_object()) {
        logger().e("[Deployment] Embedded deployment file is unreadable; cloud endpoints are unset");
        return c;
    }
    // A missing section is replaced by an empty object, so its fields read as empty strings
    // without a separate check. The sections below use the same pattern.
    const auto fb = root.value("firebase", nlohmann::json::object());
    // Filled by position: the order must match the declaration of FirebaseOptions. All members are
    // strings, so a swapped pair would still compile and put one value in the place of another.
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
    readModelPins(root, c);
    readLocalLlmModels(root, c);
    readSpeechModels(root.value("speechModels", nlohmann::json::object()), c);
    c.appcastUrl = text(root, "appcastUrl");
    const auto oauth = root.value("googleCalendarOAuth", nlohmann::json::object());
    c.googleOAuthAuthorizationUrl = text(oauth, "authorizationUrl");
    c.googleOAuthTokenUrl = text(oauth, "tokenUrl");
    c.googleDesktopClientId = text(oauth, "desktopClientId");
    c.microsoftSignInHost = text(root.value("microsoftCalendar", nlohmann::json::object()), "signInHost");
    const auto country = root.value("countryLookup", nlohmann::json::object());
    c.countryLookupPlainUrl = text(country, "plain");
    c.countryLookupJsonUrl = text(country, "json");
    const auto updates = root.value("updates", nlohmann::json::object());
    // The keys of "feedHosts" only label the entries; the lower-cased values are kept, in the
    // order of their keys.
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
    c.publicShareHost = text(accounts, "publicShareHost");
    c.publicShareHostEu = text(accounts, "publicShareHostEu");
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
    c.mailRecapTemplateId = text(mail, "recapTemplateId");
    c.mailRecapTemplateIdUnbranded = text(mail, "recapTemplateIdUnbranded");
    return c;
}

// Holds the installed configuration, or null while the built-in one is in force. As a static
// inside a function it is created on first use, so it does not depend on the initialisation order
// of other statics.
std::unique_ptr<DeploymentConfig> &installed() {
    static std::unique_ptr<DeploymentConfig> config;
    return config;
}

}  // namespace

const DeploymentConfig &DeploymentConfig::builtIn() {
    // Runs once, on the first call, and the result lasts for the rest of the process. A missing or
    // unreadable file is therefore logged once and not tried again.
    static const DeploymentConfig config = [] {
        // Registers the embedded resource explicitly, before the file is opened: when resources
        // are linked from a static library, the linker may leave out their automatic registration.
        // The argument must match the resource collection's name.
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

// The reference can point into the installed configuration, which setCurrent() and
// resetToBuiltIn() destroy. Copy what must outlive such a call.
const DeploymentConfig &DeploymentConfig::current() {
    if (installed()) return *installed();
    return builtIn();
}

void DeploymentConfig::setCurrent(const DeploymentConfig &config) {
    // The copy is complete before the old configuration is released, so `config` may itself be the
    // reference that current() returned.
    installed() = std::make_unique<DeploymentConfig>(config);
}

void DeploymentConfig::resetToBuiltIn() { installed().reset(); }

bool isConfiguredAddress(const QString &address) {
    const QString trimmed = address.trimmed();
    // A bare host gets a scheme first, because QUrl would otherwise read "example.com" as a path
    // and report no host.
    const QUrl url = trimmed.contains(QLatin1String("://")) ? QUrl(trimmed, QUrl::StrictMode)
                                                             : QUrl(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) return false;
    const QString host = url.host().toLower();
    // The leading dot limits the match to whole labels: "api.invalid" is refused, while
    // "notinvalid" is an ordinary name. An empty address has no host and answers false as well.
    return !host.isEmpty() && host != QLatin1String("invalid") && !host.endsWith(QLatin1String(".invalid"));
}

QString DeploymentConfig::speechModelUrl(const QString &fileName) const {
    // An empty result means "no address". The file must be listed, so a caller never gets an
    // address for a file without a known size and digest.
    if (speechModelsRepository.isEmpty() || speechModelsRevision.isEmpty() || !speechModelFiles.count(fileName)) return {};
    // Trailing slashes are removed so the joined path has no double slash: repository
    // ".../owner/name/", revision "abc" and file "x.bin" give ".../owner/name/resolve/abc/x.bin".
    QString base = speechModelsRepository;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/resolve/") + speechModelsRevision + QLatin1Char('/') + fileName;
}

std::optional<DeploymentConfig> DeploymentConfig::withSpeechModels(const DeploymentConfig &base, const QByteArray &text,
                                                                   QString *error) {
    auto refuse = [error](const QString &why) -> std::optional<DeploymentConfig> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Checked before parsing, so an oversized text costs no parse. The limit is 65536 bytes, and a
    // text of exactly that length still passes.
    if (text.size() > kMaxSpeechModelsOverrideBytes)
        return refuse(QStringLiteral("longer than %1 bytes").arg(kMaxSpeechModelsOverrideBytes));
    const auto root = JsonVariant::parseText<nlohmann::json>(text);
    if (!root || !root->is_object()) return refuse(QStringLiteral("not a JSON object"));
    // The override is read into a copy; `base` stays as it was, and a refusal further down simply
    // drops the copy.
    DeploymentConfig c = base;
    readSpeechModels(*root, c);
    // Only a server on this machine: the override serves test and development runs.
    const QUrl repository(c.speechModelsRepository);
    const QString scheme = repository.scheme();
    const QHostAddress host(repository.host());
    const bool loopback = repository.host() == QLatin1String("localhost") || host.isLoopback();
    if (!repository.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !loopback)
        return refuse(QStringLiteral("the repository is not an http(s) address on this machine"));
    // speechModelUrl puts the revision into the path as one segment; a slash in it would shift the
    // file to another path.
    if (c.speechModelsRevision.isEmpty() || c.speechModelsRevision.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("no revision"));
    // It re-pins the files this build lists and adds none: the App asks for no other name.
    for (const auto &[name, file] : c.speechModelFiles)
        if (!base.speechModelFiles.count(name)) return refuse(QStringLiteral("unknown file ") + name);
    // readSpeechModels has already dropped entries without a usable size or digest, so an override
    // whose entries were all dropped ends here rather than replacing the built-in files with an
    // empty list.
    if (c.speechModelFiles.empty()) return refuse(QStringLiteral("no file with a size and a SHA-256"));
    return c;
}

namespace {

using PinOverlay = std::optional<DeploymentConfig> (*)(const DeploymentConfig &, const QByteArray &, QString *);

// Installs the development pins `text` of `variable` over the ones in force: only beside the
// development cloud, and refused whole on any fault. `comesFrom` and `source` name in the log where
// the models now come from; `kept` says what stays when they are refused.
void installDevelopmentPins(const char *variable, const QByteArray &text, PinOverlay overlay, const char *comesFrom,
                            QString (*source)(const DeploymentConfig &), const char *kept) {
    // An unset variable and an empty one look the same here, and neither is worth a log line.
    if (text.isEmpty()) return;
    const QString name = QString::fromLatin1(variable);
    if (!DevelopmentCloud::fromEnvironment()) {
        logger().w("[Deployment] " + name + " is ignored without the development cloud");
        return;
    }
    QString error;
    // The overlay starts from the values in force, not from builtIn(), so pins installed earlier
    // for other models survive this one.
    const std::optional<DeploymentConfig> config = overlay(DeploymentConfig::current(), text, &error);
    if (!config) {
        logger().e("[Deployment] " + name + " is refused (" + error + "); " + QString::fromLatin1(kept));
        return;
    }
    DeploymentConfig::setCurrent(*config);
    logger().i(QStringLiteral("[Deployment] ") + QString::fromLatin1(comesFrom) + source(*config));
}

}  // namespace

void DeploymentConfig::installDevelopmentSpeechModels() {
    // The variable's name is passed beside its value because the helper needs it for the log
    // lines.
    installDevelopmentPins(
        "ROZI_DEV_SPEECH_MODELS", qgetenv("ROZI_DEV_SPEECH_MODELS"), &withSpeechModels, "Speech models come from ",
        [](const DeploymentConfig &c) { return c.speechModelsRepository; }, "the built-in speech models stay");
}

namespace {

// Shared first step of the overrides for speaker-separation, embedding and language models. It
// writes the reason into *error itself, so callers just return nullopt when it fails. The size is
// checked before the parse.
std::optional<nlohmann::json> overrideObject(const QByteArray &text, QString *error) {
    if (text.size() > DeploymentConfig::kMaxModelPinsOverrideBytes) {
        if (error) *error = QStringLiteral("longer than %1 bytes").arg(DeploymentConfig::kMaxModelPinsOverrideBytes);
        return std::nullopt;
    }
    auto root = JsonVariant::parseText<nlohmann::json>(text);
    if (!root || !root->is_object()) {
        if (error) *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return root;
}

}  // namespace

std::optional<DeploymentConfig> DeploymentConfig::withDiarizationModels(const DeploymentConfig &base, const QByteArray &text,
                                                                        QString *error) {
    auto refuse = [error](const QString &why) -> std::optional<DeploymentConfig> {
        if (error) *error = why;
        return std::nullopt;
    };
    const auto root = overrideObject(text, error);
    if (!root) return std::nullopt;
    QString why;
    auto pins = readModelFilePins(*root, &why);
    if (!pins) return refuse(why);
    // Each file must be one the base knows and must sit on this machine. Together with the loop
    // after it, this makes the two sets of names equal: with a base of A and B, an override of A
    // and C fails on C here, and one of A alone fails on B below.
    for (const auto &[name, pin] : *pins) {
        if (!base.diarizationModels.count(name)) return refuse(QStringLiteral("unknown file ") + name);
        if (!pin.isLoopback()) return refuse(name + QStringLiteral(": the repository is not an http(s) address on this machine"));
    }
    // The set is used whole: a file left out would keep a remote address beside loopback ones.
    for (const auto &[name, pin] : base.diarizationModels)
        if (!pins->count(name)) return refuse(QStringLiteral("no pin for ") + name);
    DeploymentConfig c = base;
    c.diarizationModels = std::move(*pins);
    return c;
}

namespace {

// One embedding-model pin object on a repository on this machine.
std::optional<ModelFilePin> developmentEmbeddingPin(const QByteArray &text, QString *error) {
    auto refuse = [error](const QString &why) -> std::optional<ModelFilePin> {
        if (error) *error = why;
        return std::nullopt;
    };
    // On failure *error is already filled in, so refuse() is not used and the more exact reason is
    // kept.
    const auto root = overrideObject(text, error);
    if (!root) return std::nullopt;
    QString why;
    auto pin = ModelFilePin::fromJson(*root, &why);
    if (!pin) return refuse(why);
    // The same file-name rule as for the built-in pin in readModelPins, so an override cannot
    // bring in a pin the deployment file would have been refused for.
    if (!isModelFileName(pin->file.section(QLatin1Char('/'), -1))) return refuse(QStringLiteral("no file name"));
    if (!pin->isLoopback()) return refuse(QStringLiteral("the repository is not an http(s) address on this machine"));
    return pin;
}

}  // namespace

std::optional<DeploymentConfig::DevelopmentEmbeddingModel> DeploymentConfig::developmentEmbeddingModel(const QByteArray &text,
                                                                                                       QString *error) {
    const QByteArray trimmed = text.trimmed();
    // The first character picks the form. Once the text starts with a brace, a fault in the pin is
    // reported as such and the comma-separated form is not tried.
    if (trimmed.startsWith('{')) {
        const auto pin = developmentEmbeddingPin(trimmed, error);
        if (!pin) return std::nullopt;
        return DevelopmentEmbeddingModel{pin->url(), pin->sha256, pin->bytes};
    }
    auto refuse = [error]() -> std::optional<DevelopmentEmbeddingModel> {
        if (error) *error = QStringLiteral("neither a pin object nor \"url,sha256,size\" with a loopback url");
        return std::nullopt;
    };
    if (trimmed.size() > kMaxModelPinsOverrideBytes) return refuse();
    const QStringList parts = QString::fromUtf8(trimmed).split(QLatin1Char(','));
    // Exactly three parts are required, so a url that itself contains a comma is refused rather
    // than cut short.
    if (parts.size() != 3) return refuse();
    const QString url = parts[0].trimmed();
    const QString digest = parts[1].trimmed();
    bool ok = false;
    // `ok` turns false for text that is not a number and for one too large for 64 bits. Zero
    // parses but is refused below, as is a negative size.
    const qint64 bytes = parts[2].trimmed().toLongLong(&ok);
    // The digest is not lower-cased in this form, so capitals are refused, unlike in
    // "speechModels". The anchors demand that the whole text is the digest.
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    const QUrl parsed(url);
    const bool web = parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https");
    if (!ok || bytes <= 0 || !hex.match(digest).hasMatch() || !parsed.isValid() || !web || !isLoopbackOrigin(parsed))
        return refuse();
    return DevelopmentEmbeddingModel{url, digest, bytes};
}

std::optional<DeploymentConfig> DeploymentConfig::withEmbeddingModel(const DeploymentConfig &base, const QByteArray &text,
                                                                     QString *error) {
    // Unlike the other model overrides, this one does not compare with `base`: it also sets a
    // model where the base has none.
    auto pin = developmentEmbeddingPin(text, error);
    if (!pin) return std::nullopt;
    DeploymentConfig c = base;
    c.embeddingModel = std::move(pin);
    return c;
}

std::optional<DeploymentConfig> DeploymentConfig::withLocalLlmModels(const DeploymentConfig &base, const QByteArray &text,
                                                                     QString *error) {
    auto refuse = [error](const QString &why) -> std::optional<DeploymentConfig> {
        if (error) *error = why;
        return std::nullopt;
    };
    const auto root = overrideObject(text, error);
    if (!root) return std::nullopt;
    std::map<QString, ModelFilePin> pins;
    // One faulty entry refuses the whole override, whereas readLocalLlmModels skips a refused pin
    // and keeps the others.
    for (const auto &[key, value] : root->items()) {
        const QString name = QString::fromStdString(key);
        QString why;
        const std::optional<ModelFilePin> pin = localLlmPin(name, value, &why);
        if (!pin) return refuse(why);
        if (!base.localLlmModels.count(name)) return refuse(QStringLiteral("unknown file ") + name.left(80));
        if (!pin->isLoopback()) return refuse(name + QStringLiteral(": the repository is not an http(s) address on this machine"));
        pins[name] = *pin;
    }
    // An empty object passes the loop untouched. Refusing it keeps the built-in models and
    // guarantees the first entry that installDevelopmentLocalLlmModels reads for its log line.
    if (pins.empty()) return refuse(QStringLiteral("no pin"));
    DeploymentConfig c = base;
    // Replaces the map instead of merging into it: with a base of A and B and an override of A,
    // the result pins A alone and B is no longer offered for download.
    c.localLlmModels = std::move(pins);
    return c;
}

void DeploymentConfig::installDevelopmentLocalLlmModels() {
    // The log names the repository of the first model by name order; begin() is valid because
    // withLocalLlmModels refuses an empty set.
    installDevelopmentPins(
        "ROZI_DEV_LLM_MODELS", qgetenv("ROZI_DEV_LLM_MODELS"), &withLocalLlmModels, "Language models come from ",
        [](const DeploymentConfig &c) { return c.localLlmModels.begin()->second.repository; }, "the built-in language models stay");
}

void DeploymentConfig::installDevelopmentModelPins() {
    // The two installs are independent: when this one is refused, the embedding model below is
    // still tried.
    installDevelopmentPins(
        "ROZI_DEV_DIARIZATION_MODELS", qgetenv("ROZI_DEV_DIARIZATION_MODELS"), &withDiarizationModels,
        "Speaker-separation models come from ", [](const DeploymentConfig &c) { return c.diarizationModels.begin()->second.repository; },
        "the built-in models stay");
    // Only the pin form: the older "url,sha256,size" form is read where the embedding service starts.
    const QByteArray embedding = qgetenv("ROZI_DEV_EMBEDDING_MODEL").trimmed();
    if (!embedding.startsWith('{')) return;
    // The lambda may dereference embeddingModel because it runs after a successful overlay, and
    // withEmbeddingModel has then set it.
    installDevelopmentPins(
        "ROZI_DEV_EMBEDDING_MODEL", embedding, &withEmbeddingModel, "The embedding model comes from ",
        [](const DeploymentConfig &c) { return c.embeddingModel->repository; }, "the built-in model stays");
}

namespace {

// The root ("http://127.0.0.1:<port>") of a development cloud at `origin`: an http address on this
// machine with a port and no path; nullopt for anything else.
std::optional<QString> developmentCloudRoot(const QString &origin) {
    const QUrl url(origin.trimmed());
    // port() is -1 when the address names none, so the port must be written out; 0 is refused too.
    // A lone "/" counts as no path.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !isLoopbackOrigin(url) || url.port() <= 0 ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return std::nullopt;
    // Through QUrl, so that an IPv6 host keeps its brackets.
    QUrl rootUrl;
    // Built from the host and port alone, so user info, a query or a fragment in `origin` is not
    // carried over. The result has no trailing slash, which lets callers append paths such as
    // "/token".
    rootUrl.setScheme(QStringLiteral("http"));
    rootUrl.setHost(url.host());
    rootUrl.setPort(url.port());
    return rootUrl.toString();
}

}  // namespace

std::optional<DeploymentConfig> DeploymentConfig::withDevelopmentCalendar(const DeploymentConfig &base, const QString &origin) {
    const std::optional<QString> found = developmentCloudRoot(origin);
    if (!found) return std::nullopt;
    const QString &root = *found;
    const QUrl url(origin.trimmed());
    DeploymentConfig c = base;
    c.googleOAuthAuthorizationUrl = root + QStringLiteral("/o/oauth2/v2/auth");
    c.googleOAuthTokenUrl = root + QStringLiteral("/token");
    // Fills a gap only: a client id that is already configured stays in use.
    if (c.googleDesktopClientId.trimmed().isEmpty()) c.googleDesktopClientId = kDevelopmentDesktopClientId;
    const QString store = root + QStringLiteral("/storeCalendarTokensHttp");
    // Adds or overwrites this one function in both regional tables and leaves their other entries
    // alone. Both get the same address, so an account's region makes no difference to the store.
    c.httpFunctionsDefault[QStringLiteral("storeCalendarTokensHttp")] = store;
    c.httpFunctionsEu[QStringLiteral("storeCalendarTokensHttp")] = store;
    // The bare host, without scheme or port, which is why `origin` is parsed again instead of
    // using `root`.
    c.microsoftSignInHost = url.host();
    return c;
}

std::optional<DeploymentConfig> DeploymentConfig::withDevelopmentProxy(const DeploymentConfig &base, const QString &origin) {
    const std::optional<QString> root = developmentCloudRoot(origin);
    if (!root) return std::nullopt;
    DeploymentConfig c = base;
    // Unlike the calendar token store, each table gets its own route, so the region still shows in
    // the path that is requested.
    c.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = *root + QStringLiteral("/us-central1/proxyPortkeyHttp");
    c.httpFunctionsEu[QStringLiteral("proxyPortkeyHttp")] = *root + QStringLiteral("/europe-west3/proxyPortkeyHttp");
    return c;
}

void DeploymentConfig::installDevelopmentProxy() {
    const std::optional<DevelopmentCloud> dev = DevelopmentCloud::fromEnvironment();
    if (!dev) return;
    // Builds on current(). This overlay and the calendar one change different fields and table
    // keys, so the two can be installed in either order with the same result.
    const std::optional<DeploymentConfig> config = withDevelopmentProxy(current(), dev->origin);
    if (!config) {
        logger().w("[Deployment] The development cloud is not on this machine; model requests keep the built-in proxy");
        return;
    }
    setCurrent(*config);
    logger().i("[Deployment] Model requests go to the development cloud's proxy");
}

void DeploymentConfig::installDevelopmentCalendar() {
    const std::optional<DevelopmentCloud> dev = DevelopmentCloud::fromEnvironment();
    if (!dev) return;
    // An origin that developmentCloudRoot refuses leaves the configuration in force as it is; the
    // warning below is the only effect.
    const std::optional<DeploymentConfig> config = withDevelopmentCalendar(current(), dev->origin);
    if (!config) {
        logger().w("[Deployment] The development cloud is not on this machine; calendar sign-ins keep their built-in endpoints");
        return;
    }
    setCurrent(*config);
    logger().i("[Deployment] Calendar sign-ins go to the development cloud");
}

// Reads the environment anew on each call. A non-blank origin alone decides whether there is a
// development cloud; the project falls back to a default and the secret may stay empty. The form
// of the origin is checked later, in developmentCloudRoot.
std::optional<DevelopmentCloud> DevelopmentCloud::fromEnvironment() {
    const QString origin = qEnvironmentVariable("ROZI_CLOUD_DEV_ORIGIN").trimmed();
    if (origin.isEmpty()) return std::nullopt;
    QString project = qEnvironmentVariable("ROZI_CLOUD_DEV_PROJECT").trimmed();
    if (project.isEmpty()) project = QStringLiteral("rozi-dev");
    return DevelopmentCloud{origin, project, qEnvironmentVariable("ROZI_CLOUD_DEV_SECRET").trimmed()};
}
