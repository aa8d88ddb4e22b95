#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The QML face of TeamTopicPrompts: the window's prompts open on the requests and answer here.
class TeamTopicPromptsHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static TeamTopicPromptsHost *create(class QQmlEngine *, class QJSEngine *);
    Q_INVOKABLE void answer(int request, bool yes);
    Q_INVOKABLE void startUpload(int request);

signals:
    void confirmRequested(int request, const QString &title, const QString &body, const QString &confirmLabel);
    void uploadRequested(int request, const QString &headline, const QString &body);
    void uploadingChanged(int request, bool uploading);
    void closed(int request);

private:
    TeamTopicPromptsHost();
};
