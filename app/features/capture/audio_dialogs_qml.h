#pragma once

// The QML face of the capture's dialogs (AudioDialogs): the dialog to show, its texts and the
// user's answers.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class AudioDialogsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AudioDialogs)
    QML_SINGLETON
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QVariantMap arguments READ arguments NOTIFY changed)
public:
    explicit AudioDialogsQml(QObject *parent = nullptr);
    static AudioDialogsQml *create(QQmlEngine *, QJSEngine *);

    QString kind() const;
    QVariantMap arguments() const;
    Q_INVOKABLE void attachView();
    Q_INVOKABLE void detachView();
    Q_INVOKABLE void answer(const QString &result);
    Q_INVOKABLE void requestAction(const QString &action);

signals:
    void changed();
};
