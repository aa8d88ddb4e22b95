#pragma once

// The session attachment controls' App, scripted with the old member names: an unset answer is
// a missing neighbour's (no user, no store, service or staging, no toast, no clipboard image; the
// root is empty).
#include "features/attachments/session_attachment_sources.h"
#include "support/clipboard_twin.h"

#include <functional>
#include <memory>

struct SessionAttachmentSourcesTwin final : SessionAttachmentSources {
    struct Script {
        std::function<QString()> currentUid;
        std::function<AttachmentStore *()> store;
        std::function<AttachmentService *()> service;
        std::function<QCoro::Task<QString>()> root;
        std::function<void(const QString &message, bool error)> toast;
        std::function<bool()> clipboardHasImage;
        std::function<std::shared_ptr<ClipboardImageReader::Clipboard>()> clipboard;
        std::function<AttachmentStaging *()> staging;
        AddToSessionToastFn photoToast;
        operator std::shared_ptr<SessionAttachmentSources>() const { return std::make_shared<SessionAttachmentSourcesTwin>(*this); }
    };
    explicit SessionAttachmentSourcesTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    AttachmentService *service() const override { return s.service ? s.service() : nullptr; }
    AttachmentStaging *staging() const override { return s.staging ? s.staging() : nullptr; }
    QCoro::Task<QString> root() override {
        if (!s.root) co_return QString();
        co_return co_await s.root();
    }
    void toast(const QString &message, bool error) override {
        if (s.toast) s.toast(message, error);
    }
    // Without a clipboard there is no image to paste.
    bool clipboardHasImage() const override { return s.clipboard && s.clipboardHasImage && s.clipboardHasImage(); }
    std::shared_ptr<ClipboardImageReader::Clipboard> clipboard() override {
        return s.clipboard ? s.clipboard() : std::make_shared<ClipboardTwin>(ClipboardTwin::Script{});
    }
    void photoToast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) override {
        if (s.photoToast) s.photoToast(kind, title, description, view);
    }

    Script s;
};
