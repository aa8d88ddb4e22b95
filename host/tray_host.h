#pragma once

#include "features/periphery/tray_facility.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QMenu;
#include <QSystemTrayIcon>

// The system tray over QSystemTrayIcon and QMenu. The icon and its badges are drawn here; a
// template icon is drawn in one colour, the panel's text colour. Whether the desktop has a tray is
// asked again when a status-notifier host comes or goes on the session bus and when the App comes
// to the foreground; a changed answer is passed on.
class TrayHost : public QObject, public TrayFacility {
    Q_OBJECT
public:
    static constexpr int kIconSize = 22;

    explicit TrayHost(QObject *parent = nullptr);
    ~TrayHost() override;

    bool isAvailable() const override;
    void setIcon(const QString &path, bool isTemplate, const std::optional<QString> &badgePath) override;
    void setToolTip(const QString &text) override;
    void setContextMenu(const std::vector<TrayMenuItem> &items) override;
    void popUpContextMenu() override;
    void destroy() override;

    // The picture of an icon at `size` device pixels: the glasses outline, in `monochrome` when
    // given, with the named badge painted over its lower right corner.
    static QImage composeIcon(const QString &path, const std::optional<QString> &badgePath, int size,
                              std::optional<QColor> monochrome);

    QMenu *menu() const { return menu_.get(); }
    QSystemTrayIcon *icon() const { return icon_; }

private slots:
    void recheckAvailability();

private:
    QSystemTrayIcon *ensureIcon();
    void fill(QMenu *menu, const std::vector<TrayMenuItem> &items);

    QPointer<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    mutable std::optional<bool> lastAvailable_;  // the last answer given; none until one is asked for
};
