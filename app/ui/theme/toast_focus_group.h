#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The buttons of one interactive toast as a keyboard traversal group of the focus scope that was
// focused when the toast was shown: Tab and Shift+Tab run through the scope's own controls (a
// popup's, a dialog's or the window's) and then the toast's buttons in turn.
class ToastFocusGroup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *scope READ scope WRITE setScope NOTIFY changed)
    Q_PROPERTY(QList<QQuickItem *> buttons READ buttons WRITE setButtons NOTIFY changed)
public:
    explicit ToastFocusGroup(QObject *parent = nullptr);
    ~ToastFocusGroup() override;

    QObject *scope() const { return scope_; }
    void setScope(QObject *scope);
    QList<QQuickItem *> buttons() const;
    void setButtons(const QList<QQuickItem *> &buttons);

    // Moves the focus one step within the group's traversal; false when `focused` is not in it.
    bool step(QQuickItem *focused, bool forward);

signals:
    void changed();

private:
    QQuickItem *fencedScope() const;
    QList<QQuickItem *> order(QQuickItem *fence) const;
    void watch();

    QPointer<QObject> scope_;
    QList<QPointer<QQuickItem>> buttons_;
};
