#pragma once

// The state of the data residency choice: the region suggested from the user's country (never
// selected by itself), the region the user tapped, and one submission at a time.

#include "core/config/data_protection_region.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class DataResidencySelectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool detecting READ detecting NOTIFY stateChanged)
    Q_PROPERTY(QString detectedRegion READ detectedRegion NOTIFY stateChanged)
    Q_PROPERTY(QString selectedRegion READ selectedRegion NOTIFY stateChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)
    // "eu" and "us", the detected one first.
    Q_PROPERTY(QStringList regionOrder READ regionOrder NOTIFY stateChanged)
    Q_PROPERTY(bool standalone READ standalone NOTIFY stateChanged)
public:
    using RegionCallback = std::function<QCoro::Task<void>(DataProtectionRegion)>;

    explicit DataResidencySelectionModel(QObject *parent = nullptr);

    bool detecting() const { return detecting_; }
    QString detectedRegion() const { return detected_ ? dataProtectionRegionName(*detected_) : QString(); }
    QString selectedRegion() const { return selected_ ? dataProtectionRegionName(*selected_) : QString(); }
    bool submitting() const { return submitting_; }
    QStringList regionOrder() const;
    bool standalone() const { return bool(onRegionSelected_); }

    // Standalone: the account start-up receives the region. Without it the choice goes to the
    // onboarding flow through `regionChosen`.
    void setOnRegionSelected(RegionCallback callback);

    // Starts the detection (once).
    Q_INVOKABLE void start();
    Q_INVOKABLE void select(const QString &region);
    Q_INVOKABLE void continueSelection();
    Q_INVOKABLE void openLearnMore();

    QCoro::Task<void> detect();
    QCoro::Task<void> submit();

signals:
    void stateChanged();
    void regionChosen(const QString &region);

private:
    RegionCallback onRegionSelected_;
    std::optional<DataProtectionRegion> detected_;
    std::optional<DataProtectionRegion> selected_;
    bool detecting_ = true;
    bool started_ = false;
    bool submitting_ = false;
};
