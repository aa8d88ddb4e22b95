#pragma once

// The iCloud audio copies' sources, scripted with the old member names: each answer a test sets
// runs its function; one it leaves unset answers as a missing neighbour did (no platform, no
// container, nobody signed in, no database, no rows, no storage path). The script converts to the
// sources.
#include "features/recordings/icloud_audio_sync_service.h"

#include <functional>
#include <memory>

struct ICloudAudioSourcesTwin final : ICloudAudioSyncService::Sources {
    struct Script {
        std::function<bool()> applePlatform;
        std::function<std::optional<bool>()> syncSetting;
        std::function<ICloudContainer *()> container;
        QString containerId;
        std::function<QString()> signedInUid;
        std::function<firebase::Firestore *()> database;
        std::function<recordings::SessionAudioStore *()> store;
        std::function<std::optional<QString>()> audioStoragePath;
        operator std::shared_ptr<ICloudAudioSyncService::Sources>() const { return std::make_shared<ICloudAudioSourcesTwin>(*this); }
    };
    explicit ICloudAudioSourcesTwin(Script script) : s(std::move(script)) {}

    bool applePlatform() const override { return s.applePlatform && s.applePlatform(); }
    std::optional<bool> syncSetting() const override { return s.syncSetting ? s.syncSetting() : std::nullopt; }
    ICloudContainer *container() const override { return s.container ? s.container() : nullptr; }
    QString containerId() const override { return s.containerId; }
    QString signedInUid() const override { return s.signedInUid ? s.signedInUid() : QString(); }
    firebase::Firestore *database() const override { return s.database ? s.database() : nullptr; }
    recordings::SessionAudioStore *store() const override { return s.store ? s.store() : nullptr; }
    std::optional<QString> audioStoragePath() const override { return s.audioStoragePath ? s.audioStoragePath() : std::nullopt; }

    Script s;
};
