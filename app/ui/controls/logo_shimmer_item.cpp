#include "ui/controls/logo_shimmer_item.h"

#include "ui/controls/logo_shimmer.h"
#include "runtime/logger.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QQmlFile>

namespace {

// The logos read so far, by file: the few the screens show are read once a process, and an item
// made later (the rail, the sidebar, a screen opened again) takes its logo without reading it.
QImage readLogo(const QString &path) {
    static QHash<QString, QImage> read;
    if (const auto it = read.constFind(path); it != read.constEnd()) return *it;
    QImage logo;
    // Read as the format its suffix names: guessing it from the contents first makes every
    // image plug-in of the system, on the first logo of the process.
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    // A file whose name does not say its format is read by its contents, as before.
    if (!reader.read(&logo) && !QImageReader(path).read(&logo)) {
        logger().w(QStringLiteral("[LogoShimmer] Could not load the logo %1").arg(path));
        return {};
    }
    read.insert(path, logo);
    return logo;
}

}  // namespace

bool LogoShimmerItem::preload(const QUrl &source) {
    return !source.isEmpty() && !readLogo(QQmlFile::urlToLocalFileOrQrc(source)).isNull();
}

LogoShimmerItem::LogoShimmerItem(QQuickItem *parent)
    : QQuickPaintedItem(parent), animation_(Clock::Duration(4000), this) {
    setAcceptHoverEvents(true);
    connect(&animation_, &ProgressAnimation::valueChanged, this, [this] {
        emit progressChanged();
        update();
    });
    connect(&animation_, &ProgressAnimation::completed, this, &LogoShimmerItem::progressChanged);
}

void LogoShimmerItem::setSource(const QUrl &source) {
    if (source_ == source) return;
    source_ = source;
    logo_ = source.isEmpty() ? QImage() : readLogo(QQmlFile::urlToLocalFileOrQrc(source));
    // A logo that cannot be read takes no room, also in place of one that could.
    if (logo_.isNull()) setImplicitSize(0, 0);
    else setImplicitSize(logo_.width() / logo_.devicePixelRatio(), logo_.height() / logo_.devicePixelRatio());
    emit sourceChanged();
    update();
}

void LogoShimmerItem::setDuration(int ms) {
    if (duration() == ms) return;
    animation_.setLength(Clock::Duration(std::max(0, ms)));
    emit durationChanged();
}

double LogoShimmerItem::progress() const { return logoShimmerProgress(animation_.value()); }

void LogoShimmerItem::play() {
    animation_.forward();
    emit progressChanged();
}

void LogoShimmerItem::hoverEnterEvent(QHoverEvent *event) {
    play();
    QQuickPaintedItem::hoverEnterEvent(event);
}

void LogoShimmerItem::paint(QPainter *painter) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    paintLogoShimmer(*painter, logo_, QRectF(0, 0, width(), height()), progress());
}
