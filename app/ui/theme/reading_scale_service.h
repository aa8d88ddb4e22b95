#pragma once

#include "runtime/registered_service.h"
#include "runtime/preferences_store.h"

#include <QObject>

#include <optional>

#include <qcoro/qcorotask.h>

// The reading scale: one factor (0.8 to 3.0 in steps of 0.1) for text read at length, stored in
// the preference `reading_text_scale`.
class ReadingScaleService : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
public:
    static constexpr double kMin = 0.8;
    static constexpr double kMax = 3.0;

    explicit ReadingScaleService(QObject *parent = nullptr);

    static std::optional<double> preloadedScale();
    static void setPreloadedScale(std::optional<double> scale);

    // Not finite: 1.0; otherwise clamped to 0.8..3.0 and rounded to one decimal (halves away from 0).
    static double normalize(double value);
    // The factor for whatever the preference store holds: a finite number is normalised, anything
    // else (absent, text, flag) is 1.0.
    static double scaleFromStoredValue(const std::optional<PreferencesStore::Value> &stored);

    double scale() const { return scale_; }

    void onInit() override;
    QCoro::Task<void> load();
    // Normalises `value`, makes it current at once, then stores it.
    QCoro::Task<void> updateScale(double value);

signals:
    void scaleChanged();

private:
    void setScale(double value);
    double scale_;
};

// The two reading text sizes for a window width and a scale.
namespace ReadingSizes {
// Narrower than 600 logical pixels.
bool isPhone(double windowWidth);
double body(double windowWidth, double scale);
double meta(double windowWidth, double scale);
}  // namespace ReadingSizes
