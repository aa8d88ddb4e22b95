/*
 * Creates the tray icon on demand, paints its picture, builds its menu and hands clicks back to
 * the listener. Setters reach the icon through ensureIcon, so they may come in any order, and a
 * setter called after destroy makes a new icon. The menu is owned here, because QSystemTrayIcon
 * does not take ownership of its context menu; the icon is therefore pointed elsewhere or deleted
 * before its menu goes. Availability takes a separate path: bus signals lead to
 * recheckAvailability, which compares a fresh answer with the last one given.
 */
#include "tray_host.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <stdexcept>

namespace {

// The glasses: two round lenses joined by a bridge, outlined.
void drawGlasses(QPainter &p, double size, const QColor &colour) {
    // Coordinates are laid out on a grid of 22 units. At size 44 the factor is 2, so a lens 7.5
    // units wide covers 15 pixels.
    const double s = size / 22.0;
    QPen pen(colour, 1.8 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2.0 * s, 7.0 * s, 7.5 * s, 7.5 * s));
    p.drawEllipse(QRectF(12.5 * s, 7.0 * s, 7.5 * s, 7.5 * s));
    QPainterPath bridge;
    // Runs from the left lens's inner edge (2.0 + 7.5 = 9.5) to the right lens's at 12.5. y grows
    // downwards, so the control point at 8.8 arches the curve up, to a top of (10.2 + 8.8) / 2 =
    // 9.5.
    bridge.moveTo(9.5 * s, 10.2 * s);
    bridge.quadTo(11.0 * s, 8.8 * s, 12.5 * s, 10.2 * s);
    p.drawPath(bridge);
}

// A recording dot, or the two bars of a pause, in a ring that keeps it apart from the glasses.
void drawBadge(QPainter &p, double size, bool paused) {
    const double s = size / 22.0;
    // Covers 12 to 22 on both axes, flush with the corner. The white disc goes first; the coloured
    // one is inset by 1.2 or 1.8 units, and the white left around it is the ring.
    const QRectF badge(12.0 * s, 12.0 * s, 10.0 * s, 10.0 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawEllipse(badge);
    if (paused) {
        p.setBrush(QColor(0xE2, 0x65, 0x15));
        p.drawEllipse(badge.adjusted(1.2 * s, 1.2 * s, -1.2 * s, -1.2 * s));
        p.setBrush(Qt::white);
        // The bars span 15.0 to 16.4 and 17.6 to 19.0, symmetric about the badge's centre at 17.
        p.drawRect(QRectF(15.0 * s, 14.5 * s, 1.4 * s, 5.0 * s));
        p.drawRect(QRectF(17.6 * s, 14.5 * s, 1.4 * s, 5.0 * s));
    } else {
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawEllipse(badge.adjusted(1.8 * s, 1.8 * s, -1.8 * s, -1.8 * s));
    }
}

const QString kNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kNotifierWatcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

TrayHost::TrayHost(QObject *parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // This notices the watcher service itself starting or stopping; the two signals below
        // notice a host joining or leaving while the service stays.
        auto *watcher = new QDBusServiceWatcher(kNotifierWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayHost::recheckAvailability);
        // The slot is found by its name at run time, so recheckAvailability has to remain a
        // declared slot.
        for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(kNotifierWatcher, kNotifierWatcherPath, kNotifierWatcher, QString::fromLatin1(signal), this,
                        SLOT(recheckAvailability()));
    }
}

TrayHost::~TrayHost() {
    // Deleted here and not left to the QObject parent, whose clean-up runs after the members are
    // gone: the icon would then outlive its menu.
    if (icon_) {
        icon_->hide();
        delete icon_;
    }
}

bool TrayHost::isAvailable() const {
    lastAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    return *lastAvailable_;
}

void TrayHost::recheckAvailability() {
    if (!lastAvailable_) return;  // nobody has been told anything yet
    // Copied first, because isAvailable overwrites the remembered answer.
    const bool before = *lastAvailable_;
    if (isAvailable() != before) notifyAvailabilityChanged();
}

