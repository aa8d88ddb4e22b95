#pragma once

// A calendar authorisation's sources, scripted with the old member names: each answer a test sets
// runs its function; one it leaves unset answers as a missing neighbour did (a call or a token
// refresh that fails, nobody signed in, the configured token store, the real desktop browser flow).
// The script converts to the authorisation's environment, its configuration read once.
#include "features/calendar/google_calendar_auth.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct GoogleCalendarAuthTwin final : GoogleCalendarAuth::Sources {
    struct Script {
        std::function<GoogleCalendarAuthConfig()> config;
        std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)> call;
        std::function<QString()> currentUid;
        std::function<QCoro::Task<QString>()> freshIdToken;
        std::function<std::optional<QString>()> regionalStoreTokensUrl;
        std::function<QCoro::Task<std::optional<DesktopCalendarOAuthResult>>(
            QString clientId, QString clientSecret, DesktopCalendarOAuth::RegisterCancel registerCancel, QStringList scopes,
            bool selectAccount)>
            desktopAuthorize;
        QNetworkAccessManager *network = nullptr;
        std::optional<QSslConfiguration> tls;
        operator GoogleCalendarAuth::Environment() const {
            return GoogleCalendarAuth::Environment{std::make_shared<GoogleCalendarAuthTwin>(*this),
                                                   config ? config() : GoogleCalendarAuthConfig{}, network, tls};
        }
    };
    explicit GoogleCalendarAuthTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        if (s.call) return s.call(std::move(name), std::move(data));
        return failing<firebase::Map>("no cloud functions");
    }
    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QCoro::Task<QString> freshIdToken() override {
        if (s.freshIdToken) return s.freshIdToken();
        return failing<QString>("no cloud authentication");
    }
    std::optional<QString> regionalStoreTokensUrl() const override {
        return s.regionalStoreTokensUrl ? s.regionalStoreTokensUrl() : std::nullopt;
    }
    QCoro::Task<std::optional<DesktopCalendarOAuthResult>> desktopAuthorize(QString clientId, QString clientSecret,
                                                                           DesktopCalendarOAuth::RegisterCancel registerCancel,
                                                                           QStringList scopes, bool selectAccount) override {
        if (s.desktopAuthorize)
            return s.desktopAuthorize(std::move(clientId), std::move(clientSecret), std::move(registerCancel), std::move(scopes),
                                      selectAccount);
        return GoogleCalendarAuth::desktopBrowserFlow(std::move(clientId), std::move(clientSecret), std::move(registerCancel),
                                                      std::move(scopes), selectAccount);
    }

    Script s;

private:
    template <typename T>
    static QCoro::Task<T> failing(const char *what) {
        throw std::runtime_error(what);
        co_return T{};
    }
};
