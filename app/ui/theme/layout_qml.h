#pragma once

// QML face of the layout service: the singleton RoziLayout.

#include "ui/theme/layout_service.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class RoziLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(LayoutService *service READ service CONSTANT)
    Q_PROPERTY(bool isMobile READ isMobile NOTIFY layoutChanged)
    Q_PROPERTY(bool isDesktop READ isDesktop NOTIFY layoutChanged)
    Q_PROPERTY(double dialogWidth READ dialogWidth NOTIFY layoutChanged)
public:
    // Shows `service` (not owned); without one, a service of its own.
    explicit RoziLayout(LayoutService *service = nullptr, QObject *parent = nullptr);
    static RoziLayout *create(QQmlEngine *, QJSEngine *);
    // The service QML reads; the start-up code installs the App's instance when it builds it.
    static void setSharedService(LayoutService *service);

    LayoutService *service() const { return service_; }
    bool isMobile() const { return service_->isMobile(); }
    bool isDesktop() const { return service_->isDesktop(); }
    double dialogWidth() const { return service_->dialogWidth(); }
    // The main window's width (the first call also initialises the service).
    Q_INVOKABLE void checkScreenSize(double width) {
        service_->init(width);
        service_->checkScreenSize(width);
    }

signals:
    void layoutChanged();

private:
    QPointer<LayoutService> service_;
};
