#pragma once

// QML face of the application menu: the singleton AppMenu, which the root window reads from its
// first frame (the module "Rozi.Root").

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class AppMenuQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppMenu)
    QML_SINGLETON
    Q_PROPERTY(bool installed READ installed NOTIFY installedChanged)
public:
    explicit AppMenuQml(QObject *parent = nullptr);
    static AppMenuQml *create(QQmlEngine *, QJSEngine *);

    bool installed() const;
    // The navigator's state: the route of the page on top and whether anything lies over it.
    Q_INVOKABLE void reportNavigation(const QString &currentRoute, bool canPop);
    Q_INVOKABLE void forgetNavigation();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void quit();

signals:
    void installedChanged();
    void settingsDialogRequested();
};
