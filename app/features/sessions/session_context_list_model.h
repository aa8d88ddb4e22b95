#pragma once

#include "features/sessions/session_context_controller.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>

class SessionContextEditors;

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
    struct Environment {
        std::function<SessionContextController *()> controller;
        std::function<SessionContextEditors *()> editors;
        std::function<void(QString title, QString description)> successToast;
        std::function<void(QString title, QString description)> errorToast;
    };
    static Environment appEnvironment();

    explicit SessionContextListModel(QObject *parent = nullptr);
    SessionContextListModel(Environment environment, QObject *parent = nullptr);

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
    Environment env_;
    QPointer<SessionContextController> controller_;
};
