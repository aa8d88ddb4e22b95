#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <memory>

#include <qcoro/qcorotask.h>

class ClockTimer;

// Serves the host channel "zuveziroz" with the capture plug-in: loads libzuveziroz on the first
// call, passes every call to it and turns its answers into results, PlatformException (code,
// message, details) or MissingPluginException. Events the plug-in sends towards the App arrive
// as eventReceived on the main thread and as calls of the App's handler on the same channel
// (MethodChannel::setMethodCallHandler). Main thread only.
class ZuvezirozBridge : public QObject {
    Q_OBJECT
public:
    static ZuvezirozBridge &instance();

    // Registers the channel's method handler. `libraryPath` empty: the library built beside the
    // host (or ROZI_ZUVEZIROZ_LIBRARY when set).
    static void install(const QString &libraryPath = {});

    QCoro::Task<QVariant> call(QString method, QVariant argument);
    // Whether the plug-in library is loaded and registered.
    bool isLoaded() const;
    // Releases the plug-in (stops capture); the next call loads it again.
    void unload();
    // Feeds one line to the synthetic backend's script (devices, signals, faults); loads the
    // plug-in when needed. False when it is not loaded or refuses the line.
    bool scriptSynthetic(const QString &line);

    // Test option: the plug-in (synthetic backend) runs on virtual time, moving only through
    // advance(). Takes effect when the plug-in is next loaded. While it is on, every call also runs
    // what is due on the plug-in's queue, so calls are answered without moving time.
    static void setVirtualTime(bool on);
    // Virtual time only: moves the plug-in's time forward, running what falls due. False when the
    // plug-in is not loaded on virtual time.
    bool advance(std::chrono::milliseconds by);
    // Virtual time only: lets the App's Clock drive the plug-in, 10 ms at a time, so that advancing a
    // VirtualClock also delivers the plug-in's audio for that time. Ends with unload().
    void followClock();

    // Conversions between the channel's values and the standard method codec.
    static QByteArray encode(const QVariant &value);
    static QVariant decode(const QByteArray &bytes, bool *ok = nullptr);

signals:
    void eventReceived(const QString &method, const QVariant &argument);

private:
    ZuvezirozBridge();
    ~ZuvezirozBridge() override;
    bool ensureLoaded();
    struct Impl;
    std::unique_ptr<Impl> d_;
    QString libraryPath_;
    bool virtualTime_ = false;
    ClockTimer *clockTimer_ = nullptr;
};