QImage TrayHost::composeIcon(const QString &path, const std::optional<QString> &badgePath, int size,
                             std::optional<QColor> monochrome) {
    // The end of the path is compared; no file is read. An unknown name throws, and since setIcon
    // composes its pictures before it touches the tray, the icon on show stays as it was.
    if (!path.endsWith(QLatin1String("tray_glasses_outline.png"))) throw std::runtime_error("unknown tray icon");
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawGlasses(p, size, monochrome.value_or(QColor(0x1F, 0x1F, 0x1F)));
    if (badgePath) {
        if (badgePath->endsWith(QLatin1String("tray_badge_paused.png")))
            drawBadge(p, size, true);
        else if (badgePath->endsWith(QLatin1String("tray_badge_session.png")))
            drawBadge(p, size, false);
        else
            throw std::runtime_error("unknown tray badge");
    }
    return image;
}

QSystemTrayIcon *TrayHost::ensureIcon() {
    if (!icon_) {
        icon_ = new QSystemTrayIcon(this);
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as a request for the context menu, are ignored. The listener is
            // looked up at the click, so a change of listener needs no new connection.
            if (reason == QSystemTrayIcon::Trigger && listener()) listener()->onTrayIconMouseDown();
        });
    }
    return icon_;
}

void TrayHost::setIcon(const QString &path, bool isTemplate, const std::optional<QString> &badgePath) {
    std::optional<QColor> monochrome;
    if (isTemplate) monochrome = QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    // Makes pictures of 22 and 44 pixels. With a pixel ratio of 2 the larger one still measures 22
    // logical units, so it adds sharpness on dense screens, not size.
    for (int scale : {1, 2}) {
        QImage image = composeIcon(path, badgePath, kIconSize * scale, monochrome);
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    if (isTemplate) icon.setIsMask(true);
    QSystemTrayIcon *tray = ensureIcon();
    tray->setIcon(icon);
    tray->show();
}

void TrayHost::setToolTip(const QString &text) { ensureIcon()->setToolTip(text); }

void TrayHost::fill(QMenu *menu, const std::vector<TrayMenuItem> &items) {
    for (const TrayMenuItem &item : items) {
        switch (item.kind) {
        case TrayMenuItem::Kind::Separator: menu->addSeparator(); break;
        case TrayMenuItem::Kind::Submenu: {
            QMenu *sub = menu->addMenu(item.label);
            sub->setObjectName(item.key);
            sub->setEnabled(item.enabled);
            fill(sub, item.items);
            break;
        }
        case TrayMenuItem::Kind::Normal:
        case TrayMenuItem::Kind::Checkbox: {
            QAction *action = menu->addAction(item.label);
            action->setObjectName(item.key);
            action->setEnabled(item.enabled);
            if (item.kind == TrayMenuItem::Kind::Checkbox) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            // Copied for the closure, since `items` belongs to the caller and may be gone by the
            // time of the click.
            const QString key = item.key;
            connect(action, &QAction::triggered, this, [this, key] {
                if (listener()) listener()->onTrayMenuItemClick(key);
            });
            break;
        }
        }
    }
}

void TrayHost::setContextMenu(const std::vector<TrayMenuItem> &items) {
    auto menu = std::make_unique<QMenu>();
    fill(menu.get(), items);
    // The icon gets the finished new menu before the old one is released.
    ensureIcon()->setContextMenu(menu.get());
    if (menu_) menu_.release()->deleteLater();  // it may be the menu whose click runs this update
    menu_ = std::move(menu);
}

void TrayHost::popUpContextMenu() {
    if (menu_) menu_->popup(QCursor::pos());
}

void TrayHost::destroy() {
    if (icon_) {
        icon_->hide();
        icon_->setContextMenu(nullptr);
        icon_->deleteLater();
        // deleteLater leaves the object alive for now; without this reset ensureIcon would hand
        // out the icon that is about to go.
        icon_ = nullptr;
    }
    if (menu_) menu_.release()->deleteLater();
}
