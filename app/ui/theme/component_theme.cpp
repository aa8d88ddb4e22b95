/*
 * Holds one process-wide theme object that C++ and QML share, whichever asks first. Following a
 * service copies its present value and then each change through the setters, which signal only on
 * a real difference. The colour getters choose by the dark flag at each read, so that one signal
 * refreshes them all.
 */
#include "ui/theme/component_theme.h"

#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_service.h"

#include <QPointer>
#include <QQmlEngine>

namespace {
QPointer<ComponentTheme> g_theme;
}

ComponentTheme::ComponentTheme(QObject *parent) : QObject(parent) {
    // The first theme constructed becomes the shared one, even when instance() did not make it.
    if (!g_theme) g_theme = this;
}

ComponentTheme *ComponentTheme::instance() {
    if (!g_theme) g_theme = new ComponentTheme(nullptr);
    return g_theme;
}

ComponentTheme *ComponentTheme::create(QQmlEngine *, QJSEngine *) {
    // Start-up makes it follow the App's theme and reading scale as it builds them.
    ComponentTheme *theme = instance();
    // Without this the QML engine could delete the object while C++ still uses it.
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
        // A later service (a new start-up) may come at the same address: it is followed afresh.
        connect(themeService, &QObject::destroyed, this, [this, themeService] {
            // By now another service may be followed; its pointer must stay.
            if (followedTheme_ == themeService) followedTheme_ = nullptr;
        });
        connect(themeService, &ThemeService::themeModeChanged, this,
                [this, themeService] { setDark(themeService->isDark()); });
        // The signal reports only later changes, so the present mode is read here.
        setDark(themeService->isDark());
    }
    if (readingScale && readingScale != followedScale_) {
        followedScale_ = readingScale;
        connect(readingScale, &QObject::destroyed, this, [this, readingScale] {
            if (followedScale_ == readingScale) followedScale_ = nullptr;
        });
        connect(readingScale, &ReadingScaleService::scaleChanged, this,
                [this, readingScale] { setTextScale(readingScale->scale()); });
        setTextScale(readingScale->scale());
    }
}
