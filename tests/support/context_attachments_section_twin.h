#pragma once

// The files section's App, scripted with the old member names: each answer a test sets; an unset
// one answers as a missing neighbour does (nobody signed in, no store, service or root, nothing
// observed, no toast).
#include "features/attachments/context_attachments_section_model.h"

#include <functional>
#include <memory>

struct ContextAttachmentsSectionTwin final : ContextAttachmentsSectionModel::Sources {
    using ToastKind = ContextAttachmentsSectionModel::ToastKind;
    struct Script {
        std::function<QString()> currentUid;
        std::function<AttachmentStore *()> store;
        std::function<AttachmentService *()> service;
        std::function<QCoro::Task<QString>()> root;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> observeUser;
        std::function<void(ToastKind kind, QString title, QString description)> toast;
        operator std::shared_ptr<ContextAttachmentsSectionModel::Sources>() const {
            return std::make_shared<ContextAttachmentsSectionTwin>(*this);
        }
    };
    explicit ContextAttachmentsSectionTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    AttachmentService *service() const override { return s.service ? s.service() : nullptr; }
    QCoro::Task<std::optional<QString>> root() override {
        if (!s.root) co_return std::nullopt;
        co_return co_await s.root();
    }
    QMetaObject::Connection observeUser(QObject *context, std::function<void()> changed) override {
        return s.observeUser ? s.observeUser(context, std::move(changed)) : QMetaObject::Connection();
    }
    void toast(ToastKind kind, QString title, QString description) override {
        if (s.toast) s.toast(kind, std::move(title), std::move(description));
    }

    Script s;
};
