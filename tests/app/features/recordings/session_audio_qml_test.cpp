// The attach view loads offscreen without QML warnings and carries the flow through the picker, the
// length question's buttons and the busy cover, ending in the store's path and one toast.
#include "features/recordings/session_audio_qml.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/run_task.h"
#include "ui/theme/toast_service.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace rozi::test;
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

// One second of 16 kHz mono PCM16 silence.
QString writeWav(const QString &path) {
    QByteArray out;
    auto u32 = [&out](quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };
    auto u16 = [&out](quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    out += "RIFF"; u32(36 + 32000); out += "WAVEfmt "; u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    out += "data"; u32(32000);
    out.append(QByteArray(32000, '\0'));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(out);
    return path;
}

class SessionAudioView : public ::testing::Test {
protected:
    void SetUp() override {
        g_warnings.clear();
        g_previous = qInstallMessageHandler(collect);
        ToastOverlay::setCurrent(&toasts_);
        engine_.addImportPath("qrc:/");
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(900, 640);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/AttachSessionAudioView.qml"));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        root_ = qobject_cast<QQuickItem *>(component.create());
        ASSERT_TRUE(root_);
        root_->setParentItem(window_->contentItem());
        root_->setParent(window_.get());
        root_->setSize(QSizeF(900, 640));
        window_->show();
        audio_ = engine_.singletonInstance<SessionAudioQml *>(qmlTypeId("Rozi", 1, 0, "SessionAudio"));
        ASSERT_TRUE(audio_);
        audio_->setAttach([this](qint64 sessionId, QString path) -> QCoro::Task<std::optional<QString>> {
            attached_ << QStringLiteral("%1 %2").arg(sessionId).arg(path);
            if (holdAttach_) co_await *holdAttach_;
            co_return std::optional<QString>(QStringLiteral("/audio/rozi_attached_x.wav"));
        });
        settle();
    }
    void TearDown() override {
        window_.reset();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        qInstallMessageHandler(g_previous);
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            clock_->advance(50ms);
            QCoreApplication::processEvents();
        }
    }
    void waitFor(const std::function<bool()> &condition) {
        ASSERT_TRUE(spinUntil([&] {
            clock_->advance(10ms);
            return condition();
        }));
        settle();
    }
    void press(const QString &name) {
        QQuickItem *button = find(window_->contentItem(), name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        QMetaObject::invokeMethod(button, "clicked");
        settle();
    }
    QStringList toastTitles() const {
        QStringList out;
        for (const QString &id : toasts_.ids()) out << toasts_.card(id)->title;
        return out;
    }
    QStringList qmlWarnings() const {
        QStringList out;
        for (const QString &w : g_warnings)
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) out << w;
        return out;
    }

    ScopedVirtualClock clock_;
    ToastOverlay toasts_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem *root_ = nullptr;
    SessionAudioQml *audio_ = nullptr;
    QStringList attached_;
    std::shared_ptr<AsyncEvent> holdAttach_;
    QTemporaryDir dir_;
};

TEST_F(SessionAudioView, AFileOfAnotherLengthIsAskedAboutAndAttachedWithTheCoverUpWhileStoring) {
    const QString wav = writeWav(dir_.filePath("other-meeting.wav"));
    QSignalSpy attachedSignal(audio_, &SessionAudioQml::audioAttached);
    holdAttach_ = std::make_shared<AsyncEvent>();
    QCoro::Task<std::optional<QString>> flow = audio_->runAttach(42, 10);
    settle();
    ASSERT_TRUE(audio_->picking());
    audio_->filePicked(QUrl::fromLocalFile(wav));
    waitFor([this] { return !audio_->lengthQuestion().isEmpty(); });
    QQuickItem *body = find(window_->contentItem(), QStringLiteral("attachAudioLengthBody"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->property("text").toString(),
              "The file runs 1 min and this Session is 10 min. If it is audio from a different meeting, jumping to a line in the "
              "transcript will play the wrong moment.");
    EXPECT_FALSE(audio_->busy()) << "the cover is down while the user is asked";

    press(QStringLiteral("attachAudioAnyway"));
    waitFor([this] { return !attached_.isEmpty(); });
    EXPECT_EQ(attached_, QStringList{QStringLiteral("42 ") + wav});
    EXPECT_TRUE(audio_->busy());
    QQuickItem *spinner = find(window_->contentItem(), QStringLiteral("attachAudioBusyIndicator"));
    EXPECT_TRUE(spinner && spinner->isVisible());
    holdAttach_->set();
    EXPECT_EQ(runTask(std::move(flow)), QStringLiteral("/audio/rozi_attached_x.wav"));
    settle();
    EXPECT_FALSE(audio_->busy());
    EXPECT_EQ(toastTitles(), QStringList{"Audio attached to this Session"});
    ASSERT_EQ(attachedSignal.size(), 1);
    EXPECT_EQ(attachedSignal[0][0].toLongLong(), 42);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(SessionAudioView, ChoosingAnotherFileThenCancellingOrClosingTheScreenEndsQuietly) {
    const QString wav = writeWav(dir_.filePath("long.wav"));
    QCoro::Task<std::optional<QString>> flow = audio_->runAttach(7, 30);
    settle();
    audio_->filePicked(QUrl::fromLocalFile(wav));
    waitFor([this] { return !audio_->lengthQuestion().isEmpty(); });
    press(QStringLiteral("attachAudioChooseAnother"));
    EXPECT_TRUE(audio_->lengthQuestion().isEmpty());
    ASSERT_TRUE(audio_->picking()) << "the picker opens again";
    audio_->pickCancelled();
    EXPECT_EQ(runTask(std::move(flow)), std::nullopt);
    EXPECT_TRUE(attached_.isEmpty());
    EXPECT_TRUE(toastTitles().isEmpty());

    // A text file is refused at once; a closed screen cancels the flow.
    QCoro::Task<std::optional<QString>> refused = audio_->runAttach(7, 30);
    settle();
    audio_->filePicked(QUrl::fromLocalFile(dir_.filePath("notes.txt")));
    EXPECT_EQ(runTask(std::move(refused)), std::nullopt);
    EXPECT_EQ(toastTitles(), QStringList{"Rozi can't play this file. Choose an M4A, MP3, WAV or AAC audio file."});

    QCoro::Task<std::optional<QString>> closing = audio_->runAttach(7, 30);
    settle();
    ASSERT_TRUE(audio_->picking());
    window_.reset();  // the view goes away
    EXPECT_EQ(runTask(std::move(closing)), std::nullopt);
    EXPECT_TRUE(attached_.isEmpty());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

}  // namespace
