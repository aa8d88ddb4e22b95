#pragma once

// The help and legal category's neighbours, scripted with the old member names: an unset one answers
// as a missing neighbour did (nothing opens, no identifier, no reset, no toast). The script converts to
// the model's neighbours.
#include "features/settings/support_legal_model.h"

#include <functional>
#include <memory>

struct SupportLegalTwin final : SupportLegalModel::Neighbours {
    struct Script {
        std::function<bool(QUrl)> open;
        std::function<QCoro::Task<QString>()> getDeviceId;
        std::function<QCoro::Task<bool>()> confirmAndResetDeviceId;
        std::function<void(QString title, QString text)> successToast;
        std::function<void(QString title, QString text)> errorToast;
        operator std::shared_ptr<SupportLegalModel::Neighbours>() const { return std::make_shared<SupportLegalTwin>(*this); }
    };
    explicit SupportLegalTwin(Script script) : s(std::move(script)) {}

    bool open(const QUrl &url) override { return s.open && s.open(url); }
    QCoro::Task<QString> deviceId() override {
        if (!s.getDeviceId) co_return QString();
        co_return co_await s.getDeviceId();
    }
    QCoro::Task<bool> confirmAndResetDeviceId() override {
        if (!s.confirmAndResetDeviceId) co_return false;
        co_return co_await s.confirmAndResetDeviceId();
    }
    void successToast(const QString &title, const QString &text) override {
        if (s.successToast) s.successToast(title, text);
    }
    void errorToast(const QString &title, const QString &text) override {
        if (s.errorToast) s.errorToast(title, text);
    }

    Script s;
};
