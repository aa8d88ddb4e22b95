/*
 * Holds the choices of one media import dialog and turns them into a run at the shared import
 * gate. The file arrives through open() or filePicked(), and setFile() signals the change so that
 * the screen reads the problem text and canImport again. confirm() checks the file, the gate and
 * the service, copies the choices of the nested transcript dialog state into a request and starts
 * the run. runImport() works from its own arguments, so a running import does not need the dialog.
 */
#include "features/sessions/audio_import_dialog_state.h"

#include "core/session/session_type_selection.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

class NoAudioImportStarts final : public AudioImportStarts {
public:
    ImportRuns *importRuns() override { return nullptr; }
    QString currentUid() override { return {}; }
};

// A function-local static is built on first use, so a dialog made before start-up installs the
// App's environment still finds non-null neighbours.
AudioImportDialogState::Environment &appEnvironmentSlot() {
    static AudioImportDialogState::Environment environment{noTranscriptImportSources(), noAudioImportStarts()};
    return environment;
}

// The gate's callbacks must return a task; this one has nothing to wait for and finishes at once.
QCoro::Task<void> settledTask() { co_return; }

QString dottedExtensions(const QString &separator) {
    QStringList dotted;
    for (const QString &e : MediaImports::supportedMediaExtensions()) dotted << QLatin1Char('.') + e;
    return dotted.join(separator);
}

}  // namespace

std::shared_ptr<AudioImportStarts> noAudioImportStarts() { return std::make_shared<NoAudioImportStarts>(); }

// Refused here, at start-up, so that a dialog QML makes never throws.
void AudioImportDialogState::setAppEnvironment(Environment environment) {
    if (!environment.selection || !environment.starts)
        throw std::invalid_argument("AudioImportDialogState needs its selection and its starts");
    // Dialogs already made keep the environment they copied; the new one reaches those constructed
    // from now on.
    appEnvironmentSlot() = std::move(environment);
}

AudioImportDialogState::AudioImportDialogState(QObject *parent) : AudioImportDialogState(appEnvironmentSlot(), parent) { }

AudioImportDialogState::AudioImportDialogState(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (!env_.selection || !env_.starts) throw std::invalid_argument("AudioImportDialogState needs its selection and its starts");
    // Parented to this dialog state, which therefore deletes it.
    selection_ = new TranscriptImportDialogState(env_.selection, this);
}

QString AudioImportDialogState::fileName() const { return QFileInfo(filePath_).fileName(); }

// The format is checked before the disk, so a missing file with an unsupported extension is
// reported as unsupported. No file at all gives "" too, which is why canImport() also asks
// hasFile().
QString AudioImportDialogState::fileProblem() const {
    if (filePath_.isEmpty()) return {};
    const QFileInfo file(filePath_);
    // Lower case for the lookup: "talk.MP3" gives "mp3". A name without a dot has no suffix, and
    // the message then shows the whole file name.
    const QString suffix = file.suffix().toLower();
    if (!MediaImports::supportedMediaExtensions().contains(suffix))
        return texts().unsupportedFileFormat(suffix.isEmpty() ? file.fileName() : suffix, dottedExtensions(QStringLiteral(", ")));
    if (!file.exists() || !file.isFile()) return texts().fileNotFound();
    return {};
}

