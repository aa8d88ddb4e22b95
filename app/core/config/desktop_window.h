#pragma once

#include <QSizeF>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The host's desktop window as the window set-up needs it. The host shell implements it over
// its top-level window; tests use a fake. Any call may throw.
class DesktopWindow {
public:
    struct Screen {
        QSizeF size;               // as the platform reports it (device pixels)
        double devicePixelRatio = 1.0;
    };
    virtual ~DesktopWindow() = default;
    virtual QCoro::Task<void> ensureInitialized() = 0;
    virtual QCoro::Task<void> setPreventClose(bool prevent) = 0;
    // Calls `ready` once, when the window can be shown.
    virtual void whenReadyToShow(std::function<void()> ready) = 0;
    virtual std::optional<Screen> firstScreen() = 0;
    virtual QSizeF size() = 0;
    virtual QCoro::Task<void> setSize(QSizeF size) = 0;
    virtual QCoro::Task<void> center() = 0;
    virtual QCoro::Task<void> show() = 0;
    virtual QCoro::Task<void> focus() = 0;
    // Makes the toolkit re-read the window's metrics (size, pixel ratio).
    virtual void syncMetrics() = 0;

    // Visible and minimised state, and the actions of the tray and the application menu. A window
    // that lacks one throws std::runtime_error.
    virtual bool isVisible() { throw std::runtime_error("window state unavailable"); }
    virtual bool isMinimized() { throw std::runtime_error("window state unavailable"); }
    virtual QCoro::Task<void> hide() { throw std::runtime_error("window hide unavailable"); }
    virtual QCoro::Task<void> restore() { throw std::runtime_error("window restore unavailable"); }
    virtual QCoro::Task<void> minimize() { throw std::runtime_error("window minimise unavailable"); }
    // Closes the window for good, which ends the application.
    virtual QCoro::Task<void> destroy() { throw std::runtime_error("window destroy unavailable"); }
    // The application menu's Quit: the same confirmation as closing the window without a tray.
    virtual void requestQuit() { }

    // Window events. While a listener is added, a close request goes to it instead of quitting.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onWindowClose() { }
        virtual void onWindowRestore() { }
        virtual void onWindowMinimize() { }
        virtual void onWindowMaximize() { }
        virtual void onWindowUnmaximize() { }
        virtual void onWindowFocus() { }
        virtual void onWindowBlur() { }
    };
    void addListener(Listener *listener) {
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
    }
    void removeListener(Listener *listener) { std::erase(listeners_, listener); }
    bool hasListeners() const { return !listeners_.empty(); }

protected:
    // Calls `event` on a copy of the listener list, so a listener may remove itself.
    template <typename F>
    void notifyListeners(F event) {
        const auto listeners = listeners_;
        for (Listener *l : listeners) event(*l);
    }

private:
    std::vector<Listener *> listeners_;
};
