/*
 * Presents a layout service to QML, merging its type and width signals into one. The service is
 * picked once, at construction, so a shared one must be set before the engine creates the
 * singleton.
 */
#include "ui/theme/layout_qml.h"

#include <QQmlEngine>

namespace {
QPointer<LayoutService> g_shared;
}

void RoziLayout::setSharedService(LayoutService *service) { g_shared = service; }

RoziLayout::RoziLayout(LayoutService *service, QObject *parent) : QObject(parent), service_(service) {
    if (!service_) service_ = g_shared;
    // The fallback is a child and dies with this object.
    if (!service_) service_ = new LayoutService(this);
    connect(service_, &LayoutService::layoutTypeChanged, this, &RoziLayout::layoutChanged);
    connect(service_, &LayoutService::widthChanged, this, &RoziLayout::layoutChanged);
}

RoziLayout *RoziLayout::create(QQmlEngine *, QJSEngine *) {
    auto *layout = new RoziLayout();
    QQmlEngine::setObjectOwnership(layout, QQmlEngine::JavaScriptOwnership);
    return layout;
}
