/*
 * Keeps one current text factor in memory and mirrors it to the preference store. The constructor
 * starts from a preloaded value or 1.0, onInit then reads the store, and updateScale changes
 * memory first and the store second. Loading and updating both end in setScale, the one place that
 * emits the change signal.
 */
#include "ui/theme/reading_scale_service.h"

#include "runtime/logger.h"

#include <algorithm>
#include <cmath>

namespace {
std::optional<double> g_preloaded;
const QString kKey = QStringLiteral("reading_text_scale");
}  // namespace

ReadingScaleService::ReadingScaleService(QObject *parent) : QObject(parent), scale_(g_preloaded.value_or(1.0)) {}

std::optional<double> ReadingScaleService::preloadedScale() { return g_preloaded; }
void ReadingScaleService::setPreloadedScale(std::optional<double> scale) { g_preloaded = scale; }

double ReadingScaleService::normalize(double value) {
    // Checked before the clamp, because NaN would pass through it unchanged and an infinity would
    // turn into a bound.
    if (!std::isfinite(value)) return 1.0;
    const double clamped = std::clamp(value, kMin, kMax);
    // 1.26 becomes 12.6, then 13, then 1.3.
    return std::round(clamped * 10.0) / 10.0;
}

double ReadingScaleService::scaleFromStoredValue(const std::optional<PreferencesStore::Value> &stored) {
    if (!stored) return 1.0;
    if (const auto *i = std::get_if<qint64>(&*stored)) return normalize(double(*i));
    if (const auto *d = std::get_if<double>(&*stored)) return std::isfinite(*d) ? normalize(*d) : 1.0;
    return 1.0;
}

void ReadingScaleService::setScale(double value) {
    // Values normalised to the same tenth are the same double, so an exact comparison is enough to
    // avoid a repeated signal.
    if (value == scale_) return;
    scale_ = value;
    emit scaleChanged();
}

void ReadingScaleService::onInit() { load(); }

QCoro::Task<void> ReadingScaleService::load() {
    try {
        setScale(scaleFromStoredValue(PreferencesStore::instance().get(kKey)));
    } catch (const std::exception &e) {
        setScale(1.0);
        logger().e("[ReadingScale] Error loading reading text scale", QString::fromUtf8(e.what()));
    }
    co_return;
}

QCoro::Task<void> ReadingScaleService::updateScale(double value) {
    const double normalized = normalize(value);
    setScale(normalized);
    try {
        // A failed write is only logged; the new scale stays in effect.
        if (!PreferencesStore::instance().setDouble(kKey, normalized))
            throw std::runtime_error("preferences could not be written");
    } catch (const std::exception &e) {
        logger().e("[ReadingScale] Error saving reading text scale", QString::fromUtf8(e.what()));
    }
    co_return;
}

bool ReadingSizes::isPhone(double windowWidth) { return windowWidth < 600.0; }
// At width 500 and scale 1.2 this gives 15.5 * 1.2 = 18.6; at width 600 the smaller base gives
// 17.4.
double ReadingSizes::body(double windowWidth, double scale) { return (isPhone(windowWidth) ? 15.5 : 14.5) * scale; }
double ReadingSizes::meta(double windowWidth, double scale) { return (isPhone(windowWidth) ? 12.5 : 11.5) * scale; }
