#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>

class SharedTopicController;

// A team topic's choice whether its sessions build on each other, on its settings tab. It shows
// the choice the server last confirmed (through the team topic controller, so a choice confirmed
// elsewhere shows at once) and saves a new one for the topic's creator and the team's owners and
// admins while the server does not deny them managing the topic. Taken for the account signed in
// when it started; after a switch it only shows. Main thread only.
class TeamTopicSessionContextChoiceModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString topicId READ topicId WRITE setTopicId NOTIFY changed)
    Q_PROPERTY(bool value READ value NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)

public:
    using ControllerFor = std::function<SharedTopicController *()>;
    explicit TeamTopicSessionContextChoiceModel(QObject *parent = nullptr);
    TeamTopicSessionContextChoiceModel(ControllerFor controller, QObject *parent);

    QString topicId() const { return topicId_; }
    void setTopicId(const QString &topicId);
    bool isCurrent() const;
    bool value() const;
    bool editable() const;
    bool saving() const { return saving_; }

    Q_INVOKABLE void save(bool value);
    QCoro::Task<void> saveNow(bool value);

signals:
    void changed();

private:
    ControllerFor controllerFor_;
    QPointer<SharedTopicController> controller_;
    QString topicId_;
    QString orgId_;
    quint64 generation_ = 0;
    bool saving_ = false;
};
