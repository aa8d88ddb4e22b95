#pragma once

#include "shell/mac_os_title_bar_inset.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

// The title-bar inset as the application frame draws it: the band above pages, the room the main
// window's rail leaves, and the discs over the window buttons while the window is inactive (from
// the host's "com.rozi.window_buttons"; this desktop answers with none).
class TitleBar : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY changed)
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY changed)
    Q_PROPERTY(bool overlay READ overlay NOTIFY changed)
    Q_PROPERTY(double bandHeight READ bandHeight NOTIFY changed)
    Q_PROPERTY(double railPad READ railPad NOTIFY changed)
    Q_PROPERTY(double rowInset READ rowInset NOTIFY changed)
    // {x, y, size} of each disc: shown only while the window is inactive.
    Q_PROPERTY(QVariantList discs READ discs NOTIFY changed)
    // The colour a banner or page claimed for the band; invalid when none is claimed (the band
    // then takes the page background).
    Q_PROPERTY(QColor bandColor READ bandColor NOTIFY changed)
    Q_PROPERTY(bool bandColored READ bandColored NOTIFY changed)
public:
    static constexpr const char *kChannel = "com.rozi.window_buttons";

    explicit TitleBar(QObject *parent = nullptr);
    static TitleBar *create(QQmlEngine *, QJSEngine *);

    double windowWidth() const { return width_; }
    void setWindowWidth(double width);
    bool windowActive() const { return active_; }
    void setWindowActive(bool active);
    bool fullScreen() const { return fullScreen_; }
    void setFullScreen(bool fullScreen);
    bool overlay() const { return layout().overlay; }
    double bandHeight() const { return layout().bandHeight; }
    double railPad() const { return layout().railPad; }
    double rowInset() const { return layout().rowInset; }
    QVariantList discs() const;
    QColor bandColor() const { return MacOSTitleBarInset::instance().topBandColorValue(); }
    bool bandColored() const { return bool(MacOSTitleBarInset::instance().topBandColor()); }
    const QList<QRectF> &frames() const { return frames_; }

    Q_INVOKABLE void claimTopRow(QObject *route) { MacOSTitleBarInset::claimTopRow(route); }
    Q_INVOKABLE void releaseTopRow(QObject *route) { MacOSTitleBarInset::releaseTopRow(route); }

    // Reads the window buttons' frames (on every blur).
    QCoro::Task<void> loadLightFrames();

signals:
    void changed();

private:
    TitleBarLayout layout() const;

    double width_ = 0;
    bool active_ = true;
    bool fullScreen_ = false;
    QList<QRectF> frames_;
};

// Colours the title-bar band while its route is the topmost page, or always when it lies in no
// route. `color` null (or unset) claims nothing. The claim is released when the colour goes, the
// route stops being topmost, or the control is destroyed.
class TitleBarBandColor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QObject *route READ route WRITE setRoute NOTIFY routeChanged)
public:
    explicit TitleBarBandColor(QObject *parent = nullptr);
    ~TitleBarBandColor() override;

    QVariant color() const { return color_; }
    void setColor(const QVariant &color);
    QObject *route() const { return route_.data(); }
    void setRoute(QObject *route);
    // The claim held at present (null when none).
    const BandColor &held() const { return held_; }

signals:
    void colorChanged();
    void routeChanged();

private:
    void sync();

    QVariant color_;
    QPointer<QObject> route_;
    BandColor held_;
};
