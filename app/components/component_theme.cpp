/*
 * Keeps one theme object shared by C++ and QML, whose setters emit changed() only when a value
 * differs.
 */
#include "components/component_theme.h"

#include <QPointer>
#include <QQmlEngine>

namespace {
QPointer<ComponentTheme> g_theme;
}

ComponentTheme::ComponentTheme(QObject *parent) : QObject(parent) {
    if (!g_theme) g_theme = this;
}

ComponentTheme *ComponentTheme::instance() {
    // The QPointer becomes null when the theme is destroyed, so the next call builds a new one.
    if (!g_theme) g_theme = new ComponentTheme();
    return g_theme;
}

ComponentTheme *ComponentTheme::create(QQmlEngine *, QJSEngine *) {
    ComponentTheme *theme = instance();
    // Keeps the QML engine from deleting the shared object.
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
