#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

class ThemeService;
class ReadingScaleService;
namespace settings_ports {
class TrayControl;
}

// The appearance and desktop part of the privacy and system settings: theme, reading text size,
// tray icon, launch at login, the GPU renderer (from the next launch) and quitting. It owns no
// setting; each change goes to the service that owns it, which keeps it.
class SystemSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // 0 system, 1 light, 2 dark.
    Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(double readingScale READ readingScale NOTIFY changed)
    // The reading scale as a percentage in the app's language ("120%").
    Q_PROPERTY(QString readingScalePercent READ readingScalePercent NOTIFY changed)
    Q_PROPERTY(bool trayIcon READ trayIcon NOTIFY changed)
    // False where the desktop shows no tray icons (the setting then shows nothing until it does).
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY changed)
    Q_PROPERTY(bool startOnBoot READ startOnBoot NOTIFY changed)
    Q_PROPERTY(bool gpuRenderer READ gpuRenderer NOTIFY changed)
    Q_PROPERTY(bool restartRequired READ restartRequired NOTIFY changed)
public:
    // The App's theme and reading scale, and its tray once built, that the screens' models use;
    // start-up installs each once it is made.
    struct AppServices {
        QPointer<ThemeService> theme;
        QPointer<ReadingScaleService> scale;
        QPointer<settings_ports::TrayControl> tray;
    };
    static void setAppServices(AppServices services);
    static void setAppTray(settings_ports::TrayControl *tray);

    explicit SystemSettingsModel(QObject *parent = nullptr);

    int themeMode() const;
    double readingScale() const;
    QString readingScalePercent() const;
    bool trayIcon() const;
    bool trayAvailable() const;
    bool startOnBoot() const;
    bool gpuRenderer() const;
    bool restartRequired() const { return gpuRenderer() != initialGpuRenderer_; }

    Q_INVOKABLE void setThemeMode(int mode);
    Q_INVOKABLE void setReadingScale(double scale);
    Q_INVOKABLE void setTrayIcon(bool on);
    Q_INVOKABLE void setStartOnBoot(bool on);
    Q_INVOKABLE void setGpuRenderer(bool on);
    Q_INVOKABLE void quit();

    // Stores the choice and adds or removes the login entry; on failure the choice is put back.
    QCoro::Task<void> changeLaunchAtLogin(bool on);

signals:
    void changed();

private:
    QPointer<ThemeService> theme_;
    QPointer<ReadingScaleService> scale_;
    bool initialGpuRenderer_ = false;
};
