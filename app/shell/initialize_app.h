#pragma once

#include "runtime/clock.h"

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

// The steps of the initialisation that belong to the platform layers and the configuration, and the
// gates it reads. Defaults call the real layers; tests replace single steps.
struct StartupSteps {
    std::function<QCoro::Task<void>()> initializeWindowManager;
    std::function<void()> installApplicationMenu;
    std::function<QCoro::Task<void>()> initializeFirebase;
    std::function<QCoro::Task<void>()> initializeRemoteConfig;
    std::function<QCoro::Task<void>()> initializeSettings;
    std::function<void()> tagRenderer;
    std::function<void()> applyMacFacts;
    std::function<QCoro::Task<void>(bool enable)> setLaunchAtLogin;

    std::function<bool()> isWhisperOfflineDiarizationSupported;
    std::function<bool()> isParakeetSupported;
    std::function<bool()> isNemotronSupported;
    std::function<bool()> shouldRegisterLocalLlmController;
    std::function<bool()> isNemotronModelRepairSupported;
    std::function<bool()> supportsWindowManager;
    std::function<bool()> isAppleSilicon;
    std::function<bool()> startOnBoot;

    // The wait for the session history database. It has no limit of its own elsewhere; here it is
    // bounded by the whole start-up limit so start-up can never hang on it.
    Clock::Duration databaseReadyLimit = std::chrono::seconds(60);

    static StartupSteps defaults();
    static StartupSteps &current();
    // Installs `steps` as current (tests); resetToDefaults() restores the real ones.
    static void install(StartupSteps steps);
    static void resetToDefaults();
};

// The crash-report tag "renderer": the experimental GPU renderer's name when it is on, else the
// default renderer's.
QString rendererName(bool experimentalGpuRenderer);

class PromptAppSources;

// Builds the running system: registers every long-lived service in its fixed order.
QCoro::Task<void> initializeApp();

// What the engagement prompts read of the running system's history store and imports.
PromptAppSources &appPromptSources();
