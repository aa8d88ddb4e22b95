#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include <qcoro/qcorotask.h>

class CustomSessionTypeController;

// Where the list finds the App's custom session types.
class CustomSessionTypeListSources {
public:
    virtual ~CustomSessionTypeListSources() = default;
    // Null while start-up has made none: the list then stays loading and empty.
    virtual CustomSessionTypeController *controller() = 0;
};

// The custom session types card of Settings → Personalization: the user's types in the
// controller's order, its loading flag, and the confirmed delete.
class CustomSessionTypeListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {id, name, description, baseSessionType, iconGlyph} in the controller's order.
    Q_PROPERTY(QVariantList types READ types NOTIFY typesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    // The controller start-up installed (none before it did).
    static std::shared_ptr<CustomSessionTypeListSources> appSources();

    explicit CustomSessionTypeListModel(QObject *parent = nullptr);
    // Refuses null sources.
    CustomSessionTypeListModel(std::shared_ptr<CustomSessionTypeListSources> sources, QObject *parent = nullptr);

    QVariantList types() const;
    // Loading while no controller is at hand.
    bool isLoading() const;

    // After the user confirmed: removes the type (its sessions keep their snapshots).
    Q_INVOKABLE void deleteType(const QString &id);
    QCoro::Task<void> remove(QString id);

signals:
    void typesChanged();
    void isLoadingChanged();

private:
    QPointer<CustomSessionTypeController> controller_;
};
