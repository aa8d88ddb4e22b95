#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One licence notice for the licences page: the packages it covers and its text.
struct LicenceNotice {
    QStringList packages;
    QString text;
};

// The App's licence notices beyond its own credits, gathered from sources that parts of the App
// add. A source is called only when the licences page asks, every time it asks. Main thread only.
class LicenceRegistry {
public:
    using Source = std::function<std::vector<LicenceNotice>()>;

    static LicenceRegistry &instance();

    void addSource(Source source);
    // Every source's notices, in the order the sources were added.
    std::vector<LicenceNotice> notices() const;
    // Forgets every source (tests).
    void reset();

private:
    std::vector<Source> sources_;
};
