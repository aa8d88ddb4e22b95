#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "features/local_ai/local_ai_device_test.h"

class LocalAiDeviceTestService;
class LocalLlmController;

// What the "Test on this device" card under the ready selected model shows: whether it shows at
// all, the running phase with the elapsed time and a Cancel button, or the start button, then the
// outcome with duration, generation speed and token counts. It holds nothing but the self-test
// service it serves: on creation it restores the stored outcome, on destruction it cancels a
// running test (leaving the panel always stops the test).
class LocalAiDeviceTestModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool showCancel READ showCancel NOTIFY changed)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    Q_PROPERTY(QString noteText READ noteText NOTIFY changed)
    Q_PROPERTY(QString runningDurationText READ runningDurationText NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(QString countsText READ countsText NOTIFY changed)
public:
    // What the card reads of the App; the service and the controller are read once, when it is made.
    class Sources {
    public:
        virtual ~Sources() = default;
        // None while the App has not made it.
        virtual LocalAiDeviceTestService *service() = 0;
        virtual LocalLlmController *controller() = 0;
        virtual bool platformSupported() = 0;
        // The app's locale name ("en", "de_DE") for dates and numbers.
        virtual QString localeName() = 0;
    };
    // The App's: the self-test and the model controller start-up named, the platform's on-device
    // support and the current locale.
    static std::shared_ptr<Sources> appSources();

    // On the App's sources.
    explicit LocalAiDeviceTestModel(QObject *parent = nullptr);
    // `sources` must not be null.
    explicit LocalAiDeviceTestModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~LocalAiDeviceTestModel() override;

    static bool isActivePhase(LocalAiDeviceTestStatus status);
    static bool isTerminalOutcome(LocalAiDeviceTestStatus status);
    static QString phaseLabel(LocalAiDeviceTestStatus status, bool stopping);
    static QString resultLabel(LocalAiDeviceTestStatus status, const std::optional<LocalAiDeviceTestRecord> &record,
                               const QString &localeName);
    // The outcome shown for the service's status and last record (nothing while running or stale).
    static QString resultTextFor(LocalAiDeviceTestStatus status, const std::optional<LocalAiDeviceTestRecord> &lastRecord,
                                 const QString &localeName);
    static QString duration(int64_t ms);
    static QString counts(const LocalAiDeviceTestRecord &record);

    bool shown() const;
    bool running() const;
    bool showCancel() const;
    QString phaseText() const;
    QString resultText() const;
    QString noteText() const;
    QString runningDurationText() const;
    QString durationText() const;
    QString speedText() const;
    QString countsText() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel();

signals:
    void changed();

private:
    // The record shown under the outcome: none while running or stale.
    std::optional<LocalAiDeviceTestRecord> shownRecord() const;

    std::shared_ptr<Sources> sources_;
    QPointer<LocalAiDeviceTestService> service_;
    QPointer<LocalLlmController> controller_;
};
