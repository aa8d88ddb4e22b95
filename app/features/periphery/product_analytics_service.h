#pragma once

#include "runtime/registered_service.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Where product events go. Every call may fail or hang; the service bounds each one.
class ProductAnalyticsBackend {
public:
    virtual ~ProductAnalyticsBackend() = default;
    // Boolean parameter values are sent as the integers 1 and 0.
    virtual QCoro::Task<void> logEvent(QString name, QVariantMap parameters) = 0;
    // A null uid clears the analytics user id.
    virtual QCoro::Task<void> setUserId(std::optional<QString> uid) = 0;
    virtual QCoro::Task<void> setCollectionEnabled(bool enabled) = 0;
};

// The one way the App reports product events. Each event operation checks its arguments against a
// fixed vocabulary and sends nothing when one falls outside it. Events are sent only where the
// platform supports analytics; this build does not, so every operation completes at once. What
// stays active is the close-down: when the registry removes the service it clears the analytics
// user id and switches collection off, each call given up after two seconds.
class ProductAnalyticsService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<ProductAnalyticsBackend> backend;  // the cloud SDK's analytics when null
        // The platform sends analytics; none: the platform gate's answer when the service initialises.
        std::optional<bool> platformSupported;
    };

    explicit ProductAnalyticsService(QObject *parent = nullptr);
    ProductAnalyticsService(Dependencies dependencies, QObject *parent = nullptr);

    QCoro::Task<void> initialize();
    void onClose() override;

    bool isInitialized() const { return initialized_; }
    bool isSupported() const { return supported_; }

    QCoro::Task<void> logSignUp(QString method);
    QCoro::Task<void> logOnboardingStep(QString stepId, bool completed, QString flow);
    QCoro::Task<void> logOnboardingCompleted(QString flow);
    QCoro::Task<void> logFunnelFailure(QString failureClass, QString flow, std::optional<QString> method, QString stepId);
    QCoro::Task<void> logRoziSessionStarted(QString analyticsSessionId, QString sessionType, QString transcriptSource,
                                            bool hasTopic, bool hasContext);
    QCoro::Task<void> logRoziSessionCompleted(QString analyticsSessionId, QString durationBucket,
                                              QString completionClass);
    QCoro::Task<void> logLiveSuggestionShown(QString analyticsSessionId, QString ordinalBucket);
    QCoro::Task<void> logFollowUpChipTapped(int index, QString surface);
    QCoro::Task<void> logHighlightSaved(bool hasTopic, bool cloudSyncEnabled);
    QCoro::Task<void> logTopicCreated(bool hasContext, bool cloudSyncEnabled);
    QCoro::Task<void> logCalendarConnected(QString provider, QString source);
    QCoro::Task<void> logCalendarCardShown();
    QCoro::Task<void> logCalendarCardDismissed(QString mode);
    QCoro::Task<void> logCalendarCardConnectTapped(QString provider);
    QCoro::Task<void> logCalendarRemindersEnabled(QString source);

    // The checked event of an operation: its name and parameters, or null when an argument falls
    // outside the vocabulary (exposed so the vocabulary can be checked without a backend).
    struct Event {
        QString name;
        QVariantMap parameters;
    };
    static std::optional<Event> signUpEvent(const QString &method);
    static std::optional<Event> followUpChipEvent(int index, const QString &surface);
    static std::optional<Event> funnelFailureEvent(const QString &failureClass, const QString &flow,
                                                   const std::optional<QString> &method, const QString &stepId);
    static std::optional<Event> sessionStartedEvent(const QString &analyticsSessionId, const QString &sessionType,
                                                    const QString &transcriptSource, bool hasTopic, bool hasContext);
    static bool isAnalyticsSessionId(const QString &id);

    static constexpr std::chrono::seconds kOperationTimeout{2};

private:
    QCoro::Task<void> send(std::optional<Event> event);

    Dependencies deps_;
    bool initialized_ = false;
    bool supported_ = false;
    int generation_ = 0;
};
