#pragma once

#include "features/speech/models/speech_options.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

class DesktopSpeechDefaultService;
class DesktopSpeechDownloads;
class SpeechModelAssets;

// What each speech option can do right now: installed or not, downloading, paused, failed, waiting
// for a key. It keeps the marks the settings page learns (the large model's presence, the provided
// files checked in place, which cloud services have a key, the options with an action running) and
// reads the platform's model provider, the managed default and the transfer for the rest.
class SpeechOptionAvailability {
public:
    enum class Status { Idle, Checking, Downloading, FinishingUp, Paused, Failed };
    enum class Retry { None, ServiceRetry, ServiceRestart };
    // What one option shows: derived afresh from the marks, the transfer and the managed default.
    struct State {
        Status status = Status::Idle;
        bool installed = false;
        std::optional<bool> hasApiKey;
        bool managedDownload = false;
        bool busy = false;
        std::optional<double> progress;
        std::optional<int> requiredSpaceMB;
        bool cancellable = false;
        Retry retry = Retry::None;
    };

    // Each service may be missing: a platform without it, or a page made outside the App.
    SpeechOptionAvailability(SpeechPlatformGates gates, QPointer<SpeechModelAssets> speechModels,
                             QPointer<DesktopSpeechDefaultService> defaults, QPointer<DesktopSpeechDownloads> downloads);

    State stateFor(const SpeechOption &option) const;
    // The file of a base or small option that the platform's provider fetches; none otherwise.
    std::optional<QString> providedFile(const SpeechOption &option) const;
    // The options' cards as the page draws them.
    QVariantList cards(const std::vector<SpeechOption> &options, const QString &selectedId,
                       std::optional<SpeechOptionId> recommended) const;

    void setLargeInstalled(bool installed) { largeInstalled_ = installed; }
    bool providedInstalled(const QString &file) const { return providedInstalled_.value(file); }
    void setProvidedInstalled(const QString &file, bool installed) { providedInstalled_.insert(file, installed); }
    bool hasCloudKey(const QString &providerId) const { return cloudKeys_.value(providerId); }
    void setCloudKey(const QString &providerId, bool has) { cloudKeys_.insert(providerId, has); }
    bool busy(const QString &id) const { return busyOptions_.contains(id); }
    void setBusy(const QString &id, bool busy);
    void clearFailure(const QString &id) { failedOptions_.remove(id); }

private:
    SpeechPlatformGates gates_;
    QPointer<SpeechModelAssets> speechModels_;
    QPointer<DesktopSpeechDefaultService> defaults_;
    QPointer<DesktopSpeechDownloads> downloads_;
    std::optional<bool> largeInstalled_;  // none until looked up
    QHash<QString, bool> providedInstalled_;  // base and small files checked in place, by file name
    QHash<QString, bool> cloudKeys_;
    QSet<QString> busyOptions_;
    QSet<QString> failedOptions_;
};
