#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the bundled speaker-separation assets, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class BundledDiarizerAssets : public QObject {
    Q_OBJECT
public:
    explicit BundledDiarizerAssets(QObject *parent = nullptr) : QObject(parent) { }
    static BundledDiarizerAssets &instance() {
        static BundledDiarizerAssets assets;
        return assets;
    }
    QCoro::Task<void> ensureSeeded() { co_return; }
};
