#pragma once

// The credits and the package licence list for QML.

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class LicenceCreditsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(QVariantList packages READ packages CONSTANT)
public:
    using QObject::QObject;
    // [{title, body}]
    QVariantList sections() const;
    // [{package, licence}]
    QVariantList packages() const;
    // [{packages, text}]: the notices of the App's licence registry, gathered now.
    Q_INVOKABLE QVariantList registeredNotices() const;
};
