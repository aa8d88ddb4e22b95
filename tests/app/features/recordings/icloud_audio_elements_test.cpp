// The iCloud recording bar and the synced badge load light and dark without QML warnings; the bar
// shows the size, asks for the download and swaps to its progress state; the badge overhangs the
// icon's corner and stays hidden for a session without an iCloud copy (always, off macOS).
#include "features/recordings/session_audio_qml.h"

#include "support/qml_loader.h"
#include "ui/theme/component_theme.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct ThemeCase {
    const char *name;
    bool dark;
};
constexpr ThemeCase kThemes[] = {{"light", false}, {"dark", true}};

class ICloudAudioElements : public ::testing::TestWithParam<ThemeCase> {
protected:
    void SetUp() override { ComponentTheme::instance()->setDark(GetParam().dark); }
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QmlWarningCollector warnings_;
};

TEST_P(ICloudAudioElements, TheBarShowsTheSizeAsksForTheDownloadAndThenShowsItsProgress) {
    {
        LoadedQml loaded = loadQml(QStringLiteral(
            "Item { ICloudAudioBar { objectName: \"bar\"; width: 480; sizeBytes: 5.5 * 1048576 } }"));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        settle();
        QQuickItem *bar = loaded.find<QQuickItem>("bar");
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->height(), 64);
        EXPECT_EQ(loaded.find<QQuickItem>("iCloudAudioBarTitle")->property("text").toString(), "Recording available");
        EXPECT_EQ(loaded.find<QQuickItem>("iCloudAudioBarSize")->property("text").toString(), "5.5 MB");
        QQuickItem *button = loaded.find<QQuickItem>("iCloudAudioBarDownload");
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->property("label").toString(), "Download");
        EXPECT_FALSE(loaded.find<QQuickItem>("iCloudAudioBarProgress")->isVisible());

        QSignalSpy asked(bar, SIGNAL(downloadRequested()));
        QMetaObject::invokeMethod(button, "clicked");
        EXPECT_EQ(asked.size(), 1);

        // The screen marks the download running: text and bar, no button.
        bar->setProperty("downloading", true);
        settle();
        EXPECT_FALSE(button->isVisible());
        EXPECT_TRUE(loaded.find<QQuickItem>("iCloudAudioBarProgress")->isVisible());
        EXPECT_EQ(loaded.find<QQuickItem>("iCloudAudioBarDownloadingText")->property("text").toString(),
                  "Downloading recording from iCloud…");

        // Sizes as the bar words them, including a bad document value.
        const std::pair<double, const char *> sizes[] = {
            {0, "0 KB"}, {2048, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {-5, "0 KB"}};
        for (const auto &[bytes, text] : sizes) {
            bar->setProperty("sizeBytes", bytes);
            EXPECT_EQ(loaded.find<QQuickItem>("iCloudAudioBarSize")->property("text").toString(), text) << bytes;
        }
        ComponentTheme::instance()->setDark(!GetParam().dark);
        settle();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

TEST_P(ICloudAudioElements, TheBadgeOverhangsTheIconCornerOnlyForASyncedSession) {
    {
        LoadedQml loaded = loadQml(QStringLiteral(
            "Item {"
            "  Rectangle { objectName: \"icon\"; x: 40; y: 40; width: 40; height: 40;"
            "    ICloudSyncedCornerBadge { objectName: \"shown\"; synced: true }"
            "    ICloudSyncedCornerBadge { objectName: \"keyed\"; session: ({icloud_audio_key: \"Documents/Audio/a.m4a\"}) }"
            "    ICloudSyncedCornerBadge { objectName: \"blank\"; session: ({icloud_audio_key: \"   \"}) }"
            "  }"
            "}"));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        settle();
        QQuickItem *icon = loaded.find<QQuickItem>("icon");
        QQuickItem *badge = loaded.find<QQuickItem>("shown");
        ASSERT_TRUE(icon && badge);
        EXPECT_TRUE(badge->isVisible());
        EXPECT_LT(badge->y(), 0) << "above the icon's top edge";
        EXPECT_GT(badge->x() + badge->width(), icon->width()) << "past the icon's right edge";
        EXPECT_GT(badge->x(), icon->width() / 2) << "at the right-hand corner";
        // No copy on this platform's sessions: iCloud is Apple's only.
        EXPECT_FALSE(loaded.find<QQuickItem>("keyed")->isVisible());
        EXPECT_FALSE(loaded.find<QQuickItem>("blank")->isVisible());
        ComponentTheme::instance()->setDark(!GetParam().dark);
        settle();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Themes, ICloudAudioElements, ::testing::ValuesIn(kThemes),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
