#pragma once

// Loads QML snippets that import the Rozi module into an offscreen window and collects every
// warning the QML engine prints while they live.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include <functional>
#include <memory>

class QmlWarningCollector {
public:
    QmlWarningCollector() {
        warnings().clear();
        previous_ = qInstallMessageHandler(&QmlWarningCollector::handle);
    }
    ~QmlWarningCollector() { qInstallMessageHandler(previous_); }
    static QStringList &warnings() {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) warnings() << msg;
    }
    QtMessageHandler previous_;
};

struct LoadedQml {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> root;
    QString error;

    QQuickItem *rootItem() const { return qobject_cast<QQuickItem *>(root.get()); }
    template <typename T = QObject>
    T *find(const QString &name) const {
        return root ? root->findChild<T *>(name) : nullptr;
    }
};

// `body` is the QML of the root item (imports are added); `prepare`, when given, sets the engine up
// before anything loads (as the App sets up its own).
inline LoadedQml loadQml(const QString &body, QSize size = {800, 600},
                         const std::function<void(QQmlEngine &)> &prepare = {}) {
    LoadedQml out;
    out.engine = std::make_unique<QQmlEngine>();
    if (prepare) prepare(*out.engine);
    out.engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(out.engine.get());
    component.setData(("import QtQuick\nimport QtQuick.Controls\nimport Rozi\n" + body).toUtf8(), QUrl("qrc:/test.qml"));
    out.root.reset(component.create());
    if (!out.root) {
        out.error = component.errorString();
        return out;
    }
    out.window = std::make_unique<QQuickWindow>();
    out.window->resize(size);
    if (auto *item = out.rootItem()) {
        item->setParentItem(out.window->contentItem());
        item->setSize(QSizeF(size));
    }
    out.window->show();
    return out;
}
