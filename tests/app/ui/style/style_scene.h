#pragma once

// One QML snippet of the App's controls style in an offscreen window, light or dark, with every
// warning printed while it lives; the style is chosen once per executable, before any engine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <string>

#include "ui/style/rozi_style.h"
#include "ui/theme/theme_service.h"

namespace rozi::test {

// The App chooses its style before any engine exists; so does this executable.
class RoziStyleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RoziStyle::apply(); }
};
[[maybe_unused]] inline ::testing::Environment *const kStyleEnvironment =
    ::testing::AddGlobalTestEnvironment(new RoziStyleEnvironment);

inline QStringList &collectedWarnings() {
    static QStringList list;
    return list;
}

inline void collectWarning(QtMsgType type, const QMessageLogContext &, const QString &msg) {
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) collectedWarnings() << msg;
}

// One QML snippet in an offscreen window, with every warning printed while it lives.
class LoadedScene {
public:
    LoadedScene(const QString &body, bool dark) {
        collectedWarnings().clear();
        previous_ = qInstallMessageHandler(&collectWarning);
        // The style follows the theme in effect; with no theme service yet that is the preloaded mode.
        ThemeService::setPreloadedThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light);
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(600, 500);
        window_->show();
        exposed_ = QTest::qWaitForWindowExposed(window_.get());
        // The pointer rests in an empty corner before the controls appear, so none starts hovered.
        QTest::mouseMove(window_.get(), QPoint(595, 495));
        QQmlComponent component(engine_.get());
        component.setData(("import QtQuick\nimport QtQuick.Controls\nimport Rozi\n" + body).toUtf8(),
                          QUrl(QStringLiteral("qrc:/style_test.qml")));
        root_.reset(component.beginCreate(engine_->rootContext()));
        if (!root_) {
            error_ = component.errorString();
            return;
        }
        if (auto *item = qobject_cast<QQuickItem *>(root_.get())) {
            item->setParentItem(window_->contentItem());
            item->setSize(QSizeF(600, 500));
        }
        component.completeCreate();
        QCoreApplication::processEvents();
    }
    ~LoadedScene() {
        root_.reset();
        window_.reset();
        engine_.reset();
        qInstallMessageHandler(previous_);
    }

    // Empty when the scene loaded and its window is on screen.
    QString error() const {
        return !error_.isEmpty() || exposed_ || !root_ ? error_ : QStringLiteral("window not exposed");
    }
    QQuickWindow *window() const { return window_.get(); }
    QObject *root() const { return root_.get(); }
    // An object by objectName, or "@name" for the object held by the root's property `name`.
    QObject *find(const QString &name) const {
        if (!root_) return nullptr;
        if (name.startsWith(QLatin1Char('@'))) return root_->property(name.mid(1).toUtf8()).value<QObject *>();
        return root_->findChild<QObject *>(name);
    }
    // The window's cursor after the pointer moved onto the centre of `item`.
    Qt::CursorShape cursorOver(QQuickItem *item) const {
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseMove(window_.get(), centre + QPoint(1, 1));
        QTest::mouseMove(window_.get(), centre);
        return window_->cursor().shape();
    }

private:
    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QObject> root_;
    QString error_;
    bool exposed_ = false;
};

inline std::string testName(const char *name, bool dark) { return std::string(name) + (dark ? "_Dark" : "_Light"); }

}  // namespace rozi::test
