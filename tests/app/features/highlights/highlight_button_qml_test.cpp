// The highlight button offscreen, light and dark: it loads without warnings, an enabled press
// starts a capture on the controller and shows the waiting count, a disabled one does nothing
// (pictures under ROZI_SCREENSHOT_DIR when set, for a look by eye).
#include "features/highlights/highlight_controller.h"
#include "support/highlight_capture_sources_twin.h"

#include "runtime/clock.h"
#include "support/qml_loader.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/toast_service.h"

#include <QDir>
#include <QQmlProperty>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The parameter is the dark theme flag. Each run gets its own controller, with a scripted active
// session and transcript for a capture to work from.
class HighlightButtonQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A function-local static is initialised once per process, so the light and the dark run
        // share one registration.
        static const bool fonts = (registerAppFonts(), true);  // the App's glyphs
        (void)fonts;
        ComponentTheme::instance()->setDark(GetParam());
        HighlightCaptureSourcesTwin::Script e;
        e.isSessionActive = [] { return true; };
        e.currentSession = [] { return std::optional<nlohmann::ordered_json>(nlohmann::ordered_json{{"id", 3}}); };
        e.liveTranscript = [] { return QStringLiteral("We agreed to ship on Friday."); };
        e.signedInUid = [] { return QStringLiteral("ann"); };
        controller_.setCaptureSources(e);
    }
    // The theme and the toasts are shared by the whole process, so they are put back for the tests
    // that follow.
    void TearDown() override {
        ComponentTheme::instance()->setDark(false);
        ToastService::dismissAll();
    }
    // Declared before the controller, so the virtual clock is in place when the controller is
    // built and still there when it is destroyed.
    ScopedVirtualClock clock_;
    HighlightController controller_;
};

TEST_P(HighlightButtonQml, AnEnabledPressCapturesAndADisabledOneDoesNothing) {
    QmlWarningCollector warnings;
    {
        // The inner block destroys the window before the warnings are checked, so those raised
        // during teardown count too. The size leaves 16 pixels around the row: 16 + 40 + 24 + 40 +
        // 16 = 136 wide and 16 + 40 + 16 = 72 high.
        LoadedQml loaded = loadQml(R"(Rectangle {
            color: ComponentTheme.background
            Row {
                x: 16; y: 16; spacing: 24
                HighlightButton { objectName: "on"; isEnabled: true }
                HighlightButton { objectName: "off"; isEnabled: false }
            }
        })",
                                   QSize(136, 72));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *on = loaded.find<QQuickItem>(QStringLiteral("on"));
        auto *off = loaded.find<QQuickItem>(QStringLiteral("off"));
        ASSERT_TRUE(on && off);
        EXPECT_EQ(on->width(), 40);
        EXPECT_EQ(on->height(), 40);
        // Both buttons share one controller, so a capture from the disabled one would show in the
        // same count.
        on->setProperty("controller", QVariant::fromValue<QObject *>(&controller_));
        off->setProperty("controller", QVariant::fromValue<QObject *>(&controller_));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));

        // The point (20, 20) is the middle of a 40 by 40 button, here (100, 36) in the scene. The
        // disabled button is pressed first, while the count is still 0, so a wrong capture cannot
        // hide behind the right one.
        QTest::mouseClick(loaded.window.get(), Qt::LeftButton, {}, off->mapToScene(QPointF(20, 20)).toPoint());
        EXPECT_EQ(controller_.pendingCaptureCount(), 0) << "a disabled button captured";
        QTest::mouseClick(loaded.window.get(), Qt::LeftButton, {}, on->mapToScene(QPointF(20, 20)).toPoint());
        EXPECT_EQ(controller_.pendingCaptureCount(), 1);
        auto *badge = on->findChild<QQuickItem *>(QStringLiteral("highlightButtonPending"));
        ASSERT_TRUE(badge);
        EXPECT_TRUE(badge->isVisible());

        // Enabled: the text colour, its ring at 70 %; disabled: grey, ring and glyph alike.
        const auto ring = [](QQuickItem *button) {
            return QQmlProperty::read(button->findChild<QObject *>(QStringLiteral("highlightButtonRing")), QStringLiteral("border.color"))
                .value<QColor>();
        };
        // The tolerance allows for rounding, as QColor stores its channels as integers.
        EXPECT_NEAR(ring(on).alphaF(), 0.7, 0.01);
        // rgb() leaves out the alpha, so the translucent ring can be compared with the opaque text
        // colour.
        EXPECT_EQ(ring(on).rgb(), ComponentTheme::instance()->text().rgb());
        EXPECT_EQ(ring(off), QColor(QStringLiteral("#9E9E9E")));
        const QColor onGlyph = on->findChild<QObject *>(QStringLiteral("highlightButtonGlyph"))->property("color").value<QColor>();
        const QColor offGlyph = off->findChild<QObject *>(QStringLiteral("highlightButtonGlyph"))->property("color").value<QColor>();
        EXPECT_EQ(onGlyph, ComponentTheme::instance()->text());
        EXPECT_EQ(offGlyph, QColor(QStringLiteral("#9E9E9E")));

        if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(out));
            // The theme is part of the file name; otherwise the second run would overwrite the
            // first run's picture.
            loaded.window->grabWindow().save(QString::fromLocal8Bit(out) +
                                             (GetParam() ? QStringLiteral("/highlight_button_dark.png") : QStringLiteral("/highlight_button_light.png")));
        }
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Names the runs light (false) and dark (true) in the test output instead of by index.
INSTANTIATE_TEST_SUITE_P(HighlightCapture, HighlightButtonQml, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });

}  // namespace
