#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QAbstractItemModel;
class ThemeService;
class ReadingScaleService;
class ToastOverlay;
class QQmlEngine;
class QJSEngine;

// The application frame's view of the process-wide services: the theme in effect, the reading
// scale, the toast overlay and the help links. Follows the services through registry resets.
class AppFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
    Q_PROPERTY(QVariantMap palette READ palette NOTIFY themeChanged)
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
    // Colour scheme and tokens of the theme in effect, by name ("background", "roziTextColor", …).
    QVariantMap palette() const;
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
};
