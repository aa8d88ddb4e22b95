/*
 * Derives a layout type from the window width and keeps it twice. The current type changes at once
 * and sizes dialogs; the published type, which the layout tests read, follows on a later
 * event-loop turn. Several changes within one turn therefore reach observers as one signal at
 * most.
 */
#include "ui/theme/layout_service.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <algorithm>
#include <cmath>

QString layoutTypeName(LayoutType type) {
    switch (type) {
    case LayoutType::Mobile: return QStringLiteral("mobile");
    case LayoutType::Tablet: return QStringLiteral("tablet");
    case LayoutType::Desktop: return QStringLiteral("desktop");
    case LayoutType::XlDesktop: return QStringLiteral("xlDesktop");
    }
    return {};
}

LayoutType layoutTypeForWidth(double width) {
    // Tested from the widest down, each limit inclusive: 1000 is Desktop, 999.5 is Tablet.
    if (width >= 1400) return LayoutType::XlDesktop;
    if (width >= 1000) return LayoutType::Desktop;
    if (width >= 768) return LayoutType::Tablet;
    return LayoutType::Mobile;
}

double responsiveDialogWidth(LayoutType type, double w) {
    switch (type) {
    // A 400 wide window gives 360; from about 467 the cap of 420 holds.
    case LayoutType::Mobile: return std::min(0.9 * w, 420.0);
    case LayoutType::Tablet: return std::min(0.7 * w, 420.0);
    case LayoutType::Desktop: return w > 1200 ? 420.0 : 0.4 * w;
    case LayoutType::XlDesktop: return 420.0;
    }
    return 420.0;
}

LayoutService::LayoutService(QObject *parent) : QObject(parent) { }

void LayoutService::init(double width) {
    if (initialised_) return;
    initialised_ = true;
    lastWidth_ = width;
    derive(width);
    emit widthChanged();
    logger().i(QStringLiteral("[LayoutService] LayoutService initialized with type: %1 (width: %2)")
                   .arg(layoutTypeName(current_))
                   .arg(width));
}

void LayoutService::checkScreenSize(double width) {
    // Compared with the last accepted width, so small steps add up: from 800, 800.6 is ignored but
    // 801.2 is taken.
    if (std::abs(width - lastWidth_) <= 1.0) return;
    lastWidth_ = width;
    emit widthChanged();
    derive(width);
}

void LayoutService::derive(double width) {
    const LayoutType type = layoutTypeForWidth(width);
    if (type == current_) return;
    current_ = type;
    requestPublish();
    logger().i(QStringLiteral("[LayoutService] Layout updated to: %1 (width: %2)").arg(layoutTypeName(type)).arg(width));
}

void LayoutService::requestPublish() {
    // A pending publication reads the type when it runs, so a second one isn't needed.
    if (published_ == current_ || publishPending_) return;
    publishPending_ = true;
    // The end of the current frame: the next turn of the event loop.
    Clock::instance().singleShot(Clock::Duration(0), this, [this] {
        publishPending_ = false;
        // The type may have gone back meanwhile: Mobile to Tablet to Mobile publishes nothing.
        if (closed_ || published_ == current_) return;
        published_ = current_;
        emit layoutTypeChanged();
    });
}
