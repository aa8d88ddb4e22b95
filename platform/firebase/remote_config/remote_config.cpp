#include "remote_config.h"

#include "net/service_url.h"
#include "runtime/clock.h"
#include "runtime/signal_wait.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using nlohmann::ordered_json;

namespace firebase {

namespace {

constexpr int kMaxRetryDoublings = 6;

bool usableBaseUrl(const QString &text) { return net::isAllowedServiceUrl(QUrl(text)); }

QString join(const QString &base, const QString &path) {
    QString b = base;
    while (b.endsWith('/')) b.chop(1);
    return b + path;
}

// A fetched entry's text: strings as they are, other scalars in their JSON text.
std::optional<QString> entryText(const ordered_json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean() || value.is_number()) return QString::fromStdString(value.dump());
    return std::nullopt;
}

ordered_json snapshotJson(const std::map<QString, QString> &entries, const QString &version) {
    ordered_json e = ordered_json::object();
    for (const auto &[k, v] : entries) e[k.toStdString()] = v.toStdString();
    return ordered_json{{"templateVersion", version.toStdString()}, {"entries", e}};
}

std::map<QString, QString> entriesFrom(const ordered_json &json) {
    std::map<QString, QString> out;
    if (!json.is_object()) return out;
    for (const auto &[k, v] : json.items())
        if (v.is_string()) out[QString::fromStdString(k)] = QString::fromStdString(v.get<std::string>());
    return out;
}

QString textOf(const ordered_json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

}  // namespace

// ------------------------------------------------------------------------------ values

qint64 RemoteConfigValue::asInt() const {
    bool ok = false;
    const qint64 v = text_.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

double RemoteConfigValue::asDouble() const {
    bool ok = false;
    const double v = text_.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

bool RemoteConfigValue::asBool() const {
    static const QSet<QString> truthy = {"1", "true", "t", "yes", "y", "on"};
    return truthy.contains(text_.trimmed().toLower());
}

bool RemoteConfigValue::isInt() const {
    bool ok = false;
    text_.trimmed().toLongLong(&ok);
    return ok;
}

bool RemoteConfigValue::isDouble() const {
    bool ok = false;
    const double v = text_.trimmed().toDouble(&ok);
    return ok && std::isfinite(v);
}

bool RemoteConfigValue::isBool() const {
    static const QSet<QString> words = {"1", "true", "t", "yes", "y", "on", "0", "false", "f", "no", "n", "off"};
    return words.contains(text_.trimmed().toLower());
}

// ------------------------------------------------------------------------------ client

RemoteConfig::RemoteConfig(RemoteConfigOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)) {
    if (options_.realtimeBaseUrl.isEmpty() || !usableBaseUrl(options_.realtimeBaseUrl))
        options_.realtimeBaseUrl = options_.baseUrl;
    configured_ = usableBaseUrl(options_.baseUrl) && !options_.projectId.isEmpty();
    if (!configured_)
        logger().w("[RemoteConfig] Service address is not usable; running on defaults: " + options_.baseUrl);
    load();
    if (appInstanceId_.isEmpty()) appInstanceId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

RemoteConfig::~RemoteConfig() {
    listening_ = false;
    // Deleting the stream ends its wait now, which would otherwise outlive this service.
    if (stream_) {
        stream_->abort();
        delete stream_.data();
    }
}

QNetworkAccessManager *RemoteConfig::network() {
    if (options_.network) return options_.network;
    if (!ownNetwork_) ownNetwork_ = new QNetworkAccessManager(this);
    return ownNetwork_;
}

void RemoteConfig::setDefaults(const std::map<QString, DefaultValue> &defaults) {
    defaults_.clear();
    for (const auto &[key, value] : defaults) {
        defaults_[key] = std::visit(
            [](const auto &v) -> QString {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) return v;
                else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
                else if constexpr (std::is_same_v<T, qint64>) return QString::number(v);
                else return QString::fromStdString(ordered_json(v).dump());
            },
            value);
    }
}

RemoteConfigValue RemoteConfig::getValue(const QString &key) const {
    if (auto it = active_.entries.find(key); it != active_.entries.end())
        return {it->second, RemoteConfigValueSource::Remote};
    if (auto it = defaults_.find(key); it != defaults_.end()) return {it->second, RemoteConfigValueSource::Default};
    return {};
}

namespace {
void warnMalformed(const QString &key, const RemoteConfigValue &value, const char *type, const char *fallback) {
    if (value.asString().isEmpty()) return;
    logger().w(QStringLiteral("[RemoteConfig] Value of %1 is not %2; reading it as %3").arg(key, type, fallback));
}
}  // namespace

qint64 RemoteConfig::getInt(const QString &key) const {
    const RemoteConfigValue value = getValue(key);
    if (!value.isInt()) warnMalformed(key, value, "an integer", "0");
    return value.asInt();
}

double RemoteConfig::getDouble(const QString &key) const {
    const RemoteConfigValue value = getValue(key);
    if (!value.isDouble()) warnMalformed(key, value, "a number", "0");
    return value.asDouble();
}

bool RemoteConfig::getBool(const QString &key) const {
    const RemoteConfigValue value = getValue(key);
    if (!value.isBool()) warnMalformed(key, value, "a boolean", "false");
    return value.asBool();
}

QMap<QString, RemoteConfigValue> RemoteConfig::getAll() const {
    QMap<QString, RemoteConfigValue> all;
    for (const auto &[k, v] : defaults_) all.insert(k, getValue(k));
    for (const auto &[k, v] : active_.entries) all.insert(k, getValue(k));
    return all;
}

QCoro::Task<void> RemoteConfig::fetch() {
    if (!configured_) throw RemoteConfigException("unavailable", "remote configuration service is not configured");
    if (lastFetchStatus_ == RemoteConfigFetchStatus::Success && lastFetchTime_ && fetched_) {
        const qint64 age = lastFetchTime_->msecsTo(Clock::instance().now());
        if (age >= 0 && age < settings_.minimumFetchInterval.count()) co_return;  // answered from the cache
    }
    co_await fetchNow();
}

QCoro::Task<void> RemoteConfig::fetchNow() {
    QNetworkRequest request(QUrl(join(options_.baseUrl, "/v1/projects/" + options_.projectId +
                                                           "/namespaces/firebase:fetch")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("X-Goog-Api-Key", options_.apiKey.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    ordered_json body = {
        {"appInstanceId", appInstanceId_.toStdString()},
        {"appId", options_.appId.toStdString()},
        {"languageCode", QLocale::system().name().replace('_', '-').toStdString()},
        {"timeZone", QString::fromUtf8(QTimeZone::systemTimeZoneId()).toStdString()},
        {"sdkVersion", "rozi-1"},
    };

    QPointer<RemoteConfig> self(this);
    QNetworkReply *reply = network()->post(request, QByteArray::fromStdString(body.dump()));
    QPointer<QNetworkReply> alive(reply);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });
    auto timedOut = std::make_shared<bool>(false);
    ClockTimer *timer = Clock::instance().createTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, reply, [timedOut, reply] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(settings_.fetchTimeout);
    if (!reply->isFinished()) co_await signalOrDestroyed(reply, &QNetworkReply::finished);
    // The reply goes with its network manager, which may be this service's own.
    if (!alive) owned.release();
    if (!self) throw RemoteConfigException("unavailable", "remote configuration service was closed");
    if (!alive) throw RemoteConfigException("network", "remote configuration request abandoned");
    timer->stop();

    auto fail = [this](const QString &code, const QString &message) {
        lastFetchStatus_ = code == "throttled" ? RemoteConfigFetchStatus::Throttled : RemoteConfigFetchStatus::Failure;
        save();
        return RemoteConfigException(code, message);
    };
    if (*timedOut) throw fail("timeout", "Timed out.");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) throw fail("network", "remote configuration unreachable: " + reply->errorString());
    if (status == 429) throw fail("throttled", "remote configuration fetch throttled (429)");
    if (status < 200 || status > 299) throw fail("server", QString("remote configuration answered %1").arg(status));

    const QByteArray bytes = reply->readAll();
    const auto json = JsonVariant::parseText(bytes).value_or(ordered_json());
    if (!json.is_object()) throw fail("malformed", "remote configuration answer is not a JSON object");
    const QString state = textOf(json, "state");
    Snapshot next;
    next.templateVersion = textOf(json, "templateVersion");
    if (state == "NO_CHANGE") {
        next = fetched_ ? *fetched_ : active_;
    } else if (state == "NO_TEMPLATE" || state == "EMPTY_CONFIG") {
        // The project has no values: the fetched configuration is empty.
    } else {
        const auto entries = json.find("entries");
        if (entries != json.end() && !entries->is_object())
            throw fail("malformed", "remote configuration entries are not an object");
        if (entries != json.end()) {
            for (const auto &[key, value] : entries->items()) {
                if (auto text = entryText(value)) {
                    next.entries[QString::fromStdString(key)] = *text;
                } else {
                    logger().w("[RemoteConfig] Ignoring value of unsupported type for key " +
                               QString::fromStdString(key));
                }
            }
        }
    }
    fetched_ = std::move(next);
    lastFetchTime_ = Clock::instance().now();
    lastFetchStatus_ = RemoteConfigFetchStatus::Success;
    save();
}

bool RemoteConfig::activate() {
    if (!fetched_) return false;
    const bool changed = fetched_->entries != active_.entries || fetched_->templateVersion != active_.templateVersion;
    active_ = *fetched_;
    save();
    return changed;
}

QCoro::Task<bool> RemoteConfig::fetchAndActivate() {
    co_await fetch();
    co_return activate();
}

// ------------------------------------------------------------------------------ real time

void RemoteConfig::startRealtimeUpdates() {
    if (listening_ || !configured_) return;
    listening_ = true;
    runRealtime();
}

void RemoteConfig::stopRealtimeUpdates() {
    listening_ = false;
    if (stream_) stream_->abort();
}

QCoro::Task<void> RemoteConfig::runRealtime() {
    QPointer<RemoteConfig> self(this);
    int failures = 0;
    while (self && listening_) {
        QNetworkRequest request(QUrl(join(options_.realtimeBaseUrl, "/v1/projects/" + options_.projectId +
                                                                       "/namespaces/firebase:streamFetchInvalidations")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("X-Goog-Api-Key", options_.apiKey.toUtf8());
        const ordered_json body = {
            {"project", options_.projectId.toStdString()},
            {"namespace", "firebase"},
            {"lastKnownVersionNumber", active_.templateVersion.isEmpty() ? "0" : active_.templateVersion.toStdString()},
            {"appId", options_.appId.toStdString()},
            {"appInstanceId", appInstanceId_.toStdString()},
        };
        QNetworkReply *reply = network()->post(request, QByteArray::fromStdString(body.dump()));
        QPointer<QNetworkReply> alive(reply);
        stream_ = reply;
        streamBuffer_.clear();
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { handleRealtimeChunk(reply->readAll()); });
        if (!reply->isFinished()) co_await signalOrDestroyed(reply, &QNetworkReply::finished);
        // Closing the service deletes the stream (or its network manager does). A shared network
        // manager that goes first, while the service still listens, ends the updates: said, and
        // no longer reported as listening.
        if (!alive) {
            if (self && listening_) {
                listening_ = false;
                stream_ = nullptr;
                emit realtimeError(QStringLiteral("real-time stream ended: its network connection was closed"));
            }
            co_return;
        }
        if (!self) {
            reply->deleteLater();
            co_return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->bytesAvailable() > 0) handleRealtimeChunk(reply->readAll());
        reply->deleteLater();
        if (!listening_) co_return;
        if (status < 200 || status > 299) {
            ++failures;
            emit realtimeError(QString("real-time stream ended with %1: %2").arg(status).arg(reply->errorString()));
        } else {
            failures = 0;
        }
        const auto delay = options_.realtimeRetryDelay * (1 << std::min(failures, kMaxRetryDoublings));
        co_await sleepWhileAlive(this, delay);
    }
}

void RemoteConfig::handleRealtimeChunk(const QByteArray &chunk) {
    streamBuffer_ += chunk;
    // The stream carries one JSON object per notice, possibly inside an open array.
    for (;;) {
        const qsizetype open = streamBuffer_.indexOf('{');
        if (open < 0) {
            streamBuffer_.clear();
            return;
        }
        const qsizetype close = streamBuffer_.indexOf('}', open);
        if (close < 0) {
            streamBuffer_.remove(0, open);
            return;
        }
        const QByteArray object = streamBuffer_.mid(open, close - open + 1);
        streamBuffer_.remove(0, close + 1);
        const auto json = JsonVariant::parseText(object).value_or(ordered_json());
        if (!json.is_object()) {
            emit realtimeError("malformed real-time notice");
            continue;
        }
        bool ok = false;
        const qint64 version = textOf(json, "latestTemplateVersionNumber").toLongLong(&ok);
        if (!ok) continue;
        const qint64 known = (fetched_ ? fetched_->templateVersion : active_.templateVersion).toLongLong();
        if (version > known) onNewTemplate(version);
    }
}

QCoro::Task<void> RemoteConfig::onNewTemplate(qint64 version) {
    QPointer<RemoteConfig> self(this);
    try {
        co_await fetchNow();
    } catch (const std::exception &e) {
        if (self) emit realtimeError(QString("fetch of template %1 failed: %2").arg(version).arg(e.what()));
        co_return;
    }
    if (!self || !fetched_) co_return;
    QSet<QString> changed;
    for (const auto &[k, v] : fetched_->entries) {
        auto it = active_.entries.find(k);
        if (it == active_.entries.end() || it->second != v) changed.insert(k);
    }
    for (const auto &[k, v] : active_.entries)
        if (!fetched_->entries.count(k)) changed.insert(k);
    if (!changed.isEmpty()) emit configUpdated(changed);
}

// ------------------------------------------------------------------------------ cache file

void RemoteConfig::load() {
    if (options_.cacheFile.isEmpty()) return;
    QFile file(options_.cacheFile);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        logger().w("[RemoteConfig] Cannot read the cache file; starting without cached values");
        writable_ = false;
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const auto json = JsonVariant::parseText(bytes).value_or(ordered_json());
    if (!json.is_object()) {
        // The first free "<name>.corrupt", "<name>.2.corrupt", …: an earlier copy is never replaced.
        QString aside = options_.cacheFile + ".corrupt";
        for (int n = 2; QFileInfo::exists(aside); ++n) aside = options_.cacheFile + QStringLiteral(".%1.corrupt").arg(n);
        if (!QFile::rename(options_.cacheFile, aside)) writable_ = false;
        logger().w("[RemoteConfig] Cache file is unreadable; kept aside as " + QFileInfo(aside).fileName() +
                   " and starting without cached values");
        return;
    }
    appInstanceId_ = textOf(json, "appInstanceId");
    if (auto a = json.find("active"); a != json.end() && a->is_object())
        active_ = {entriesFrom(a->value("entries", ordered_json::object())), textOf(*a, "templateVersion")};
    if (auto f = json.find("fetched"); f != json.end() && f->is_object())
        fetched_ = Snapshot{entriesFrom(f->value("entries", ordered_json::object())), textOf(*f, "templateVersion")};
    if (auto t = json.find("lastFetchTimeMs"); t != json.end() && t->is_number_integer())
        lastFetchTime_ = QDateTime::fromMSecsSinceEpoch(t->get<qint64>(), Qt::UTC);
    const QString status = textOf(json, "lastFetchStatus");
    if (status == "success") lastFetchStatus_ = RemoteConfigFetchStatus::Success;
    else if (status == "failure") lastFetchStatus_ = RemoteConfigFetchStatus::Failure;
    else if (status == "throttled") lastFetchStatus_ = RemoteConfigFetchStatus::Throttled;
}

void RemoteConfig::save() const {
    if (options_.cacheFile.isEmpty() || !writable_) return;
    ordered_json json = ordered_json::object();
    json["appInstanceId"] = appInstanceId_.toStdString();
    json["active"] = snapshotJson(active_.entries, active_.templateVersion);
    json["fetched"] = fetched_ ? snapshotJson(fetched_->entries, fetched_->templateVersion) : ordered_json();
    json["lastFetchTimeMs"] = lastFetchTime_ ? ordered_json(lastFetchTime_->toMSecsSinceEpoch()) : ordered_json();
    const char *status = "none";
    switch (lastFetchStatus_) {
    case RemoteConfigFetchStatus::Success: status = "success"; break;
    case RemoteConfigFetchStatus::Failure: status = "failure"; break;
    case RemoteConfigFetchStatus::Throttled: status = "throttled"; break;
    case RemoteConfigFetchStatus::NoFetchYet: break;
    }
    json["lastFetchStatus"] = status;
    QDir().mkpath(QFileInfo(options_.cacheFile).absolutePath());
    QSaveFile file(options_.cacheFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(json.dump(2))) < 0 || !file.commit())
        logger().w("[RemoteConfig] Could not write the cache file " + options_.cacheFile);
}

}  // namespace firebase
