#pragma once

#include "platform_init.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

// The desktop window of the window set-up over a Qt top-level window. While closing is
// prevented, the window's close button does not close it: closeRequested() is emitted instead,
// for the quit interception and the tray to handle.
class QtDesktopWindow : public QObject, public DesktopWindow {
    Q_OBJECT
public:
    explicit QtDesktopWindow(QWindow *window, QObject *parent = nullptr);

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

    bool preventsClose() const { return preventClose_; }

signals:
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow *window() const;

    QPointer<QWindow> window_;
    bool preventClose_ = false;
};
