#pragma once

#include "core/config/settings_enums.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include <qcoro/qcorotask.h>

class AiProcessingController;
class ApplePccService;
class AsyncEvent;

// The automatic live suggestions as the local-AI hint sees them.
class LiveSuggestionSwitch {
public:
    virtual ~LiveSuggestionSwitch() = default;
    // Whether the live-suggestion controller is there and its threshold is above 0.
    virtual bool isOn() const = 0;
    // Sets the threshold to 0.
    virtual void turnOff() = 0;
};

// The AI processing choice in settings: a drop-down of the modes the user may pick, the chosen
// mode's explanation, the last error, and whether the local model panel shows below. Choosing runs
// through the controller; every step after a wait checks that the account and its generation are
// still the ones the choice started under.
class AiProcessingSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "off", "local", "pcc", "cloud", or empty while no mode is set.
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(QStringList options READ options NOTIFY changed)
    Q_PROPERTY(bool dropdownEnabled READ dropdownEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showLocalPanel READ showLocalPanel NOTIFY changed)
    Q_PROPERTY(bool onDeviceEmbeddingSupported READ onDeviceEmbeddingSupported CONSTANT)
    Q_PROPERTY(bool confirmPending READ confirmPending NOTIFY changed)
    Q_PROPERTY(bool hintPending READ hintPending NOTIFY changed)
public:
    // What the panel reads of the App; the embedding support and the live suggestions are read
    // once, when it is made.
    class Sources {
    public:
        virtual ~Sources() = default;
        // None while the App has not made it.
        virtual AiProcessingController *controller() = 0;
        virtual bool localControllerRegistered() = 0;
        virtual bool onDeviceEmbeddingSupported() = 0;
        // Private cloud compute availability ("available", "apple_intelligence_not_enabled",
        // "quota_reached", …; "unsupported" when no such service is registered).
        virtual QCoro::Task<QString> pccAvailability() = 0;
        // The live suggestions the hint after a choice of local processing may turn off; none:
        // no hint.
        virtual std::shared_ptr<LiveSuggestionSwitch> liveSuggestions() = 0;
    };
    // The App's, over what start-up hands the setters below.
    static std::shared_ptr<Sources> appSources();

    // The App's live suggestions, which the App's sources hand every element.
    static void setLiveSuggestions(std::shared_ptr<LiveSuggestionSwitch> suggestions);
    // Whether start-up registered the local model controller (only where local AI can run), which
    // the App's sources report.
    static void setLocalControllerRegistered(bool registered);
    // The App's processing choice and private cloud compute, which the App's sources read
    // (held weakly; none: no choice, and private cloud compute reads "unsupported").
    static void setAppChoice(AiProcessingController *controller, ApplePccService *pcc);

    explicit AiProcessingSettingsModel(QObject *parent = nullptr);
    // `sources` must not be null.
    explicit AiProcessingSettingsModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~AiProcessingSettingsModel() override;

    QString mode() const;
    QStringList options() const;
    bool dropdownEnabled() const;
    bool busy() const { return busy_; }
    QString description() const;
    QString errorText() const { return error_; }
    bool showLocalPanel() const;
    bool onDeviceEmbeddingSupported() const { return onDeviceEmbeddingSupported_; }
    bool confirmPending() const { return confirm_ != nullptr; }
    bool hintPending() const { return hint_ != nullptr; }

    // The label of a mode name ("cloud" → "Cloud AI"); "Loading..." for none.
    Q_INVOKABLE QString labelFor(const QString &mode) const;
    // The drop-down's pick.
    Q_INVOKABLE void choose(const QString &mode);
    // The answer of the private cloud compute confirmation (closing it otherwise answers no).
    Q_INVOKABLE void answerConfirm(bool yes);
    // The answer of the hint to turn automatic suggestions off (closing it otherwise keeps them on).
    Q_INVOKABLE void answerLocalAiHint(bool turnOff);
    // The help article of the section.
    Q_INVOKABLE void openHelp();

    // The choice flow, for tests: completes when the choice has been made or given up.
    QCoro::Task<void> runChoice(AiProcessingMode mode);

signals:
    void changed();
    // The private cloud compute disclosure asks for consent; answerConfirm replies.
    void confirmRequested();
    // Local processing was chosen while automatic suggestions run; answerLocalAiHint replies.
    void localAiHintRequested();

private:
    static QCoro::Task<void> choiceOf(QPointer<AiProcessingSettingsModel> self, AiProcessingMode mode);
    AiProcessingController *controller() const;
    void follow();

    struct PendingConfirm {
        std::shared_ptr<AsyncEvent> answered;
        std::shared_ptr<bool> yes;
    };

    std::shared_ptr<Sources> sources_;
    bool onDeviceEmbeddingSupported_ = false;
    std::shared_ptr<LiveSuggestionSwitch> liveSuggestions_;
    QPointer<AiProcessingController> followed_;
    QMetaObject::Connection followConnection_;
    bool busy_ = false;
    QString error_;
    std::unique_ptr<PendingConfirm> confirm_;
    std::unique_ptr<PendingConfirm> hint_;
};
