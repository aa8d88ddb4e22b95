#pragma once

#include "runtime/service_registry.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class SerialQueue;

// The sections of the expanded sidebar, in their fixed order; the stored form is the name.
enum class SidebarSection { Sessions, Topics, Highlights };

// Shares `available` between entries that wish for `desired` heights: entries that want little get
// all they want, the rest split what is left equally.
QList<double> allocateSidebarSectionHeights(const QList<double> &desired, double available);

// The user's choices for the desktop sidebar (expanded or rail, its width, which sections are
// open), kept in three local preferences, and the drag of the resize handle on its edge.
// Lives as long as the process; sign-out keeps it.
class SidebarController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    Q_PROPERTY(double width READ width NOTIFY widthChanged)
    Q_PROPERTY(QStringList openSections READ openSectionNames NOTIFY openSectionsChanged)
    // The account tile: who is signed in ("Personal" and a placeholder address when nobody is).
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged)
    Q_PROPERTY(QString accountInitials READ accountInitials NOTIFY accountChanged)
public:
    // The avatar's colours derived from one base colour for a theme.
    struct AccountTint {
        QColor foreground, background, border;
    };
    static constexpr QRgb kAccountTint = 0xFFF58534;
    static constexpr double kDefaultWidth = 260;
    static constexpr double kMinWidth = 200;
    static constexpr double kMaxWidth = 340;
    static constexpr double kRailWidth = 88;
    static constexpr double kCollapseThreshold = 150;
    static constexpr const char *kExpandedKey = "desktop_sidebar_expanded";
    static constexpr const char *kWidthKey = "desktop_sidebar_width";
    static constexpr const char *kClosedSectionsKey = "desktop_sidebar_closed_sections";

    explicit SidebarController(QObject *parent = nullptr);
    ~SidebarController() override;

    // Loads the stored choices.
    void onInit() override;
    void load();

    bool expanded() const { return expanded_; }
    double width() const { return width_; }
    bool isOpen(SidebarSection section) const { return open_.contains(section); }
    QStringList openSectionNames() const;

    Q_INVOKABLE void toggleExpanded();
    void toggleSection(SidebarSection section);
    Q_INVOKABLE void toggleSectionNamed(const QString &name);
    // One horizontal movement of the resize handle (positive to the right), and its end.
    Q_INVOKABLE void dragUpdate(double dx);
    Q_INVOKABLE void dragEnd();
    // Heights of the three sections for an area `areaHeight` high with rows of `counts`.
    Q_INVOKABLE QList<double> sectionHeights(double areaHeight, const QList<int> &counts, double textScale = 1) const;

    // Writes still queued or running.
    int pendingWrites() const;

    // Follows the signed-in account (sign-in, sign-out, switches, name changes); done at registration.
    void followAccount();
    QString accountName() const;
    QString accountEmail() const;
    QString accountInitials() const { return initialsOf(accountName()); }
    // Up to two initials, one user-perceived character each; "?" for a blank name.
    static QString initialsOf(const QString &name);
    static AccountTint accountTint(QColor base, bool dark);
    // {foreground, background, border} of the tile's avatar for the theme.
    Q_INVOKABLE QVariantMap avatarColors(bool dark) const;

    static QString sectionName(SidebarSection section);
    static std::optional<SidebarSection> sectionFromName(const QString &name);

signals:
    void expandedChanged();
    void widthChanged();
    void openSectionsChanged();
    void accountChanged();

private:
    void setExpanded(bool expanded);
    void setWidth(double width);
    void queueWrite(const char *what);

    bool expanded_ = false;
    double width_ = kDefaultWidth;
    QList<SidebarSection> open_{SidebarSection::Sessions, SidebarSection::Topics, SidebarSection::Highlights};
    std::optional<double> dragWidth_;
    std::optional<double> dragStartWidth_;
    SerialQueue *saves_;
};
