#pragma once

#include <QObject>

// The device's live-search qualification. On this platform it follows from the platform gates
// alone: a device with on-device embedding is prequalified for searching files while a meeting
// runs, any other is unsupported. Nothing is measured or stored.
class EmbeddingSpeedTestService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int qualification READ qualificationValue NOTIFY qualificationChanged)
public:
    enum class LiveQualification { unsupported, untested, testing, prequalified, passed, failed, belowMemoryFloor };
    Q_ENUM(LiveQualification)

    explicit EmbeddingSpeedTestService(QObject *parent = nullptr);
    LiveQualification qualification() const { return qualification_; }
    int qualificationValue() const { return int(qualification_); }
    // Evaluates the qualification (the registry's start); nothing once closed.
    void evaluate();
    void close() { closed_ = true; }

signals:
    void qualificationChanged();

private:
    LiveQualification qualification_ = LiveQualification::untested;
    bool closed_ = false;
};
