#pragma once

// The recap e-mail's sources, scripted with the old member names: each answer a test sets runs its
// function; one it leaves unset answers as a missing neighbour did (nobody signed in, no address,
// an unreadable user document, sync and the team's policy off, no chat, no summary parts, no
// catalogue). The script converts to the mailer's sources.
#include "features/notifications/mailer_send_service.h"
#include "l10n/app_localizations.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct RecapEmailSourcesTwin final : MailerSendService::RecapSources {
    using Json = nlohmann::ordered_json;
    struct Script {
        std::function<QString()> uid;
        std::function<QString()> accountEmail;
        std::function<QCoro::Task<std::optional<Json>>(QString uid)> userDocument;
        std::function<bool()> cloudSyncEnabled;
        std::function<bool()> recapEmailsDisabledByPolicy;
        std::function<QCoro::Task<Json>(std::optional<QString> cloudId, std::optional<qint64> localId)> chat;
        std::function<Json(const QString &recap)> summaryParts;
        std::function<AppLocalizations()> texts;
        operator std::shared_ptr<MailerSendService::RecapSources>() const { return std::make_shared<RecapEmailSourcesTwin>(*this); }
    };
    explicit RecapEmailSourcesTwin(Script script) : s(std::move(script)) {}

    QString uid() override { return s.uid ? s.uid() : QString(); }
    QString accountEmail() override { return s.accountEmail ? s.accountEmail() : QString(); }
    QCoro::Task<std::optional<Json>> userDocument(QString uid) override {
        if (!s.userDocument) throw std::runtime_error("The user document cannot be read");
        co_return co_await s.userDocument(std::move(uid));
    }
    bool cloudSyncEnabled() override { return s.cloudSyncEnabled && s.cloudSyncEnabled(); }
    bool recapEmailsDisabledByPolicy() override { return s.recapEmailsDisabledByPolicy && s.recapEmailsDisabledByPolicy(); }
    QCoro::Task<Json> chat(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        if (!s.chat) co_return Json::array();
        co_return co_await s.chat(std::move(cloudId), localId);
    }
    Json summaryParts(const QString &recap) override { return s.summaryParts ? s.summaryParts(recap) : Json::array(); }
    AppLocalizations texts() override {
        if (!s.texts) throw std::runtime_error("No message catalogue for the recap e-mail");
        return s.texts();
    }

    Script s;
};
