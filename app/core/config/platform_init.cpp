#include "platform_init.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <coroutine>

namespace {

constexpr double kMaxScreenShare = 0.85;
constexpr double kMinWindowSide = 300.0;

MachineFacts g_facts;
bool g_startedHidden = false;
DesktopWindow *g_window = nullptr;
PreferencesStore *g_prefs = nullptr;

// The one run of the window set-up, shared by every caller.
struct SetupState {
    bool started = false;
    bool finished = false;
    std::vector<std::function<void()>> waiters;
};
SetupState *g_setup = nullptr;

SetupState &windowSetupState() {
    if (!g_setup) g_setup = new SetupState;
    return *g_setup;
}

PreferencesStore &platformPreferences() { return g_prefs ? *g_prefs : PreferencesStore::instance(); }

// Resumes once the set-up run has finished.
struct SetupAwaiter {
    bool await_ready() const noexcept { return windowSetupState().finished; }
    void await_suspend(std::coroutine_handle<> h) { windowSetupState().waiters.push_back([h] { h.resume(); }); }
    void await_resume() const noexcept {}
};

}  // namespace

bool PlatformGates::isParakeetSupported() const {
    return isMacOS() && machine.isAppleSilicon && build.streamingHostSpeechEngines;
}

bool PlatformGates::isOnDeviceEmbeddingSupported() const { return isMacOS() && machine.isAppleSilicon; }

bool PlatformGates::isWhisperLargePromotable() const {
    return isMacOS() && machine.isAppleSilicon && build.whisper;
}

bool PlatformGates::isNemotronSupported() const {
    return isMacOS() && machine.isAppleSilicon && machine.macOSMajorVersion >= 15 &&
           build.streamingHostSpeechEngines;
}

bool PlatformGates::usesFluidAudioWhisperDiarization() const {
    return isMacOS() && machine.isAppleSilicon && machine.macOSMajorVersion >= 15 && build.hostWhisperDiarization;
}

bool PlatformGates::isCaptureTimeEmbeddingSupported() const {
    if (!isOnDeviceEmbeddingSupported()) return false;
    if (isLiveEmbeddingPrequalified()) return true;
    return machine.captureTimeEmbeddingMeasured;
}

WindowCapResult capWindowToScreen(QSizeF window, QSizeF screenPhysical, double devicePixelRatio) {
    if (!(devicePixelRatio > 0)) throw std::invalid_argument("screen has no pixel ratio");
    const double screenW = screenPhysical.width() / devicePixelRatio;
    const double screenH = screenPhysical.height() / devicePixelRatio;
    const double maxW = kMaxScreenShare * screenW;
    const double maxH = kMaxScreenShare * screenH;
    if (!(window.width() > maxW) && !(window.height() > maxH)) return {false, window};
    if (maxW < kMinWindowSide || maxH < kMinWindowSide)
        throw std::invalid_argument("screen too small to cap the window (" + std::to_string(int(screenW)) + "x" +
                                    std::to_string(int(screenH)) + ")");
    return {true, QSizeF(std::clamp(window.width(), kMinWindowSide, maxW),
                         std::clamp(window.height(), kMinWindowSide, maxH))};
}

bool PlatformInit::isAppleSilicon() { return g_facts.isAppleSilicon; }
void PlatformInit::setAppleSilicon(bool value) { g_facts.isAppleSilicon = value; }
int PlatformInit::macOSMajorVersion() { return g_facts.macOSMajorVersion; }
void PlatformInit::setMacOSMajorVersion(int value) { g_facts.macOSMajorVersion = value; }
bool PlatformInit::captureTimeEmbeddingMeasured() { return g_facts.captureTimeEmbeddingMeasured; }
void PlatformInit::setCaptureTimeEmbeddingMeasured(bool value) { g_facts.captureTimeEmbeddingMeasured = value; }
void PlatformInit::setDeviceCalendarStoreReachable(bool value) { g_facts.deviceCalendarStoreReachable = value; }
bool PlatformInit::startedHidden() { return g_startedHidden; }
void PlatformInit::setStartedHidden(bool value) { g_startedHidden = value; }
PlatformGates PlatformInit::gates() { return {BuildFacilities::thisBuild(), g_facts}; }

QString PlatformInit::resolvedExecutable() {
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (path.isEmpty()) return {};
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved;
}

