#pragma once

// The window's layout type from its width, published to observers one frame after it changes,
// and the width of responsive dialogs.

#include <QObject>
#include <QString>

enum class LayoutType { Mobile, Tablet, Desktop, XlDesktop };

// "mobile", "tablet", "desktop", "xlDesktop"
QString layoutTypeName(LayoutType type);
LayoutType layoutTypeForWidth(double width);
// Width of a responsive dialog for a window of `windowWidth` with layout `type`.
double responsiveDialogWidth(LayoutType type, double windowWidth);

class LayoutService : public QObject {
    Q_OBJECT
    // The published type (follows the current type one frame later).
    Q_PROPERTY(int layoutType READ publishedTypeValue NOTIFY layoutTypeChanged)
    Q_PROPERTY(bool isMobile READ isMobile NOTIFY layoutTypeChanged)
    Q_PROPERTY(bool isTablet READ isTablet NOTIFY layoutTypeChanged)
    Q_PROPERTY(bool isDesktop READ isDesktop NOTIFY layoutTypeChanged)
    Q_PROPERTY(bool isXlDesktop READ isXlDesktop NOTIFY layoutTypeChanged)
    Q_PROPERTY(bool isLargeScreen READ isLargeScreen NOTIFY layoutTypeChanged)
    Q_PROPERTY(double dialogWidth READ dialogWidth NOTIFY widthChanged)
    Q_PROPERTY(double windowWidth READ windowWidth NOTIFY widthChanged)
public:
    explicit LayoutService(QObject *parent = nullptr);

    // The first width; later calls do nothing.
    Q_INVOKABLE void init(double width);
    // A new window width; changes of at most one logical pixel are ignored.
    Q_INVOKABLE void checkScreenSize(double width);

    LayoutType currentType() const { return current_; }
    LayoutType layoutType() const { return published_; }
    int publishedTypeValue() const { return int(published_); }
    bool isMobile() const { return published_ == LayoutType::Mobile; }
    bool isTablet() const { return published_ == LayoutType::Tablet; }
    bool isDesktop() const { return published_ == LayoutType::Desktop || published_ == LayoutType::XlDesktop; }
    bool isXlDesktop() const { return published_ == LayoutType::XlDesktop; }
    bool isLargeScreen() const { return published_ != LayoutType::Mobile; }
    double windowWidth() const { return lastWidth_; }
    double dialogWidth() const { return responsiveDialogWidth(current_, lastWidth_); }

    // Stops publishing (the service is closed).
    void close() { closed_ = true; }

signals:
    void layoutTypeChanged();
    void widthChanged();

private:
    void derive(double width);
    void requestPublish();

    LayoutType published_ = LayoutType::Mobile;
    LayoutType current_ = LayoutType::Mobile;
    double lastWidth_ = 0;
    bool publishPending_ = false;
    bool initialised_ = false;
    bool closed_ = false;
};
