#pragma once

#include "runtime/clock.h"

#include <QAbstractListModel>
#include <QColor>
#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

enum class ToastType { Success, Error, Info, Warning };

// "ToastType.success" and so on; the bare name is toastTypeName().
QString toastTypeText(ToastType type);
QString toastTypeName(ToastType type);

// The constants of one kind of toast.
struct ToastKindStyle {
    QRgb accent;
    QRgb backgroundLight, backgroundDark;
    QRgb borderLight, borderDark;
    QString icon;  // a glyph of the line-icon font
    int defaultSeconds;
};
const ToastKindStyle &toastKindStyle(ToastType type);

// Progress shown in a toast: value in 0..1 (absent: indeterminate) and a label (may be empty).
struct ToastProgress {
    std::optional<double> value;
    QString label;
};

// The observable holder a caller publishes progress through.
class ToastProgressHolder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ToastProgress progress() const { return progress_; }
    void publish(ToastProgress progress) {
        progress_ = std::move(progress);
        emit changed();
    }
signals:
    void changed();

private:
    ToastProgress progress_;
};

// The cards on screen, one stack per position (bottom right, or bottom centre on a narrow window),
// at most 3 per position. The application frame draws it and reports the window width.
class ToastOverlay : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowWidthChanged)
public:
    static constexpr int kPerPosition = 3;
    static constexpr int kAnimationMs = 600;
    static constexpr double kItemWidth = 376;

    enum Role {
        IdRole = Qt::UserRole + 1, TitleRole, DescriptionRole, KindRole, IconRole, ActionLabelRole, HasActionRole,
        InteractiveRole, BackgroundRole, BorderRole, AccentRole, TitleColorRole, DescriptionColorRole,
        CloseColorRole, PositionRole, HasProgressRole, ProgressValueRole, ProgressLabelRole, LeavingRole,
        AnnouncementRole, FocusScopeRole,
    };

    struct Card {
        QString id;
        QString title, description, kind, icon, actionLabel;
        bool hasAction = false, interactive = false, narrow = false, dark = false;
        QRgb background = 0, border = 0, accent = 0, titleColor = 0, descriptionColor = 0, closeColor = 0;
        QPointer<ToastProgressHolder> progress;
        bool leaving = false;
        // Interactive toasts: the keyboard focus scope that held the focus when the toast was shown.
        QPointer<QObject> focusScope;
    };

    explicit ToastOverlay(QObject *parent = nullptr);
    ~ToastOverlay() override;

    // The overlay of the application frame, or nullptr before the frame exists.
    static ToastOverlay *current();
    static void setCurrent(ToastOverlay *overlay);

    double windowWidth() const { return windowWidth_; }
    void setWindowWidth(double width);
    // The theme in effect for new cards (the frame supplies it).
    void setDarkProvider(std::function<bool()> isDark) { isDark_ = std::move(isDark); }
    bool isDark() const { return isDark_ ? isDark_() : false; }
    // The focus scope of the current keyboard focus, or null when nothing has focus (the frame
    // supplies it).
    void setFocusScopeProvider(std::function<QObject *()> scope) { focusScope_ = std::move(scope); }
    QObject *currentFocusScope() const { return focusScope_ ? focusScope_() : nullptr; }

    // Adds a card as the newest of its position; drops the oldest while the position holds more than 3.
    void show(Card card);
    // Starts the leave animation and removes the card after it (animated), or removes it at once.
    void dismiss(const QString &id, bool animated);
    void clear();
    bool contains(const QString &id) const;
    QStringList ids() const;
    const Card *card(const QString &id) const;

    // The card's close control and action button.
    Q_INVOKABLE void closePressed(const QString &id);
    Q_INVOKABLE void actionPressed(const QString &id);
    // The margins of a toast stack for a window width.
    Q_INVOKABLE QMarginsF margins() const;
    static QMarginsF marginsFor(double windowWidth);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void windowWidthChanged();

private:
    int indexOf(const QString &id) const;
    void removeAt(int row);
    std::vector<Card> cards_;
    double windowWidth_ = 1280;
    std::function<bool()> isDark_;
    std::function<QObject *()> focusScope_;
};

// What a caller may add to a toast.
struct ToastOptions {
    QString description;
    std::optional<Clock::Duration> duration;
    bool persistent = false;
    QString actionLabel;
    std::function<void()> onAction;
    std::function<void()> onDismiss;  // only progress toasts take one; marks the toast interactive
    QString icon;
    ToastProgressHolder *progress = nullptr;
};

// The one way to show a transient message. Every operation is static; the two tables (live toasts
// and their auto-close timers) live for the whole process.
class ToastService {
public:
    using Options = ToastOptions;

    // Options carrying only a description.
    static Options described(const QString &description) {
        Options options;
        options.description = description;
        return options;
    }
    static void showSuccess(const QString &title, Options options = {});
    static void showWarning(const QString &title, Options options = {});
    static std::optional<QString> showError(const QString &title, Options options = {});
    static std::optional<QString> showInfo(const QString &title, Options options = {});
    static std::optional<QString> showProgress(const QString &title, ToastType type, Options options = {});
    static void dismiss(const QString &id);
    static void dismissAll();

    // The card's controls (called by the overlay).
    static void closePressed(const QString &id);
    static void actionPressed(const QString &id);

    // Ids of the live toasts in insertion order, and those with a running auto-close timer.
    static QStringList liveIds();
    static QStringList timedIds();

private:
    static std::optional<QString> showToast(const QString &title, ToastType type, Options options);
};
