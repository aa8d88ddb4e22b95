#pragma once

#include "features/sessions/session_context_controller.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include <qcoro/qcorotask.h>

class SessionContextEditors;

// What the context list reaches beyond itself: the App's saved contexts, the editor opener and the
// toasts.
class SessionContextListNeighbours {
public:
    virtual ~SessionContextListNeighbours() = default;
    // Null while start-up has made none: the list is then unavailable and empty.
    virtual SessionContextController *controller() = 0;
    // Null where no editor opens: add and edit do nothing.
    virtual SessionContextEditors *editors() = 0;
    virtual void successToast(QString title, QString description) = 0;
    virtual void errorToast(QString title, QString description) = 0;
};

// The context section of the personalization settings: the saved contexts sorted by title (case
// ignored), which one is used for new sessions, and the row actions (make default or stop, edit,
// delete) with their toasts. Every change goes through the controller.
class SessionContextListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // Rows {id, title, content, isDefault, isSelected, usageLabel, starTooltip}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // The editor opener the list's views listen to.
    Q_PROPERTY(QObject *editors READ editorsObject CONSTANT)
public:
    // The controller start-up named (none before it did), the App's editor opener and toasts.
    static std::shared_ptr<SessionContextListNeighbours> appNeighbours();

    explicit SessionContextListModel(QObject *parent = nullptr);
    // Refuses null neighbours.
    SessionContextListModel(std::shared_ptr<SessionContextListNeighbours> neighbours, QObject *parent = nullptr);

    bool available() const { return controller_ != nullptr; }
    bool isLoading() const;
    QVariantList rows() const;
    QObject *editorsObject() const;

    Q_INVOKABLE void addContext();
    Q_INVOKABLE void editContext(const QString &id);
    // Called once the user confirmed.
    Q_INVOKABLE void deleteContext(const QString &id);
    Q_INVOKABLE void toggleDefault(const QString &id);
    QCoro::Task<void> runToggleDefault(QString id);
    QCoro::Task<void> runDelete(QString id);

signals:
    void changed();

private:
    std::shared_ptr<SessionContextListNeighbours> neighbours_;
    QPointer<SessionContextController> controller_;
};
