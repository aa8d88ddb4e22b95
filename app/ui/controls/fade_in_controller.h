#pragma once

// Drives the fade-in of one element on the App's clock: after the delay the opacity runs from 0
// to 1 through the ease-out-cubic curve while the element slides up by offsetY into place.

#include "ui/controls/clock_animation.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>

class FadeInController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Read when the element is built; the fade starts then.
    Q_PROPERTY(int delayMs MEMBER delayMs_ NOTIFY settingsChanged)
    Q_PROPERTY(int durationMs MEMBER durationMs_ NOTIFY settingsChanged)
    Q_PROPERTY(double offsetY MEMBER offsetY_ NOTIFY settingsChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY changed)
    Q_PROPERTY(double translateY READ translateY NOTIFY changed)
public:
    explicit FadeInController(QObject *parent = nullptr);
    ~FadeInController() override;

    double opacity() const { return timeline_ ? timeline_->opacity() : 0.0; }
    double translateY() const { return timeline_ ? timeline_->translateY() : offsetY_; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void settingsChanged();
    void changed();

private:
    int delayMs_ = 0;
    int durationMs_ = 450;
    double offsetY_ = 14;
    std::unique_ptr<FadeInTimeline> timeline_;
};
