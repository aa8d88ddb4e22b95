#pragma once

// The look the shared controls read: the dark-theme test and the colours and sizes that differ
// between the themes. One place to bind to the application's theme service.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "ui/theme/app_fonts.h"

class QQmlEngine;
class QJSEngine;
class ThemeService;
class ReadingScaleService;

class ComponentTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The one dark-theme test of the controls.
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY changed)
    // The user's reading text scale (1.0 = normal).
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    // The bundled line-icon font; glyph texts are its code points.
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)
    // The family of an emoji (a topic's icon): colour emoji in colour.
    Q_PROPERTY(QString emojiFontFamily READ emojiFontFamily CONSTANT)
    // Product accent and its shades.
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor accentHover READ accentHover CONSTANT)
    Q_PROPERTY(QColor focusAccent READ focusAccent CONSTANT)
    // Error texts, icons and borders, readable (4.5:1) on the theme's surfaces.
    Q_PROPERTY(QColor errorRed READ errorRed NOTIFY changed)
    // Confirmation texts and icons ("You already have access"), readable (4.5:1) on the theme's
    // surfaces and on a light green tint of them.
    Q_PROPERTY(QColor successText READ successText NOTIFY changed)
    // The red behind a white label (a destructive button's fill), the same in both themes.
    Q_PROPERTY(QColor errorFill READ errorFill CONSTANT)
    // The accent behind a white label: the deep shade, since white on the bright accent is 2.5:1.
    Q_PROPERTY(QColor accentFill READ accentFill CONSTANT)
    Q_PROPERTY(QColor accentFillHover READ accentFillHover CONSTANT)
    // The accent as a text colour (links): the bright accent on dark, a deeper one on light.
    Q_PROPERTY(QColor accentText READ accentText NOTIFY changed)
    // Shared theme colour tokens.
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(QColor cardBorder READ cardBorder NOTIFY changed)
    Q_PROPERTY(QColor divider READ divider NOTIFY changed)
    Q_PROPERTY(QColor icon READ icon NOTIFY changed)
    Q_PROPERTY(QColor inputBackground READ inputBackground NOTIFY changed)
    // Colour roles of the application theme.
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    // Text and icons on a primary fill (also the primary container's, which is the primary colour).
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    // Secondary call-to-action colours.
    Q_PROPERTY(QColor secondaryBorder READ secondaryBorder NOTIFY changed)
    Q_PROPERTY(QColor secondaryForeground READ secondaryForeground NOTIFY changed)
    Q_PROPERTY(QColor secondaryBackground READ secondaryBackground NOTIFY changed)
    Q_PROPERTY(QColor secondaryBackgroundHover READ secondaryBackgroundHover NOTIFY changed)
public:
    // No default argument: QML would then construct a second, unbound theme instead of calling create().
    explicit ComponentTheme(QObject *parent);
    static ComponentTheme *instance();
    static ComponentTheme *create(QQmlEngine *, QJSEngine *);

    // Follows the application's theme and reading scale (either may be null).
    void follow(ThemeService *themeService, ReadingScaleService *readingScale);

    bool isDark() const { return dark_; }
    void setDark(bool dark);
    double textScale() const { return textScale_; }
    void setTextScale(double scale);
    QString fontFamily() const { return QStringLiteral("HankenGrotesk"); }
    QString iconFontFamily() const { return appIconFontFamily(); }
    QString emojiFontFamily() const { return appEmojiFontFamily(); }

    QColor accent() const { return QColor::fromRgba(0xFFF58534); }
    QColor accentHover() const { return QColor::fromRgba(0xFFC05410); }
    QColor focusAccent() const { return QColor::fromRgba(0xFFE26515); }
    QColor errorRed() const { return pick(0xFFF47C7A, 0xFFC62828); }
    QColor successText() const { return pick(0xFF81C784, 0xFF1B5E20); }
    QColor errorFill() const { return QColor::fromRgba(0xFFC62828); }
    QColor accentFill() const { return QColor::fromRgba(0xFFC05410); }
    QColor accentFillHover() const { return QColor::fromRgba(0xFFA8470B); }
    QColor accentText() const { return pick(0xFFF58534, 0xFFB24B0C); }

    QColor text() const { return pick(0xFFF8F8F8, 0xFF26231A); }
    QColor textSecondary() const { return pick(0xFFC6C6C6, 0xFF6F6F6F); }
    QColor background() const { return pick(0xFF1A1A1A, 0xFFFBFAF9); }
    QColor card() const { return pick(0xFF2A2A2A, 0xFFFFFFFF); }
    QColor cardBorder() const { return pick(0xFF333333, 0xFFF0EDE8); }
    QColor divider() const { return pick(0xFF3D3D3D, 0xFFE0E0E0); }
    QColor icon() const { return pick(0xFFC6C6C6, 0xFF736359); }
    QColor inputBackground() const { return pick(0xFF383838, 0xFFF8F8F8); }

    QColor primary() const { return pick(0xFFE8E4E0, 0xFF2B2724); }
    QColor onPrimary() const { return pick(0xFF1A1A1A, 0xFFFFFFFF); }
    QColor surface() const { return pick(0xFF2A2A2A, 0xFFFFFFFF); }
    QColor onSurface() const { return pick(0xFFFFFFFF, 0xFF26231A); }
    QColor onSurfaceVariant() const { return pick(0xFFC6C6C6, 0xFF6F6F6F); }
    QColor outline() const { return pick(0xFF525252, 0xFFDDDDDB); }
    QColor surfaceContainerHighest() const { return pick(0xFF323232, 0xFFF8F8F8); }

    QColor secondaryBorder() const { return pick(0x38FFFFFF, 0xFFDDDDDB); }
    QColor secondaryForeground() const { return pick(0xFFE0E0E0, 0xFF3A3A38); }
    QColor secondaryBackground() const { return pick(0x14FFFFFF, 0xFFF2F2F1); }
    QColor secondaryBackgroundHover() const { return pick(0x24FFFFFF, 0xFFE6E6E4); }

signals:
    void changed();

private:
    QColor pick(QRgb dark, QRgb light) const { return QColor::fromRgba(dark_ ? dark : light); }
    bool dark_ = false;
    double textScale_ = 1.0;
    QObject *followedTheme_ = nullptr;
    QObject *followedScale_ = nullptr;
};
