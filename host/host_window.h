#pragma once

#include "shell/quit_flow.h"
#include "core/config/desktop_window.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

// The desktop window of the window set-up over the host's top-level window. The window itself is
// created later, by the root screen; calls made before it exists are remembered and applied on
// attach(), and the set-up's "ready to show" waits for it.
// With close prevented, closing the window runs the quit sequence (QuitFlow): it asks the App
// whether a session is still running and, after the user confirms, has it clean up before quitting.
// A close while the sequence runs is ignored. While a window listener is added (the tray), a close
// goes to the listeners instead, which hide or minimise the window; the application menu's Quit
// runs the quit sequence.
class HostWindow : public QObject, public DesktopWindow {
    Q_OBJECT
public:
    explicit HostWindow(QObject *parent = nullptr);

    void attach(QWindow *window);
    QWindow *window() const { return window_; }
    void bringToFront();

    // Asks the user to confirm quitting while a session is active or being finalised (tests replace it).
    std::function<bool(const QString &quitState)> confirmQuit;
    // Ends the process once the App has cleaned up (tests replace it).
    std::function<void()> quit;

    QCoro::Task<void> ensureInitialized() override;
    QCoro::Task<void> setPreventClose(bool prevent) override;
    void whenReadyToShow(std::function<void()> ready) override;
    std::optional<Screen> firstScreen() override;
    QSizeF size() override;
    QCoro::Task<void> setSize(QSizeF size) override;
    QCoro::Task<void> center() override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> focus() override;
    void syncMetrics() override;
    bool isVisible() override;
    bool isMinimized() override;
    QCoro::Task<void> hide() override;
    QCoro::Task<void> restore() override;
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> destroy() override;
    void requestQuit() override;

    // The quit sequence run when the window is closed while close is prevented.
    QCoro::Task<void> quitFlow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWindow> window_;
    bool preventClose_ = false;
    QuitFlow quitFlow_;
    std::optional<QSizeF> pendingSize_;
    std::function<void()> ready_;
    Qt::WindowStates lastStates_ = Qt::WindowNoState;
    bool destroyed_ = false;
};
