#include "ui/theme/component_theme.h"

#include "runtime/service_registry.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_service.h"

#include <QPointer>
#include <QQmlEngine>

namespace {
QPointer<ComponentTheme> g_theme;
}

ComponentTheme::ComponentTheme(QObject *parent) : QObject(parent) {
    if (!g_theme) g_theme = this;
}

ComponentTheme *ComponentTheme::instance() {
    if (!g_theme) g_theme = new ComponentTheme(nullptr);
    return g_theme;
}

ComponentTheme *ComponentTheme::create(QQmlEngine *, QJSEngine *) {
    ComponentTheme *theme = instance();
    theme->follow(registry().find<ThemeService>(), registry().find<ReadingScaleService>());
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

void ComponentTheme::setDark(bool dark) {
    if (dark_ == dark) return;
    dark_ = dark;
    emit changed();
}

void ComponentTheme::setTextScale(double scale) {
    if (qFuzzyCompare(textScale_, scale)) return;
    textScale_ = scale;
    emit changed();
}

void ComponentTheme::follow(ThemeService *themeService, ReadingScaleService *readingScale) {
    if (themeService && themeService != followedTheme_) {
        followedTheme_ = themeService;
        connect(themeService, &ThemeService::themeModeChanged, this,
                [this, themeService] { setDark(themeService->isDark()); });
        setDark(themeService->isDark());
    }
    if (readingScale && readingScale != followedScale_) {
        followedScale_ = readingScale;
        connect(readingScale, &ReadingScaleService::scaleChanged, this,
                [this, readingScale] { setTextScale(readingScale->scale()); });
        setTextScale(readingScale->scale());
    }
}
