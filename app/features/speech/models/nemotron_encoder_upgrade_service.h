#pragma once

// Tells the host speech engine when it may run the optional upgrade of the multilingual Nemotron
// encoder: start whenever no session is active or initialising, cancel as soon as one is. It is
// the only handler of the calls the host makes on the speech-engine channel.
#include "runtime/registered_service.h"
#include "features/speech/models/desktop_speech_downloads.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <memory>

#include <qcoro/qcorotask.h>

class NemotronEncoderUpgradeService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    // What the service asks of the App.
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        // Whether this platform runs the upgrade at all (macOS).
        virtual bool actsOnThisPlatform() = 0;
        // The session controller's flags, looked up when the service starts; none when no
        // session controller is registered.
        virtual std::unique_ptr<SpeechSessionFlags> sessionFlags() = 0;
    };
    // The host speech engine's channel.
    static constexpr const char *kChannel = "com.rozi.fluid_audio";

    // `surroundings` must not be null.
    explicit NemotronEncoderUpgradeService(std::shared_ptr<Surroundings> surroundings, QObject *parent = nullptr);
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

    std::shared_ptr<Surroundings> surroundings_;
    std::unique_ptr<SpeechSessionFlags> session_;
    QMetaObject::Connection watcher_;
    bool handling_ = false;
};
