#include "shell/app_frame.h"

#include "runtime/service_registry.h"
#include "core/config/startup_texts.h"
#include "l10n/localization_manager.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_palette.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"

#include <QColor>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
AppFrame *g_frame = nullptr;

QColor argb(QRgb c) { return QColor::fromRgba(c); }

// The focus scope of the focused item of the focused window: the item itself when it is a scope,
// else its nearest enclosing scope (the window's root at the latest); null when nothing has focus.
QObject *focusedScope() {
    auto *window = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow());
    if (!window) return nullptr;
    QQuickItem *item = window->activeFocusItem();
    if (!item) return nullptr;
    for (QQuickItem *scope = item; scope; scope = scope->parentItem())
        if (scope->isFocusScope()) return scope;
    return window->contentItem();
}
}  // namespace

AppFrame::AppFrame(QObject *parent)
    : QObject(parent), overlay_(new ToastOverlay(this)), palette_(new FramePalette(this)) {
    g_frame = this;
    connect(this, &AppFrame::themeChanged, palette_, &FramePalette::changed);
    ToastOverlay::setCurrent(overlay_);
    overlay_->setDarkProvider([this] { return dark(); });
    overlay_->setFocusScopeProvider(focusedScope);
    auto &reg = ServiceRegistry::instance();
    connect(&reg, &ServiceRegistry::registered, this, &AppFrame::bind);
    connect(&reg, &ServiceRegistry::removed, this, &AppFrame::bind);
    bind();
}

AppFrame::~AppFrame() {
    if (ToastOverlay::current() == overlay_) ToastOverlay::setCurrent(nullptr);
    if (g_frame == this) g_frame = nullptr;
}

AppFrame *AppFrame::create(QQmlEngine *, QJSEngine *) {
    if (!g_frame) g_frame = new AppFrame(nullptr);
    QJSEngine::setObjectOwnership(g_frame, QJSEngine::CppOwnership);
    return g_frame;
}

AppFrame *AppFrame::instance() { return g_frame; }

void AppFrame::bind() {
    auto &reg = ServiceRegistry::instance();
    ThemeService *theme = reg.find<ThemeService>();
    if (theme != theme_) {
        if (theme_) disconnect(theme_, nullptr, this, nullptr);
        theme_ = theme;
        if (theme_) connect(theme_, &ThemeService::themeModeChanged, this, &AppFrame::themeChanged);
        emit themeChanged();
    }
    ReadingScaleService *scale = reg.find<ReadingScaleService>();
    if (scale != scale_) {
        if (scale_) disconnect(scale_, nullptr, this, nullptr);
        scale_ = scale;
        if (scale_) connect(scale_, &ReadingScaleService::scaleChanged, this, &AppFrame::readingScaleChanged);
        emit readingScaleChanged();
    }
}

void AppFrame::ensureServices() {
    auto &reg = ServiceRegistry::instance();
    if (!reg.isRegistered<ThemeService>()) reg.put(std::make_unique<ThemeService>());
    if (!reg.isRegistered<LocalizationManager>()) reg.put(std::make_unique<LocalizationManager>());
    if (!reg.isRegistered<ReadingScaleService>()) reg.put(std::make_unique<ReadingScaleService>());
}

QString AppFrame::title() const { return startup_texts::appTitle(); }

bool AppFrame::dark() const {
    if (theme_) return theme_->isDark();
    const ThemeMode mode = ThemeService::preloadedThemeMode().value_or(ThemeMode::System);
    return mode == ThemeMode::Dark || (mode == ThemeMode::System && ThemeService::systemPrefersDark());
}

namespace {
// The scheme's colours, then the tokens', in the order of FramePalette's properties.
std::array<QColor, FramePalette::kColorCount> paletteColors(bool isDark) {
    const AppThemeData &t = isDark ? AppTheme::darkTheme() : AppTheme::lightTheme();
    const QRgb scheme[] = {
        t.scheme.primary,
        t.scheme.onPrimary,
        t.scheme.secondary,
        t.scheme.error,
        t.scheme.surface,
        t.scheme.onSurface,
        t.scheme.surfaceContainerHighest,
        t.scheme.onSurfaceVariant,
        t.scheme.outline,
        t.scheme.background,
        t.scheme.onBackground,
    };
    std::array<QColor, FramePalette::kColorCount> out;
    std::size_t at = 0;
    for (QRgb c : scheme) out[at++] = argb(c);
    for (const char *name : {"roziTextColor", "roziTextSecondaryColor", "roziBackgroundColor", "roziCardColor",
                             "roziCardBorderColor", "roziDividerColor", "roziIconColor", "roziPinIconColor",
                             "roziInputBackgroundColor", "roziShadowColor", "roziDestructiveTextColor"})
        out[at++] = argb(*RoziThemeColors::tokenByName(QString::fromLatin1(name), isDark));
    return out;
}
}  // namespace

FramePalette::FramePalette(AppFrame *frame)
    : QObject(frame), frame_(frame), light_colors_(paletteColors(false)), dark_colors_(paletteColors(true)) {}

bool FramePalette::dark() const { return frame_->dark(); }

QString FramePalette::fontFamily() const {
    return QString::fromLatin1((dark() ? AppTheme::darkTheme() : AppTheme::lightTheme()).fontFamily);
}

double AppFrame::readingScale() const {
    if (scale_) return scale_->scale();
    return ReadingScaleService::preloadedScale().value_or(1.0);
}

QObject *AppFrame::toasts() const { return overlay_; }

QString AppFrame::dismissLabel() const { return startup_texts::dismissNotification(); }

void AppFrame::toggleTheme() {
    if (theme_) theme_->toggle();
}

double AppFrame::bodySize(double windowWidth) const { return ReadingSizes::body(windowWidth, readingScale()); }
double AppFrame::metaSize(double windowWidth) const { return ReadingSizes::meta(windowWidth, readingScale()); }

QColor AppFrame::token(const QString &name, bool darkTheme) const {
    const auto value = RoziThemeColors::tokenByName(name, darkTheme);
    return value ? argb(*value) : QColor();
}
