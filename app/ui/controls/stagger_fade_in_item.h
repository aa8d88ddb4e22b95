#pragma once

// Fades the children of a column in one after another once the column is built: every child
// but an empty spacing item fades and slides up over 450 ms, the k-th after k × stepMs.

#include "ui/controls/clock_animation.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlComponent;

class StaggerFadeIn : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int stepMs READ stepMs WRITE setStepMs NOTIFY stepMsChanged)
    // The column whose children fade; the item this element is declared in when not set.
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
public:
    explicit StaggerFadeIn(QObject *parent = nullptr);
    ~StaggerFadeIn() override;

    int stepMs() const { return stepMs_; }
    void setStepMs(int ms);
    QQuickItem *target() const { return target_; }
    void setTarget(QQuickItem *target);

    // How a child item takes part: an empty plain item is spacing and passes unchanged.
    static StaggerChild classify(const QQuickItem *child);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void stepMsChanged();
    void targetChanged();

private:
    void apply();

    int stepMs_ = 70;
    QPointer<QQuickItem> target_;
    bool applied_ = false;
    std::unique_ptr<QQmlComponent> translateComponent_;
};
