#pragma once

#include "features/periphery/ports.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

#include <qcoro/qcorotask.h>

// Shows one modal prompt at a time (the device id reset confirmation, the review request, the
// referral invitation) through the window's prompt view and answers what the user chose. Without
// a view attached nothing can be shown and every request answers an empty text at once.
class ModalPromptHost : public QObject, public periphery::ModalPrompts {
    Q_OBJECT
public:
    static ModalPromptHost &instance();

    // Shows the prompt of `kind` with `arguments`; answers the choice the view reports, or an
    // empty text when no view is attached, another prompt is open or the prompt was replaced.
    QCoro::Task<QString> show(QString kind, QVariantMap arguments) override;
    // The view that shows prompts announces itself here (and leaves when it goes away).
    void attachView();
    void detachView();
    bool hasView() const override { return views_ > 0; }
    // The open prompt's kind; empty when none is open.
    QString kind() const { return kind_; }
    QVariantMap arguments() const { return arguments_; }
    bool isOpen() const { return !kind_.isEmpty(); }
    // Closes the open prompt with `result` (an empty text counts as closed without a choice).
    void answer(const QString &result);

    // Whether a window of the App shows a modal dialog or sheet of its own (any modal popup that
    // is open, wherever it is declared); tooltips, menus and other non-modal popups do not count.
    static bool windowShowsModalPopup();

    // Whether the desktop has its animations switched off (the XDG settings portal's
    // org.gnome.desktop.interface enable-animations); false when no portal answers.
    static bool desktopReducesMotion();

    // Forgets the open prompt and every view (tests only).
    void resetForTesting();

signals:
    void changed();

private:
    struct Pending;
    ModalPromptHost() = default;
    int views_ = 0;
    QString kind_;
    QVariantMap arguments_;
    std::shared_ptr<Pending> pending_;
};
