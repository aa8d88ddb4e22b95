#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>

class QAbstractItemModel;
class ThemeService;
class ReadingScaleService;
class ToastOverlay;
class QQmlEngine;
class QJSEngine;
class AppFrame;

// The colour scheme and tokens of the theme in effect, by name ("background", "roziTextColor", …),
// for QML as `AppFrame.palette`. A typed object: QML finds each colour once per binding, where a
// map was built and copied into a new script object on every read. Each colour is that of the
// theme in effect when it is read; `changed` follows the frame's theme.
class FramePalette : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY changed)
    Q_PROPERTY(QColor roziTextColor READ roziTextColor NOTIFY changed)
    Q_PROPERTY(QColor roziTextSecondaryColor READ roziTextSecondaryColor NOTIFY changed)
    Q_PROPERTY(QColor roziBackgroundColor READ roziBackgroundColor NOTIFY changed)
    Q_PROPERTY(QColor roziCardColor READ roziCardColor NOTIFY changed)
    Q_PROPERTY(QColor roziCardBorderColor READ roziCardBorderColor NOTIFY changed)
    Q_PROPERTY(QColor roziDividerColor READ roziDividerColor NOTIFY changed)
    Q_PROPERTY(QColor roziIconColor READ roziIconColor NOTIFY changed)
    Q_PROPERTY(QColor roziPinIconColor READ roziPinIconColor NOTIFY changed)
    Q_PROPERTY(QColor roziInputBackgroundColor READ roziInputBackgroundColor NOTIFY changed)
    Q_PROPERTY(QColor roziShadowColor READ roziShadowColor NOTIFY changed)
    Q_PROPERTY(QColor roziDestructiveTextColor READ roziDestructiveTextColor NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)
public:
    static constexpr int kColorCount = 22;
    // The colours of `frame`'s theme; the palette is the frame's child.
    explicit FramePalette(AppFrame *frame);

    QColor primary() const { return color(0); }
    QColor onPrimary() const { return color(1); }
    QColor secondary() const { return color(2); }
    QColor error() const { return color(3); }
    QColor surface() const { return color(4); }
    QColor onSurface() const { return color(5); }
    QColor surfaceContainerHighest() const { return color(6); }
    QColor onSurfaceVariant() const { return color(7); }
    QColor outline() const { return color(8); }
    QColor background() const { return color(9); }
    QColor onBackground() const { return color(10); }
    QColor roziTextColor() const { return color(11); }
    QColor roziTextSecondaryColor() const { return color(12); }
    QColor roziBackgroundColor() const { return color(13); }
    QColor roziCardColor() const { return color(14); }
    QColor roziCardBorderColor() const { return color(15); }
    QColor roziDividerColor() const { return color(16); }
    QColor roziIconColor() const { return color(17); }
    QColor roziPinIconColor() const { return color(18); }
    QColor roziInputBackgroundColor() const { return color(19); }
    QColor roziShadowColor() const { return color(20); }
    QColor roziDestructiveTextColor() const { return color(21); }
    QString fontFamily() const;

signals:
    void changed();

private:
    bool dark() const;
    QColor color(int index) const { return dark() ? dark_colors_[index] : light_colors_[index]; }
    const AppFrame *frame_;
    std::array<QColor, kColorCount> light_colors_, dark_colors_;
};

// The application frame's view of the process-wide services: the theme in effect, the reading
// scale, the toast overlay and the help links. Follows the services through registry resets.
class AppFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
    Q_PROPERTY(FramePalette *palette READ palette CONSTANT)
    Q_PROPERTY(double readingScale READ readingScale NOTIFY readingScaleChanged)
    Q_PROPERTY(QObject *toasts READ toasts CONSTANT)
    Q_PROPERTY(QString dismissLabel READ dismissLabel CONSTANT)
public:
    // No default argument: QML would then construct a second frame of its own instead of calling
    // create(), and that frame would take over the toast overlay until its engine deleted it.
    explicit AppFrame(QObject *parent);
    ~AppFrame() override;

    static AppFrame *create(QQmlEngine *, QJSEngine *);
    static AppFrame *instance();

    QString title() const;
    bool dark() const;
    FramePalette *palette() const { return palette_; }
    double readingScale() const;
    QObject *toasts() const;
    QString dismissLabel() const;

    // Finds the frame's services, creating and registering any that is missing.
    Q_INVOKABLE void ensureServices();
    Q_INVOKABLE void toggleTheme();
    // Reading text sizes for a window width at the current scale.
    Q_INVOKABLE double bodySize(double windowWidth) const;
    Q_INVOKABLE double metaSize(double windowWidth) const;
    // A token for an explicitly light or dark part of the screen.
    Q_INVOKABLE QColor token(const QString &name, bool darkTheme) const;

signals:
    void themeChanged();
    void readingScaleChanged();

private:
    void bind();
    QPointer<ThemeService> theme_;
    QPointer<ReadingScaleService> scale_;
    ToastOverlay *overlay_;
    FramePalette *palette_;
};
