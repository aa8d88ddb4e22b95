/*
 * Combines the shared MacOSTitleBarInset state with the window's own width, activity and
 * full-screen flag, and reports any change of them through the one changed signal. The layout is
 * worked out afresh on each read, so only the button frames are stored, and those arrive later
 * from a method channel. TitleBarBandColor works the other way: it feeds a colour claim into the
 * same inset, which TitleBar then reads back as the band colour.
 */
#include "shell/title_bar.h"

#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <QJSEngine>
#include <QPointer>

#include <cmath>

TitleBar::TitleBar(QObject *parent) : QObject(parent) {
    auto &inset = MacOSTitleBarInset::instance();
    connect(&inset, &MacOSTitleBarInset::topPageRouteChanged, this, &TitleBar::changed);
    connect(&inset, &MacOSTitleBarInset::claimedRouteChanged, this, &TitleBar::changed);
    connect(&inset, &MacOSTitleBarInset::topBandColorChanged, this, &TitleBar::changed);
}

// The static QPointer empties if the object is destroyed, so the next call makes a new one.
// CppOwnership keeps a QML engine from deleting an object that another engine may still use.
TitleBar *TitleBar::create(QQmlEngine *, QJSEngine *) {
    static QPointer<TitleBar> shared;
    if (!shared) shared = new TitleBar();
    QJSEngine::setObjectOwnership(shared.data(), QJSEngine::CppOwnership);
    return shared.data();
}

TitleBarLayout TitleBar::layout() const {
    auto &inset = MacOSTitleBarInset::instance();
    // A width of zero, as before the first setWindowWidth, goes in as NaN instead of as a real
    // measurement.
    return titleBarLayoutFor(width_ > 0 ? width_ : std::nan(""), inset.claimedRoute(), inset.topPageRoute(), fullScreen_);
}

void TitleBar::setWindowWidth(double width) {
    if (width_ == width) return;
    width_ = width;
    emit changed();
}

void TitleBar::setFullScreen(bool fullScreen) {
    if (fullScreen_ == fullScreen) return;
    fullScreen_ = fullScreen;
    emit changed();
}

void TitleBar::setWindowActive(bool active) {
    if (active_ != active) {
        active_ = active;
        emit changed();
    }
    // Outside the comparison above, so a repeated false still reads the frames again.
    if (!active) fireAndForget(loadLightFrames(), QStringLiteral("macOS traffic-light frames unavailable (non-fatal)"),
                               FailureLogLevel::Warning);
}

QCoro::Task<void> TitleBar::loadLightFrames() {
    QPointer self(this);
    QList<QRectF> frames;
    try {
        const MethodChannel channel(QString::fromLatin1(kChannel));
        QCoro::Task<QVariant> asking = channel.invokeMethod(QStringLiteral("trafficLightFrames"));
        const QVariant reply = co_await std::move(asking);
        if (!self) co_return;
        const auto parsed = parseLightFrames(reply);
        if (!parsed) throw std::runtime_error("the frames are not a list of {x, y, width, height}");
        frames = *parsed;
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("macOS traffic-light frames unavailable (non-fatal): ") + exceptionText(e));
    }
    if (!self) co_return;
    // After a failure the list is empty, which clears discs left from an earlier blur.
    frames_ = frames;
    emit changed();
}

QVariantList TitleBar::discs() const {
    QVariantList out;
    if (active_ || fullScreen_) return out;
    for (const QRectF &f : frames_) {
        // The disc is the largest circle centred in the frame: 14 by 16 at (10, 6) has centre (17,
        // 14) and gives x 10, y 7, size 14.
        const double d = std::min(std::abs(f.width()), std::abs(f.height()));
        const QPointF c = f.center();
        out << QVariantMap{{"x", c.x() - d / 2}, {"y", c.y() - d / 2}, {"size", d}};
    }
    return out;
}

TitleBarBandColor::TitleBarBandColor(QObject *parent) : QObject(parent) {
    connect(&MacOSTitleBarInset::instance(), &MacOSTitleBarInset::topPageRouteChanged, this, &TitleBarBandColor::sync);
}

TitleBarBandColor::~TitleBarBandColor() { MacOSTitleBarInset::releaseTopBandColor(held_); }

void TitleBarBandColor::setColor(const QVariant &color) {
    if (color_ == color) return;
    color_ = color;
    emit colorChanged();
    sync();
}

void TitleBarBandColor::setRoute(QObject *route) {
    if (route_.data() == route) return;
    route_ = route;
    emit routeChanged();
    sync();
}

void TitleBarBandColor::sync() {
    std::optional<QColor> wanted;
    if (color_.isValid() && !color_.isNull()) {
        const QColor c = color_.typeId() == QMetaType::QColor ? color_.value<QColor>() : QColor(color_.toString());
        if (c.isValid()) wanted = c;
    }
    if (route_ && route_.data() != MacOSTitleBarInset::instance().topPageRoute()) wanted.reset();
    // An equal colour keeps the claim object already held, so a route change that alters nothing
    // does not claim again.
    if (wanted && held_ && *held_ == *wanted) return;
    if (!wanted && !held_) return;
    // Must run before held_ is replaced, since the old pointer identifies the claim to release.
    MacOSTitleBarInset::releaseTopBandColor(held_);
    held_ = wanted ? std::make_shared<const QColor>(*wanted) : nullptr;
    if (held_) MacOSTitleBarInset::claimTopBandColor(held_);
}
