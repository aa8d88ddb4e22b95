#pragma once

// The cloud upload section's sources, scripted with the old member names: each answer a test sets
// runs its function; one it leaves unset answers as a missing neighbour did (no switch, no
// uploader, no selected session, no toast). The script converts to the sources.
#include "features/cloud/session_cloud_upload_section_model.h"

#include <functional>
#include <memory>

struct SessionCloudUploadSourcesTwin final : SessionCloudUploadSectionModel::Sources {
    struct Script {
        std::function<bool()> switchKnown;
        std::function<bool()> isCloudSyncEnabled;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchCloudSync;
        std::function<std::shared_ptr<SessionCloudUploadSectionModel::Uploader>()> makeUploader;
        std::function<void(QString title)> successToast;
        std::function<std::optional<Selected>()> selectedSession;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchSelectedSession;
        operator std::shared_ptr<SessionCloudUploadSectionModel::Sources>() const {
            return std::make_shared<SessionCloudUploadSourcesTwin>(*this);
        }
    };
    explicit SessionCloudUploadSourcesTwin(Script script) : s(std::move(script)) {}

    bool switchKnown() const override { return s.switchKnown && s.switchKnown(); }
    bool isCloudSyncEnabled() const override { return s.isCloudSyncEnabled && s.isCloudSyncEnabled(); }
    QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) override {
        return s.watchCloudSync ? s.watchCloudSync(context, std::move(changed)) : QMetaObject::Connection();
    }
    std::shared_ptr<SessionCloudUploadSectionModel::Uploader> makeUploader() override {
        return s.makeUploader ? s.makeUploader() : nullptr;
    }
    void successToast(QString title) override {
        if (s.successToast) s.successToast(std::move(title));
    }
    std::optional<Selected> selectedSession() const override { return s.selectedSession ? s.selectedSession() : std::nullopt; }
    QMetaObject::Connection watchSelectedSession(QObject *context, std::function<void()> changed) override {
        return s.watchSelectedSession ? s.watchSelectedSession(context, std::move(changed)) : QMetaObject::Connection();
    }

    Script s;
};