void PlatformInit::setDesktopWindow(DesktopWindow *window) { g_window = window; }
DesktopWindow *PlatformInit::desktopWindow() { return g_window; }
void PlatformInit::setPreferencesStore(PreferencesStore *store) { g_prefs = store; }

QCoro::Task<void> PlatformInit::initializeWindowManager() {
    SetupState &state = windowSetupState();
    if (!state.started) {
        state.started = true;
        runWindowSetup().then([] {
            SetupState &s = windowSetupState();
            s.finished = true;
            auto waiters = std::move(s.waiters);
            for (auto &resume : waiters) resume();
        });
    }
    co_await SetupAwaiter{};
}

QCoro::Task<void> PlatformInit::waitForWindowManagerReady() {
    if (!windowSetupState().started) co_return;
    co_await SetupAwaiter{};
}

QCoro::Task<void> PlatformInit::runWindowSetup() {
    try {
        if (!g_window) throw std::runtime_error("no desktop window installed");
        co_await g_window->ensureInitialized();
        co_await g_window->setPreventClose(true);
        logger().i("Window Manager initialized and setPreventClose(true) called");
        g_window->whenReadyToShow([] { onReadyToShow(); });
    } catch (...) {
        logger().e("Failed to initialize window manager", exceptionText(std::current_exception()));
    }
}

QCoro::Task<void> PlatformInit::capWindow() {
    try {
        if (!g_window) co_return;
        const auto screen = g_window->firstScreen();
        if (!screen) co_return;
        const QSizeF current = g_window->size();
        const WindowCapResult result = capWindowToScreen(current, screen->size, screen->devicePixelRatio);
        if (!result.capped) co_return;
        co_await g_window->setSize(result.size);
        co_await g_window->center();
        const double dpr = screen->devicePixelRatio;
        logger().i(QStringLiteral("Window capped to %1x%2 (screen: %3x%4)")
                       .arg(qint64(result.size.width()))
                       .arg(qint64(result.size.height()))
                       .arg(qint64(screen->size.width() / dpr))
                       .arg(qint64(screen->size.height() / dpr)));
    } catch (...) {
        logger().w("Could not cap window to screen size: " + exceptionText(std::current_exception()));
    }
}

QCoro::Task<bool> PlatformInit::shouldStartHidden() {
    try {
        PreferencesStore &store = platformPreferences();
        for (const char *key : {"was_launched_at_login", "showSystemTrayIcon"})
            if (store.contains(key) && !store.getBool(key))
                logger().w(QStringLiteral("[PlatformInit] Preference %1 is not a boolean; using its default").arg(key));
        const bool launchedAtLogin = store.getBool("was_launched_at_login").value_or(false);
        const bool trayEnabled = store.getBool("showSystemTrayIcon").value_or(true);
        if (launchedAtLogin && !store.remove("was_launched_at_login"))
            throw std::runtime_error("could not clear was_launched_at_login");
        const bool hidden = launchedAtLogin && trayEnabled;
        if (hidden) logger().i("macOS login launch detected with tray enabled, will start hidden");
        co_return hidden;
    } catch (...) {
        logger().w("Error checking autostart status, defaulting to show: " + exceptionText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<void> PlatformInit::onReadyToShow() {
    co_await capWindow();
    const bool hidden = co_await shouldStartHidden();
    if (hidden) {
        g_startedHidden = true;
        logger().i("Autostart detected with tray enabled, starting hidden");
        co_return;
    }
    try {
        if (!g_window) co_return;
        co_await g_window->show();
        co_await g_window->focus();
    } catch (...) {
        logger().w("Could not show the window: " + exceptionText(std::current_exception()));
    }
    co_await forceMacOSMetricsSync();
}

QCoro::Task<void> PlatformInit::forceMacOSMetricsSync() {
    try {
        co_await Clock::instance().sleep(std::chrono::milliseconds(100));
        if (g_window) g_window->syncMetrics();
        logger().i("macOS metrics re-sync completed");
    } catch (...) {
        logger().w("macOS metrics re-sync failed (non-fatal): " + exceptionText(std::current_exception()));
    }
}

void PlatformInit::resetForTesting() {
    g_facts = MachineFacts{};
    g_startedHidden = false;
    g_window = nullptr;
    g_prefs = nullptr;
    if (g_setup && g_setup->started && !g_setup->finished) return;  // a run in flight keeps its state
    delete g_setup;
    g_setup = nullptr;
}
