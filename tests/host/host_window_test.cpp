// The shell's desktop window as the window set-up drives it: set up before the root screen's
// window exists, then capped, shown and kept from closing once it is attached.
#include "host_window.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "core/config/platform_init.h"

#include "support/run_task.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class HostDesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformInit::resetForTesting();
        PlatformInit::setPreferencesStore(&store_);
        PlatformInit::setDesktopWindow(&desktop_);
        ChannelRegistry::instance().setSyncMethodHandler(
            "com.example.dize_dedare/app_state", [this](const QString &method, const QVariant &) -> QVariant {
                appStateCalls_ << method;
                return method == "quitState" ? QVariant(QStringLiteral("none")) : QVariant(true);
            });
        desktop_.quit = [this] { ++quits_; };
    }
    void TearDown() override {
        clock_->advance(100ms);
        PlatformInit::resetForTesting();
        ChannelRegistry::instance().clear();
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    PreferencesStore store_{dir_.filePath("preferences.json")};
    HostWindow desktop_;
    QStringList appStateCalls_;
    int quits_ = 0;
};

TEST_F(HostDesktopWindow, SetUpBeforeTheWindowExistsThenCapsShowsAndKeepsItFromClosing) {
    // The set-up runs before the root screen has made its window; it must not wait for it.
    rozi::test::runTask(PlatformInit::initializeWindowManager());

    QWindow window;
    window.resize(4000, 3000);
    desktop_.attach(&window);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return window.isVisible(); }));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_LE(window.width(), int(0.85 * screen.width()) + 1);
    EXPECT_LE(window.height(), int(0.85 * screen.height()) + 1);

    // Closing is the quit sequence's decision, not the window's.
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return quits_ == 1; }));
    EXPECT_EQ(appStateCalls_, (QStringList{"quitState", "stopSessionAndCleanup"}));
}

TEST_F(HostDesktopWindow, SizeSetBeforeTheWindowExistsIsAppliedOnAttach) {
    rozi::test::runTask(desktop_.setSize(QSizeF(900, 600)));
    EXPECT_EQ(desktop_.size(), QSizeF(900, 600));
    QWindow window;
    window.resize(300, 300);
    desktop_.attach(&window);
    EXPECT_EQ(window.size(), QSize(900, 600));
    EXPECT_EQ(desktop_.size(), QSizeF(900, 600));
}

}  // namespace
