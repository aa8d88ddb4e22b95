// The microphone selection section: the stored choice against the plug-in's devices, the user's
// choice, the plug-in's own microphone changes, and the section loading offscreen without QML
// warnings (saved as a picture under ROZI_SCREENSHOT_DIR when set).
#include "features/capture/microphone_section_model.h"

#include "fake_capture_plugin.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/run_task.h"
#include "ui/theme/toast_service.h"
#include "features/capture/zuveziroz.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

class MicrophoneSection : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        Zuveziroz::instance().resetForTesting();
        plugin.install();
    }
    void TearDown() override {
        ToastService::dismissAll();
        ChannelRegistry::instance().removeMethodHandler(QStringLiteral("zuveziroz"));
        Zuveziroz::instance().resetForTesting();
        PreferencesStore::setInstance(nullptr);
    }
    QString stored() const { return prefs_->getString(QString::fromLatin1(MicrophoneSectionModel::kPreference)).value_or(QString()); }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            clock->advance(10ms);
            QCoreApplication::processEvents();
        }
    }

    ScopedVirtualClock clock;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeCapturePlugin plugin;
};

TEST_F(MicrophoneSection, TheStoredChoiceMeetsTheListedDevices) {
    struct Case {
        const char *name;
        std::optional<QString> stored;
        QString shown;
        QString storedAfter;
        QString appliedToPlugin;
    };
    for (const Case &c : {Case{"vanished microphone", QStringLiteral("99"), "default", "default", "default"},
                          Case{"nothing stored", std::nullopt, "default", "default", "default"},
                          Case{"listed microphone (already the plug-in's)", QStringLiteral("7"), "7", "7", ""}}) {
        SCOPED_TRACE(c.name);
        plugin.calls.clear();
        Zuveziroz::instance().resetForTesting();
        plugin.install();
        if (c.stored) prefs_->setString(QString::fromLatin1(MicrophoneSectionModel::kPreference), *c.stored);
        else prefs_->remove(QString::fromLatin1(MicrophoneSectionModel::kPreference));
        MicrophoneSectionModel model;
        rozi::test::runTask(model.initializeSection());
        EXPECT_EQ(model.selectedId(), c.shown);
        EXPECT_EQ(stored(), c.storedAfter);
        EXPECT_EQ(plugin.lastArgument(QStringLiteral("setInputDevice")).toMap().value(QStringLiteral("deviceId")).toString(), c.appliedToPlugin);
        EXPECT_EQ(model.devices().size(), 1);
        EXPECT_FALSE(model.isLoading());
    }
}

TEST_F(MicrophoneSection, ARefusedChoiceKeepsTheSelectionAndASessionLocalSwitchIsShownNotStored) {
    prefs_->setString(QString::fromLatin1(MicrophoneSectionModel::kPreference), QStringLiteral("7"));
    plugin.inputDevices << QVariantMap{{QStringLiteral("id"), QStringLiteral("12")}, {QStringLiteral("label"), QStringLiteral("Headset")}};
    MicrophoneSectionModel model;
    rozi::test::runTask(model.initializeSection());
    plugin.selectAnswers = false;
    rozi::test::runTask(model.setMicrophoneDevice(QStringLiteral("default")));
    EXPECT_EQ(model.selectedId(), QStringLiteral("7"));
    EXPECT_EQ(stored(), QStringLiteral("7"));

    Zuveziroz::instance().handleMethodCall(QStringLiteral("onActiveMicrophoneChanged"),
                                           QVariantMap{{QStringLiteral("id"), QStringLiteral("12")}, {QStringLiteral("uid"), QStringLiteral("u")},
                                                       {QStringLiteral("name"), QStringLiteral("Headset")}, {QStringLiteral("sessionLocal"), true}});
    settle();
    EXPECT_EQ(model.selectedId(), QStringLiteral("12"));
    EXPECT_TRUE(model.hasDeviceUpdates());
    EXPECT_EQ(stored(), QStringLiteral("7")) << "the plug-in's own fail-over is not the user's choice";

    Zuveziroz::instance().handleMethodCall(QStringLiteral("onActiveMicrophoneChanged"),
                                           QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("uid"), QString()},
                                                       {QStringLiteral("name"), QStringLiteral("Default System Input")},
                                                       {QStringLiteral("sessionLocal"), false}});
    settle();
    EXPECT_EQ(model.selectedId(), QStringLiteral("default"));
    EXPECT_EQ(stored(), QStringLiteral("default"));
}

TEST_F(MicrophoneSection, LoadsOffscreenWithoutWarnings) {
    g_warnings.clear();
    g_previous = qInstallMessageHandler(collect);
    {
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQuickWindow window;
        window.resize(560, 200);
        QQmlComponent component(&engine, QUrl("qrc:/Rozi/MicrophoneSelectionSection.qml"));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        std::unique_ptr<QObject> object(component.create());
        auto *item = qobject_cast<QQuickItem *>(object.get());
        ASSERT_TRUE(item);
        item->setParentItem(window.contentItem());
        item->setX(24);
        item->setY(24);
        item->setWidth(512);
        window.setColor(Qt::white);
        window.show();
        for (int i = 0; i < 20; ++i) settle();
        if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(out));
            window.grabWindow().save(QString::fromLocal8Bit(out) + "/microphone_section.png");
        }
        object.reset();
    }
    qInstallMessageHandler(g_previous);
    QStringList qml;
    for (const QString &w : g_warnings)
        if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) qml << w;
    EXPECT_TRUE(qml.isEmpty()) << qml.join("\n").toStdString();
}

}  // namespace
