#pragma once

#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>
#include <algorithm>

#include <qcoro/qcorotask.h>

#include "core/config/desktop_window.h"

class PreferencesStore;

// What this build offers through its own layers. The desktop platform's code paths stay in
// place; a facility this build lacks answers false and the App behaves as it does wherever
// that facility is missing.
struct BuildFacilities {
    bool desktopPlatform = true;             // this build is the desktop target
    bool x86ReadAsWeakMachine = false;       // x86_64 does not demote the accelerated paths
    bool gpuLocalInference = true;           // the inference library's CPU backend accelerates
    bool streamingHostSpeechEngines = false; // Parakeet / Nemotron and their downloads
    bool hostWhisperDiarization = false;     // diarization through the host speech channel
    bool whisper = true;
    bool ocr = true;
    bool notifications = true;
    bool tray = true;
    bool launchAtLogin = true;
    bool keychain = true;
    bool localAiHelper = true;
    bool embeddingDeviceAndPower = true;
    bool privateCloudCompute = false;
    bool liveActivities = false;
    bool deviceCalendar = true;              // the desktop's calendar store (Evolution Data Server)
    bool iCloudAudio = false;
    bool productAnalytics = false;
    bool adAttribution = false;

    static BuildFacilities thisBuild() { return {}; }
};

// Facts about the machine found at start-up.
struct MachineFacts {
    bool isAppleSilicon = true;
    int macOSMajorVersion = 15;
    bool captureTimeEmbeddingMeasured = false;
    bool deviceCalendarStoreReachable = false;  // the session bus has the desktop's calendar store
};

// Every platform and feature gate as a pure function of the build and the machine.
struct PlatformGates {
    BuildFacilities build;
    MachineFacts machine;

    bool isMacOS() const { return build.desktopPlatform; }
    bool isParakeetSupported() const;
    bool isOnDeviceEmbeddingSupported() const;
    bool isWhisperLargePromotable() const;
    bool isNemotronSupported() const;
    bool usesFluidAudioWhisperDiarization() const;
    bool isNemotronPromotable() const { return isNemotronSupported(); }
    bool isNemotronModelRepairSupported() const { return isMacOS() && isNemotronSupported(); }
    bool isLiveEmbeddingPrequalified() const { return isOnDeviceEmbeddingSupported() && isMacOS(); }
    bool isSearchModelAutoDownloadSupported() const { return isOnDeviceEmbeddingSupported() && isMacOS(); }
    bool isCaptureTimeEmbeddingSupported() const;
    bool isWhisperOfflineDiarizationSupported() const { return isMacOS(); }
    bool isMeetingHistoryImportSupported() const { return isMacOS(); }
    bool isDesktopSpeechDefaultSupported() const { return isMacOS(); }
    bool isAnswerSpeechSupported() const { return isMacOS(); }
    bool shouldRegisterLocalLlmController() const { return isMacOS(); }
    bool isDeviceCalendarSupported() const { return isMacOS() && build.deviceCalendar && machine.deviceCalendarStoreReachable; }
};

// Screen and window sizes in logical pixels, for capping an oversized window.
struct WindowCapResult {
    bool capped = false;
    QSizeF size;
};

// The screen's logical size is its reported size divided by its pixel ratio. A dimension
// strictly above 85 % of the screen caps both dimensions to 300..85 %. Throws
// std::invalid_argument when 85 % of the screen is below 300 in either direction.
WindowCapResult capWindowToScreen(QSizeF window, QSizeF screenPhysical, double devicePixelRatio);


// The static platform and feature gates of this build, decided here and nowhere else, and the
// one-time desktop window set-up.
class PlatformInit {
public:
    // Process-wide machine facts (written once by the application initialisation).
    static bool isAppleSilicon();
    static void setAppleSilicon(bool value);
    static int macOSMajorVersion();
    static void setMacOSMajorVersion(int value);
    static bool captureTimeEmbeddingMeasured();
    static void setCaptureTimeEmbeddingMeasured(bool value);
    // Whether the host found the desktop's calendar store, before the App starts.
    static void setDeviceCalendarStoreReachable(bool value);
    static bool startedHidden();
    static void setStartedHidden(bool value);
    static PlatformGates gates();

    static bool isMacOS() { return true; }
    static bool isWindows() { return false; }
    static bool isLinux() { return false; }
    static bool isAndroid() { return false; }
    static bool isFuchsia() { return false; }
    static bool isMobile() { return false; }
    static bool supportsWindowManager() { return true; }
    static QString operatingSystem() { return QStringLiteral("macos"); }
    static QString resolvedExecutable();

