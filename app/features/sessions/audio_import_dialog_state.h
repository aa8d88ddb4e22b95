#pragma once

#include "features/import/ports.h"
#include "features/sessions/transcript_import_dialog_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Where an audio import starts: the App's one import gate and the signed-in user the new session
// is expected to belong to.
class AudioImportStarts {
public:
    virtual ~AudioImportStarts() = default;
    virtual ImportRuns *importRuns() = 0;  // null: no gate (the import is refused)
    virtual QString currentUid() = 0;      // "": nobody signed in
};

// Starts that answer none: no gate, nobody signed in.
std::shared_ptr<AudioImportStarts> noAudioImportStarts();

// One opening of the audio and video file import dialog: the file (picked, or the one dropped on
// the window), the session type, language, topic and context for the new session, and the start
// of its import through the one import gate, whose progress tile is on the sessions page.
class AudioImportDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString filePath READ filePath NOTIFY fileChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileChanged)
    Q_PROPERTY(bool hasFile READ hasFile NOTIFY fileChanged)
    // Why the chosen file cannot be imported; "" when it can.
    Q_PROPERTY(QString fileProblem READ fileProblem NOTIFY fileChanged)
    Q_PROPERTY(bool canImport READ canImport NOTIFY fileChanged)
    // The file picker's filters: "Audio and video (*.mp3 *.wav …)".
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(QObject *configuration READ configuration CONSTANT)
public:
    struct Environment {
        // The pickers of the session's type, language, topic and context, as the transcript
        // import has them, with its toasts and its check for another running import.
        std::shared_ptr<TranscriptImportSources> selection;
        std::shared_ptr<AudioImportStarts> starts;
    };
    // The App's environment, installed by the shell at start-up; before it, one that answers none.
    static void setAppEnvironment(Environment environment);

    explicit AudioImportDialogState(QObject *parent = nullptr);
    // Both neighbours are required (std::invalid_argument otherwise).
    explicit AudioImportDialogState(Environment environment, QObject *parent = nullptr);

    QString filePath() const { return filePath_; }
    QString fileName() const;
    bool hasFile() const { return !filePath_.isEmpty(); }
    QString fileProblem() const;
    bool canImport() const { return hasFile() && fileProblem().isEmpty(); }
    QStringList nameFilters() const;
    QObject *configuration() const { return selection_->configurationObject(); }

    // Prepares a new opening with `preselectedFile` ("" for none); false (after a warning toast)
    // while another import runs.
    Q_INVOKABLE bool open(const QString &preselectedFile);
    // The picker's answer (a file URL or a local path).
    Q_INVOKABLE void filePicked(const QUrl &file);
    void setFile(const QString &path);
    // Starts the import; true when it started (the dialog then closes). Every refusal is told in a
    // toast and keeps the dialog.
    Q_INVOKABLE bool confirm();
    Q_INVOKABLE void openHelp() { env_.selection->openHelpArticle(this); }

    // The import job the gate runs: the file import, then its end notice. Public for tests.
    static QCoro::Task<std::optional<ImportRunOutcome>> runImport(QPointer<MediaImports> service, AudioFileImportRequest request,
                                                                  ImportRunHandle handle);

signals:
    void fileChanged();
    void started();

private:
    Environment env_;
    TranscriptImportDialogState *selection_ = nullptr;
    QString filePath_;
};
