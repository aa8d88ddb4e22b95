#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

#include <qcoro/qcorotask.h>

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
};
