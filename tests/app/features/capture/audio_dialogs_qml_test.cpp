// The capture's dialogs load offscreen without QML warnings, show the buttons of their kind, and
// answer the service with the button pressed. With ROZI_SCREENSHOT_DIR set, each dialog is saved
// there as a picture.
#include "runtime/clock.h"
#include "support/run_task.h"
#include "features/capture/audio_capture_dialogs.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

QQuickItem *find(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = find(child, name)) return found;
    return nullptr;
}

struct DialogCase {
    const char *kind;
    QVariantMap arguments;
    QStringList buttons;  // answers, in order
    const char *press;
};

std::vector<DialogCase> cases() {
    const QVariantMap common{{"cancel", "Cancel"}, {"microphone", "Microphone"}, {"openSettings", "Open Settings"}, {"retry", "Retry"},
                             {"ok", "OK"}};
    auto with = [&](QVariantMap extra) {
        QVariantMap m = common;
        for (auto it = extra.begin(); it != extra.end(); ++it) m.insert(it.key(), it.value());
        return m;
    };
    return {
        {"screenRecording",
         with({{"title", "Screen Recording"},
               {"message", "Screen Recording permission denied. Please grant Screen Recording permission in System Settings > Privacy & Security."},
               {"allowMicOnly", true}, {"waitingForSettings", false}, {"dialogError", "Could not open System Settings."}, {"waitingText", "Screen Recording…"}}),
         {"cancelled", "micOnly", "openSettings"}, "micOnly"},
        {"captureFailure",
         with({{"title", "Failed to start audio capture on this computer"}, {"message", "Failed to start audio capture on this computer (unknown reason)"},
               {"detail", "System audio unavailable - only your microphone will be recorded."}}),
         {"cancelled", "micOnly", "retry"}, "retry"},
        {"microphonePermission",
         with({{"title", "Microphone"},
               {"message", "Microphone permission denied. Please grant Microphone permission in System Settings > Privacy & Security."},
               {"canOpenSettings", true}}),
         {"cancelled", "openSettings"}, "openSettings"},
        {"noMicrophone",
         with({{"title", "No Microphone Detected"}, {"message", "Please connect a microphone or headset to this computer and try again."},
               {"availableText", "A microphone has been detected!"}, {"hasMicrophone", true}}),
         {"cancelled", "retry"}, "retry"},
        {"audioRecoveryFailed",
         with({{"title", "Audio Recovery Failed"},
               {"message", "There was an issue recovering audio after an interruption. Please stop and restart your session to continue recording."},
               {"endSession", "End Session"}, {"dismiss", "Dismiss"}}),
         {"endSession", "dismiss"}, "endSession"},
    };
}

class AudioDialogsQml : public ::testing::TestWithParam<DialogCase> {
protected:
    void SetUp() override {
        AudioCaptureDialogs::instance().resetForTesting();
        g_warnings.clear();
        g_previous = qInstallMessageHandler(collect);
        engine_.addImportPath("qrc:/");
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(900, 640);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/AudioCaptureDialogs.qml"));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        root_ = qobject_cast<QQuickItem *>(component.create());
        ASSERT_TRUE(root_);
        root_->setParentItem(window_->contentItem());
        root_->setParent(window_.get());
        root_->setSize(QSizeF(900, 640));
        window_->show();
        settle();
    }
    void TearDown() override {
        window_.reset();
        qInstallMessageHandler(g_previous);
        AudioCaptureDialogs::instance().resetForTesting();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            clock_->advance(50ms);
            QCoreApplication::processEvents();
        }
    }
    QStringList qmlWarnings() const {
        QStringList out;
        for (const QString &w : g_warnings)
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) out << w;
        return out;
    }

    ScopedVirtualClock clock_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem *root_ = nullptr;
};

TEST_P(AudioDialogsQml, ShowsTheButtonsOfItsKindAndAnswersThePressedOne) {
    const DialogCase &c = GetParam();
    auto &dialogs = AudioCaptureDialogs::instance();
    ASSERT_TRUE(dialogs.hasView()) << "the view announces itself";
    QString answer = QStringLiteral("<none>");
    auto showing = [&]() -> QCoro::Task<void> {
        const QString kind = QString::fromLatin1(c.kind);
        answer = co_await dialogs.show(kind, c.arguments);
    };
    auto task = showing();
    settle();
    QQuickItem *overlay = window_->contentItem();
    QQuickItem *message = find(overlay, QStringLiteral("audioDialogMessage"));
    ASSERT_TRUE(message) << "the dialog is open";
    EXPECT_TRUE(message->isVisible());
    QStringList shown;
    for (const QString &a : {QStringLiteral("cancelled"), QStringLiteral("micOnly"), QStringLiteral("openSettings"), QStringLiteral("retry"),
                             QStringLiteral("ok"), QStringLiteral("endSession"), QStringLiteral("dismiss")}) {
        if (QQuickItem *b = find(overlay, QStringLiteral("audioDialogButton_") + a); b && b->isVisible()) shown << a;
    }
    QStringList expected = c.buttons;
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
    if (const QByteArray dir = qgetenv("ROZI_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        window_->grabWindow().save(QString::fromLocal8Bit(dir) + "/audio_dialog_" + c.kind + ".png");
    }
    QQuickItem *button = find(overlay, QStringLiteral("audioDialogButton_") + c.press);
    ASSERT_TRUE(button);
    QMetaObject::invokeMethod(button, "clicked");
    settle();
    if (QString::fromLatin1(c.press) == QStringLiteral("openSettings") && QString::fromLatin1(c.kind) == QStringLiteral("screenRecording")) {
        EXPECT_EQ(answer, QStringLiteral("<none>")) << "Open Settings keeps the dialog open";
        dialogs.answer(QStringLiteral("cancelled"));
        settle();
    } else if (QString::fromLatin1(c.kind) != QStringLiteral("screenRecording") || QString::fromLatin1(c.press) != QStringLiteral("openSettings")) {
        EXPECT_EQ(answer, QString::fromLatin1(c.press));
    }
    EXPECT_FALSE(dialogs.isOpen());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppMain, AudioDialogsQml, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.kind); });

}  // namespace
