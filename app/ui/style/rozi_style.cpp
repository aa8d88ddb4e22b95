#include "ui/style/rozi_style.h"

#include <QColor>
#include <QQuickItem>
#include <QtGlobal>

#include <dlfcn.h>

#include <algorithm>
#include <optional>

#include "ui/style/click_cursor.h"
#include "ui/theme/theme_palette.h"

RoziStyle::RoziStyle(QObject *parent) : QObject(parent) {}

QString RoziStyle::name() { return QStringLiteral("Rozi.Style"); }

// Qt's own switch for Alt mnemonics (exported by Qt GUI; macOS builds start with it off).
void qt_set_sequence_auto_mnemonic(bool on);

namespace {
constexpr const char *kStyleVariable = "QT_QUICK_CONTROLS_STYLE";
bool styleApplied = false;
// The variable as the user's session set it, given back to the programs the App starts.
std::optional<QByteArray> sessionStyle;
}  // namespace

void RoziStyle::apply() {
    // Named through the controls' own variable rather than QQuickStyle::setStyle, so that the App
    // library does not link the Qt Quick Controls library: it and its templates load with the
    // first screen that has controls, after the splash's first frame, instead of at every start
    // (3.4 M instructions of loading before that frame). Set here, it also stands above any
    // style the user's session names in the same variable.
    // What the session set is kept; a second call finds the App's own name there and keeps it too.
    const QByteArray own = name().toUtf8();
    if (!styleApplied || qgetenv(kStyleVariable) != own)
        sessionStyle = qEnvironmentVariableIsSet(kStyleVariable) ? std::optional(qgetenv(kStyleVariable)) : std::nullopt;
    styleApplied = true;
    qputenv(kStyleVariable, own);
    // The App defines no Alt shortcuts: an "&" in a control's text (a session called "Q&A",
    // "End & Start Here") is a character, never a key that presses the control.
    qt_set_sequence_auto_mnemonic(false);
}

bool RoziStyle::restoreEnvironment() {
    if (!styleApplied) return true;
    // The controls read the variable once, when the module that loads their library is first
    // imported: until their library is in the process it must stay.
    void *controls = dlopen("libQt6QuickControls2.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!controls) return false;
    dlclose(controls);  // the reference RTLD_NOLOAD took
    styleApplied = false;
    if (sessionStyle) qputenv(kStyleVariable, *sessionStyle);
    else qunsetenv(kStyleVariable);
    return true;
}

Qt::CursorShape RoziStyle::clickCursor(bool enabled) const { return ::clickCursor(enabled); }

void RoziStyle::revealInView(QQuickItem *item) const {
    if (!item) return;
    // Innermost view first: once it shows the item, the next one out shows the same place.
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable")) continue;
        auto *content = view->property("contentItem").value<QQuickItem *>();
        if (!content) continue;
        const QRectF r = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal y = view->property("contentY").toReal();
        const qreal h = view->height();
        qreal to = y;
        if (r.height() > h || r.top() < y) to = r.top();
        else if (r.bottom() > y + h) to = r.bottom() - h;
        const qreal origin = view->property("originY").toReal();
        const qreal low = origin - view->property("topMargin").toReal();
        const qreal high = std::max(low, origin + view->property("contentHeight").toReal() + view->property("bottomMargin").toReal() - h);
        to = std::clamp(to, low, high);
        if (!qFuzzyCompare(1 + to, 1 + y)) view->setProperty("contentY", to);
    }
}

QVariantMap RoziStyle::palette(bool dark) const {
    const AppThemeData &t = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
    const ColorScheme &s = t.scheme;
    const ComponentColors &c = t.components;
    const auto rgba = [](QRgb v) { return QVariant::fromValue(QColor::fromRgba(v)); };
    return {
        {QStringLiteral("primary"), rgba(s.primary)},
        {QStringLiteral("onPrimary"), rgba(s.onPrimary)},
        {QStringLiteral("error"), rgba(s.error)},
        {QStringLiteral("surface"), rgba(s.surface)},
        {QStringLiteral("onSurface"), rgba(s.onSurface)},
        {QStringLiteral("onSurfaceVariant"), rgba(s.onSurfaceVariant)},
        {QStringLiteral("surfaceContainerHighest"), rgba(s.surfaceContainerHighest)},
        {QStringLiteral("outline"), rgba(s.outline)},
        {QStringLiteral("shadow"), rgba(s.shadow)},
        {QStringLiteral("background"), rgba(s.background)},
        {QStringLiteral("card"), rgba(c.card)},
        {QStringLiteral("dialog"), rgba(c.dialog)},
        {QStringLiteral("inputFill"), rgba(c.inputFill)},
        {QStringLiteral("inputLabel"), rgba(c.inputLabel)},
        {QStringLiteral("inputHint"), rgba(c.inputHint)},
        {QStringLiteral("inputBorder"), rgba(c.inputBorder)},
        {QStringLiteral("divider"), rgba(c.divider)},
        {QStringLiteral("icon"), rgba(c.icon)},
        {QStringLiteral("switchThumbOffHovered"), rgba(c.switchThumbOffHovered)},
        {QStringLiteral("switchThumbOff"), rgba(c.switchThumbOff)},
        {QStringLiteral("switchTrackOff"), rgba(c.switchTrackOff)},
        {QStringLiteral("switchOutlineOff"), rgba(c.switchOutlineOff)},
        {QStringLiteral("segmentUnselected"), rgba(c.segmentUnselected)},
        {QStringLiteral("segmentSelectedText"), rgba(c.segmentSelectedText)},
        {QStringLiteral("segmentUnselectedText"), rgba(c.segmentUnselectedText)},
        {QStringLiteral("iconButtonOverlay"), rgba(c.iconButtonOverlay)},
        {QStringLiteral("tooltip"), rgba(c.tooltip)},
        {QStringLiteral("disabledContent"), rgba(c.disabledContent)},
        {QStringLiteral("disabledFill"), rgba(c.disabledFill)},
    };
}

void ButtonStyleAttached::setOutlined(bool outlined) {
    if (outlined_ == outlined) return;
    outlined_ = outlined;
    emit outlinedChanged();
}

ButtonStyleAttached *ButtonStyle::qmlAttachedProperties(QObject *object) { return new ButtonStyleAttached(object); }

void InputStyleAttached::setLabel(const QString &label) {
    if (label_ == label) return;
    label_ = label;
    emit labelChanged();
}

InputStyleAttached *InputStyle::qmlAttachedProperties(QObject *object) { return new InputStyleAttached(object); }
