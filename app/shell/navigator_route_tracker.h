#pragma once

#include "shell/quick_frame_phase.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

// Reports the pages of a StackView navigator to the title-bar inset's route observer: every
// change of the stack becomes didPush, didPop, didRemove or didReplace. Dialogs and popups are
// not on the navigator and never reach the observer. A transition in progress counts as a frame
// being produced; the publication then waits for the next frame to be shown.
class NavigatorRouteTracker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
public:
    explicit NavigatorRouteTracker(QObject *parent = nullptr);
    ~NavigatorRouteTracker() override;

    QQuickItem *navigator() const { return navigator_; }
    void setNavigator(QQuickItem *navigator);

signals:
    void navigatorChanged();

private slots:
    void sync();

private:
    std::vector<QObject *> currentPages() const;

    QPointer<QQuickItem> navigator_;
    QuickFramePhase framePhase_{this};
    bool phaseInstalled_ = false;
    std::vector<QPointer<QObject>> pages_;
};
