#pragma once

// Text helpers of the shared controls for QML: the singleton ComponentText.

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class ComponentText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString formatCompactCount(qint64 count, bool hasMore) const;
    Q_INVOKABLE QString joinSelectedTexts(const QStringList &pieces) const;
};