    static bool isMobileLocalLlmPlatform() { return false; }
    static bool shouldObserveMobileLocalAiLifecycle() { return false; }
    static bool isAppCheckSupported() { return true; }
    static bool isReviewSupported() { return true; }
    static bool isAnswerSpeechSupported() { return gates().isAnswerSpeechSupported(); }
    static bool usesSherpaAnswerSpeech() { return false; }
    static bool isSherpaNemotronSupported() { return false; }
    static bool isWhisperOfflineDiarizationSupported() { return gates().isWhisperOfflineDiarizationSupported(); }
    static bool isMeetingHistoryImportSupported() { return gates().isMeetingHistoryImportSupported(); }
    static bool isDesktopSpeechDefaultSupported() { return gates().isDesktopSpeechDefaultSupported(); }
    static bool isSpeakerCountControlSupported() { return false; }
    static bool shouldRegisterLocalLlmController() { return gates().shouldRegisterLocalLlmController(); }
    static bool isParakeetSupported() { return gates().isParakeetSupported(); }
    static bool isOnDeviceEmbeddingSupported() { return gates().isOnDeviceEmbeddingSupported(); }
    static bool isWhisperLargePromotable() { return gates().isWhisperLargePromotable(); }
    static bool isNemotronSupported() { return gates().isNemotronSupported(); }
    static bool usesFluidAudioWhisperDiarization() { return gates().usesFluidAudioWhisperDiarization(); }
    static bool isNemotronPromotable() { return gates().isNemotronPromotable(); }
    static bool isNemotronModelRepairSupported() { return gates().isNemotronModelRepairSupported(); }
    static bool isLiveEmbeddingPrequalified() { return gates().isLiveEmbeddingPrequalified(); }
    static bool isSearchModelAutoDownloadSupported() { return gates().isSearchModelAutoDownloadSupported(); }
    static bool isCaptureTimeEmbeddingSupported() { return gates().isCaptureTimeEmbeddingSupported(); }

    // Facilities of this build that the desktop platform always has but this one may lack.
    static bool isWhisperSupported() { return BuildFacilities::thisBuild().whisper; }
    static bool isGpuLocalInferenceSupported() { return BuildFacilities::thisBuild().gpuLocalInference; }
    static bool isOcrSupported() { return BuildFacilities::thisBuild().ocr; }
    static bool isNotificationsSupported() { return BuildFacilities::thisBuild().notifications; }
    static bool isTraySupported() { return BuildFacilities::thisBuild().tray; }
    static bool isLaunchAtLoginSupported() { return BuildFacilities::thisBuild().launchAtLogin; }
    static bool isKeychainSupported() { return BuildFacilities::thisBuild().keychain; }
    static bool isLocalAiHelperSupported() { return BuildFacilities::thisBuild().localAiHelper; }
    static bool isEmbeddingDeviceSupported() { return BuildFacilities::thisBuild().embeddingDeviceAndPower; }
    static bool isPrivateCloudComputeSupported() { return BuildFacilities::thisBuild().privateCloudCompute; }
    static bool isLiveActivitySupported() { return BuildFacilities::thisBuild().liveActivities; }
    static bool isDeviceCalendarSupported() { return gates().isDeviceCalendarSupported(); }
    static bool isICloudAudioSupported() { return BuildFacilities::thisBuild().iCloudAudio; }
    static bool isProductAnalyticsSupported() { return BuildFacilities::thisBuild().productAnalytics; }
    static bool isAdAttributionSupported() { return BuildFacilities::thisBuild().adAttribution; }
    // Whether an x86_64 machine counts as a weak (Intel) Mac; never on this build.
    static bool readsX86AsWeakMachine() { return BuildFacilities::thisBuild().x86ReadAsWeakMachine; }

    // The desktop window the set-up drives (not owned); the host shell installs it before start-up.
    static void setDesktopWindow(DesktopWindow *window);
    static DesktopWindow *desktopWindow();
    // The preferences store read when deciding to start hidden; the global store when unset.
    static void setPreferencesStore(PreferencesStore *store);

    // Starts the window set-up on the first call; every call awaits the same single run.
    static QCoro::Task<void> initializeWindowManager();
    // Waits for the window set-up when it has been started; returns at once otherwise.
    static QCoro::Task<void> waitForWindowManagerReady();
    // After 100 ms of the clock, makes the toolkit re-read the window's metrics. Never throws.
    static QCoro::Task<void> forceMacOSMetricsSync();

    // Whether the application starts hidden after a launch at login; removes the one-shot
    // launch-at-login flag. Any error gives false.
    static QCoro::Task<bool> shouldStartHidden();
    // Caps the window to its first screen; logs and keeps the size on error.
    static QCoro::Task<void> capWindow();

    // Forgets the window set-up and the process-wide facts (tests only).
    static void resetForTesting();

private:
    static QCoro::Task<void> runWindowSetup();
    static QCoro::Task<void> onReadyToShow();
};

// Platform-family questions.
struct PlatformUtils {
    static bool isDesktop() { return PlatformInit::isMacOS() || PlatformInit::isWindows() || PlatformInit::isLinux(); }
    // The system share sheet exists only off the desktop.
    static bool hasShareSheet() { return !isDesktop(); }
};
