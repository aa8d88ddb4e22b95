#pragma once

#include <QString>

#include <optional>
#include <vector>

// One entry of the tray's context menu.
struct TrayMenuItem {
    enum class Kind { Normal, Separator, Checkbox, Submenu };
    Kind kind = Kind::Normal;
    QString key;
    QString label;
    bool enabled = true;
    bool checked = false;             // checkbox items only
    std::vector<TrayMenuItem> items;  // submenu items only

    static TrayMenuItem separator() { return TrayMenuItem{Kind::Separator, {}, {}, false, false, {}}; }
    bool operator==(const TrayMenuItem &) const = default;
};

// The system tray as the App needs it: an icon with an optional badge, a tooltip and a keyed
// context menu whose clicks come back by key. The host shell installs its implementation before
// start-up; tests install a recording fake. Calls other than isAvailable may throw.
class TrayFacility {
public:
    virtual ~TrayFacility() = default;

    // Whether the desktop offers a tray at all.
    virtual bool isAvailable() const = 0;
    // `path` and `badgePath` name the App's image assets; a template image is drawn in the
    // panel's text colour.
    virtual void setIcon(const QString &path, bool isTemplate, const std::optional<QString> &badgePath) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setContextMenu(const std::vector<TrayMenuItem> &items) = 0;
    virtual void popUpContextMenu() = 0;
    // Removes the icon (and its menu) from the tray.
    virtual void destroy() = 0;

    // Where clicks go.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onTrayIconMouseDown() = 0;
        virtual void onTrayMenuItemClick(const QString &key) = 0;
    };
    // `listener` (not owned; null: clicks go nowhere) stays set until it is replaced.
    void setListener(Listener *listener) { listener_ = listener; }
    Listener *listener() const { return listener_; }

    // Told when the desktop's tray comes or goes, whether or not an icon is installed.
    class AvailabilityListener {
    public:
        virtual ~AvailabilityListener() = default;
        virtual void onTrayAvailabilityChanged() = 0;
    };
    // `listener` (not owned; null: nobody is told) stays set until it is replaced.
    void setAvailabilityListener(AvailabilityListener *listener) { availabilityListener_ = listener; }
    AvailabilityListener *availabilityListener() const { return availabilityListener_; }

    // The installed facility (not owned), or null when the host installed none.
    static TrayFacility *installed();
    static void install(TrayFacility *facility);

protected:
    // The implementation calls this when isAvailable's answer changes.
    void notifyAvailabilityChanged() {
        if (availabilityListener_) availabilityListener_->onTrayAvailabilityChanged();
    }

private:
    Listener *listener_ = nullptr;
    AvailabilityListener *availabilityListener_ = nullptr;
};
