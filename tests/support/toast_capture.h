#pragma once

// Catches the toasts a test shows on an overlay of its own, as "title: text" lines, and dismisses
// them again when it ends.
#include "ui/theme/toast_service.h"

#include <QCoreApplication>
#include <QStringList>

namespace rozi::test {

struct ToastCapture {
    ToastOverlay overlay;
    ToastCapture() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(&overlay);
    }
    ~ToastCapture() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    void reset() { ToastService::dismissAll(); }
    QStringList texts() {
        QCoreApplication::processEvents();
        QStringList out;
        for (const QString &id : overlay.ids())
            if (const auto *card = overlay.card(id)) out << card->title + ": " + card->description;
        return out;
    }
};

}  // namespace rozi::test