QStringList AudioImportDialogState::nameFilters() const {
    QStringList patterns;
    for (const QString &e : MediaImports::supportedMediaExtensions()) patterns << QStringLiteral("*.") + e;
    // One filter entry holding all patterns, separated by spaces as Qt's file dialogs expect.
    return {texts().importAudioOrVideoFile() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
}

bool AudioImportDialogState::open(const QString &preselectedFile) {
    // A refused opening returns before setFile(), so the file chosen earlier stays as it was.
    if (!selection_->open()) return false;
    setFile(preselectedFile);
    return true;
}

void AudioImportDialogState::filePicked(const QUrl &file) { setFile(file.isLocalFile() ? file.toLocalFile() : file.toString()); }

void AudioImportDialogState::setFile(const QString &path) {
    if (path == filePath_) return;
    filePath_ = path;
    emit fileChanged();
}

bool AudioImportDialogState::confirm() {
    const AppLocalizations t = texts();
    TranscriptImportSources &e = *env_.selection;
    auto warn = [&e, &t](const QString &text) { e.warningToast(t.warning(), text); };
    if (!canImport()) {
        // An empty problem text here means that no file was chosen, so the general message stands
        // in for it.
        warn(fileProblem().isEmpty() ? t.importInvalidFile() : fileProblem());
        return false;
    }
    ImportRuns *coordinator = env_.starts->importRuns();
    // A guarded pointer, because the callbacks below outlive this call and the service may be gone
    // when they run.
    QPointer<MediaImports> service(e.imports());
    if (!coordinator || !service) {
        e.errorToast(t.error(), t.audioImportError());
        return false;
    }
    if (service->isImportRunning()) {
        warn(t.mediaImportAlreadyRunning());
        return false;
    }

    // The chosen context is frozen and becomes the selected one for the next sessions.
    const QString contextId = selection_->selectedContextId();
    AudioFileImportRequest request;
    // Made absolute now, so that a later change of the working directory cannot point the run at
    // another file.
    request.filePath = QFileInfo(filePath_).absoluteFilePath();
    request.sessionContextSnapshot = e.contextSnapshot(contextId);
    const std::optional<CustomSessionType> &custom = selection_->selectedCustomType();
    const SessionTypeSelection type = SessionTypeSelection::resolve(
        selection_->selectedMeetingType().meetingType, custom ? std::optional<QString>(custom->id) : std::nullopt,
        e.customTypes());
    request.sessionType = type.sessionType;
    // The custom id and its snapshot travel together, or neither is set.
    if (type.snapshot) {
        request.customSessionTypeId = type.customSessionTypeId();
        request.customSessionTypeSnapshot = type.snapshot->toJsonMap();
    }
    if (!selection_->selectedTopicKey().isEmpty()) request.topicKey = selection_->selectedTopicKey();
    const QString uid = env_.starts->currentUid();
    if (!uid.isEmpty()) request.expectedUid = uid;

    const QString title = fileName();
    const ImportRunStartDecision decision = coordinator->start(
        [service] {
            if (service) service->cancelImport();
            return settledTask();
        },
        [] { return settledTask(); }, t.audioImportError(),
        [](const std::exception_ptr &error) -> std::optional<QString> {
            // Rethrowing is the way to learn the type behind an exception_ptr. An
            // AudioFileImportError brings its own text for the user; other errors give no text.
            try {
                std::rethrow_exception(error);
            } catch (const AudioFileImportError &e) {
                return e.userMessage();
            } catch (...) {
            }
            return std::nullopt;
        },
        t.mediaImportFailedStatus(), ImportRunStage::Processing,
        [service, request](ImportRunHandle handle) { return runImport(service, request, handle); }, title);
    switch (decision) {
    case ImportRunStartDecision::Started: break;
    case ImportRunStartDecision::Busy: warn(t.mediaImportAlreadyRunning()); return false;
    case ImportRunStartDecision::LiveSessionActive: warn(t.mediaImportBlockedByActiveSession()); return false;
    case ImportRunStartDecision::DeviceTestActive: warn(t.localAiDeviceTestBlocksImport()); return false;
    }
    // Reached only after Started: a refused import leaves the active context unchanged.
    e.setActiveContext(contextId);
    logger().i(QStringLiteral("[AudioImport] Import of a media file started"));
    emit started();
    return true;
}

// Static and with arguments by value: they live in the coroutine's frame across the co_await,
// whatever happens to the dialog.
QCoro::Task<std::optional<ImportRunOutcome>> AudioImportDialogState::runImport(QPointer<MediaImports> service,
                                                                                AudioFileImportRequest request, ImportRunHandle handle) {
    if (!service) throw std::runtime_error("No import service");
    // Taken before the request is moved into the import, since the path is needed for the closing
    // notice.
    const QString name = QFileInfo(request.filePath).fileName();
    try {
        QCoro::Task<nlohmann::ordered_json> importing = service->processAudioFileImport(std::move(request));
        co_await std::move(importing);
    } catch (const ImportCancelledError &) {
        // Cancelled, or another account is signed in: no notice.
        co_return std::nullopt;
    }
    // The import can also finish normally after a cancellation was requested; it then ends without
    // a notice as well.
    if (handle.isCancellationRequested()) co_return std::nullopt;
    ImportRunOutcome outcome;
    outcome.title = texts().importDataComplete();
    outcome.description = name;
    co_return outcome;
}
