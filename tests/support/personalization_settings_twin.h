#pragma once

// The vocabulary card's neighbours, scripted with the old member names: an unset one answers as a
// missing neighbour did (no vocabulary, no toast, nothing copied or opened). The script converts to
// the model's neighbours.
#include "features/settings/personalization_settings_model.h"

#include <functional>
#include <memory>

struct PersonalizationSettingsTwin final : PersonalizationSettingsModel::Neighbours {
    struct Script {
        std::function<settings_ports::Vocabulary *()> vocabulary;
        std::function<void(QString title, QString text)> successToast;
        std::function<void(QString title, QString text)> warningToast;
        std::function<void(QString title, QString text)> errorToast;
        std::function<void(QString text)> copyToClipboard;
        std::function<void(HelpArticle article)> openArticle;
        operator std::shared_ptr<PersonalizationSettingsModel::Neighbours>() const {
            return std::make_shared<PersonalizationSettingsTwin>(*this);
        }
    };
    explicit PersonalizationSettingsTwin(Script script) : s(std::move(script)) {}

    settings_ports::Vocabulary *vocabulary() override { return s.vocabulary ? s.vocabulary() : nullptr; }
    void successToast(const QString &title, const QString &text) override {
        if (s.successToast) s.successToast(title, text);
    }
    void warningToast(const QString &title, const QString &text) override {
        if (s.warningToast) s.warningToast(title, text);
    }
    void errorToast(const QString &title, const QString &text) override {
        if (s.errorToast) s.errorToast(title, text);
    }
    void copyToClipboard(const QString &text) override {
        if (s.copyToClipboard) s.copyToClipboard(text);
    }
    void openArticle(HelpArticle article) override {
        if (s.openArticle) s.openArticle(article);
    }

    Script s;
};
