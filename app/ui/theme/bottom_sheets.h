#pragma once

// The bottom sheets on screen (QML singleton BottomSheets), so that the toasts stand above an open
// bottom sheet instead of covering its fields and buttons.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <vector>

class BottomSheets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Rises whenever a sheet is shown, moved or hidden; bindings that ask freeBottom read it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    explicit BottomSheets(QObject *parent = nullptr) : QObject(parent) {}

    int revision() const { return revision_; }
    // The area `sheet` covers, in window coordinates; an empty area hides it. A sheet that is
    // destroyed is forgotten.
    Q_INVOKABLE void cover(QObject *sheet, QRectF area);
    // The lowest point above every shown sheet that overlaps [left, right]: `bottom` itself when
    // none does.
    Q_INVOKABLE double freeBottom(double left, double right, double bottom) const;

signals:
    void changed();

private slots:
    void forgetDestroyed();

private:
    struct Sheet {
        QPointer<QObject> owner;
        QRectF area;
    };
    std::vector<Sheet> sheets_;
    int revision_ = 0;
};
