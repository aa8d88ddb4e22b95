#pragma once

#include "features/import/import_progress_tile_view.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qqmlintegration.h>

class AudioImportService;

// The card on the sessions list that shows the running import of any kind, with Cancel, and a
// failure for as long as the coordinator keeps it. It has no state of its own.
class ImportProgressTileModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool showBar READ showBar NOTIFY changed)
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool showCancel READ showCancel NOTIFY changed)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY changed)
public:
    // The App's coordinator and file import as start-up made them, for tiles QML creates; one not
    // named, or gone, reads as absent.
    struct AppServices {
        QPointer<ImportRunCoordinator> coordinator;
        QPointer<AudioImportService> fileImport;
    };
    static void setAppServices(AppServices services);

    explicit ImportProgressTileModel(QObject *parent = nullptr);
    ImportProgressTileModel(ImportRunCoordinator *coordinator, AudioImportService *fileImport, QObject *parent = nullptr);

    bool shown() const { return view_.visible; }
    bool failed() const { return view_.failed; }
    bool cancelling() const { return view_.cancelling; }
    QString title() const { return view_.title; }
    QString status() const { return view_.status; }
    QString detail() const { return view_.detail; }
    bool showBar() const { return view_.showBar; }
    bool indeterminate() const { return !view_.progress.has_value(); }
    double progress() const { return view_.progress.value_or(0); }
    bool showCancel() const { return view_.showCancel; }
    bool cancelEnabled() const { return view_.cancelEnabled; }

    Q_INVOKABLE void cancel();

signals:
    void changed();

private:
    void rebuild();

    QPointer<ImportRunCoordinator> coordinator_;
    QPointer<AudioImportService> fileImport_;
    ImportTileView view_;
};
