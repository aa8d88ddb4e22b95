#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

#include <qcoro/qcorotask.h>
#include "runtime/shared_task.h"

class EventSubscription;

// The host's device channel for embedding: memory and network state on request and as events,
// and the approval of a newly acquired model. Every failure is absorbed.
class EmbeddingDevicePolicy : public QObject {
    Q_OBJECT
public:
    static inline const QString kChannel = QStringLiteral("com.rozi.embedding_device");
    static inline const QString kEvents = QStringLiteral("com.rozi.embedding_device/events");

    explicit EmbeddingDevicePolicy(QObject *parent = nullptr) : QObject(parent) {}
    // The device map, at most 2 seconds; an empty map on any error or time-out.
    QCoro::Task<QVariantMap> snapshot();
    // False without a call for a digest that is not 64 lower-case hexadecimal characters; the
    // host's answer (only true counts) within 2 seconds, else false.
    QCoro::Task<bool> approve(QString digest);
    // Starts the shared event stream on first use.
    void listen();

signals:
    // One device event map (anything that is not a map arrives as an empty one).
    void event(const QVariantMap &event);
    void eventError();

private:
    QPointer<EventSubscription> subscription_;
};

enum class EmbeddingThermalState { unknown, nominal, fair, serious, critical };

struct EmbeddingPowerSnapshot {
    std::optional<bool> lowPower;
    std::optional<bool> lowBattery;
    std::optional<bool> externalPower;
    EmbeddingThermalState thermal = EmbeddingThermalState::unknown;
    // Reads a power map: values of the wrong type count as absent; the thermal state only when
    // "thermalAvailable" is exactly true and "thermal" names a state.
    static EmbeddingPowerSnapshot fromMap(const QVariantMap &map);
};

// Whether documents (indexing) and queries may be embedded now, from the host's power and
// thermal state and the device's memory state. `changed` fires synchronously whenever an answer
// may have changed.
class EmbeddingPower : public QObject {
    Q_OBJECT
public:
    static inline const QString kChannel = QStringLiteral("com.rozi.embedding_power");
    static inline const QString kEvents = QStringLiteral("com.rozi.embedding_power/events");

    explicit EmbeddingPower(EmbeddingDevicePolicy *devicePolicy, QObject *parent = nullptr);
    // Once; later calls answer the first call's end.
    QCoro::Task<void> start();
    // Starts, then answers allowsIndexing.
    QCoro::Task<bool> refreshForWork();
    bool allowsIndexing() const;
    bool allowsQueries() const;
    bool hasAcquireMemoryPressure() const { return memoryCritical_; }
    bool memoryPressure() const { return memoryPressure_; }
    const EmbeddingPowerSnapshot &snapshot() const { return snapshot_; }
    // The application came back to the foreground (`resumed`) or changed state otherwise.
    void didChangeAppLifecycleState(bool resumed);
    // The system's memory warning.
    void didHaveMemoryPressure();
    void dispose();
    bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    QCoro::Task<void> runStart();
    QCoro::Task<void> refreshMemory();
    void applyMemory(const QVariantMap &map);
    void fire();

    QPointer<EmbeddingDevicePolicy> devicePolicy_;
    EmbeddingPowerSnapshot snapshot_;
    bool memoryPressure_ = false;
    bool memoryCritical_ = false;
    bool started_ = false;
    bool disposed_ = false;
    quint64 powerGeneration_ = 0;
    quint64 memoryGeneration_ = 0;
    SharedTask<void> start_;
    QPointer<EventSubscription> powerEvents_;
    QMetaObject::Connection deviceEvents_;
};
