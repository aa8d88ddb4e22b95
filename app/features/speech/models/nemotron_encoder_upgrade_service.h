#pragma once

// Tells the host speech engine when it may run the optional upgrade of the multilingual Nemotron
// encoder: start whenever no session is active or initialising, cancel as soon as one is. It is
// the only handler of the calls the host makes on the speech-engine channel.
#include "runtime/registered_service.h"
#include "features/speech/models/desktop_speech_downloads.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class NemotronEncoderUpgradeService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    struct Environment {
        // Whether this platform runs the upgrade at all (macOS).
        std::function<bool()> actsOnThisPlatform;
        // The session controller's flags, looked up when the service starts; none when no
        // session controller is registered.
        std::function<std::unique_ptr<SpeechSessionFlags>()> sessionFlags;
        QString channel = QStringLiteral("com.rozi.fluid_audio");
    };

    explicit NemotronEncoderUpgradeService(Environment environment, QObject *parent = nullptr);
    ~NemotronEncoderUpgradeService() override;

    void onInit() override;
    void onClose() override;

    // The session is active or initialising (a paused or resuming one does not count).
    bool busy() const;
    // Incoming calls of the host: "multilingualEncoderUpgradeReady" re-sends the current wish;
    // anything else is not implemented.
    QCoro::Task<QVariant> handleHostCall(QString method, QVariant argument);

private:
    void update();
    static QCoro::Task<void> notify(QString channel, bool busy);

    Environment environment_;
    std::unique_ptr<SpeechSessionFlags> session_;
    QMetaObject::Connection watcher_;
    bool handling_ = false;
};
