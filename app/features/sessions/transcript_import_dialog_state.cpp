/*
 * Holds the choices of one dialog opening and runs the transcript import made from them. open
 * resets the choices from the sources; the configuration selector edits them through
 * ConfigurationOwner, and an accepted edit emits changed, which refreshes the selector. setText or
 * a followed document supplies the text and keeps hasText_ current. confirm starts runImport, a
 * coroutine that reads those fields, hands a request to the import service and reports by toast.
 * The dialog may be destroyed while that coroutine is suspended, so it checks for the dialog after
 * its waits.
 */
#include "features/sessions/transcript_import_dialog_state.h"

#include "core/session/session_type_selection.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "l10n/language_tables.h"
#include "runtime/account_guard.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <stdexcept>

namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// Holds the sources for dialogs made by QML. A dialog copies the pointer when constructed, so
// replacing it here leaves existing dialogs with the sources they began with.
std::shared_ptr<TranscriptImportSources> &appSourcesSlot() {
    static std::shared_ptr<TranscriptImportSources> sources;
    return sources;
}

// A task with no work to wait for, for overrides that must return one but have nothing to do.
QCoro::Task<void> nothing() { co_return; }

template <typename T>
QCoro::Task<std::optional<T>> none() {
    co_return std::nullopt;
}

// Stands in where no sources are installed, so the dialog can call sources_ without null checks.
// The import service is the exception: imports() answers null, and callers must test it.
class NoTranscriptImportSources final : public TranscriptImportSources {
public:
    bool otherImportRunning() override { return false; }
    MediaImports *imports() override { return nullptr; }
    QList<MeetingType> meetingTypes() override { return {}; }
    MeetingType currentMeetingType() override { return {}; }
    QString currentMeetingLanguage() override { return {}; }
    void reloadMeetingLanguage() override { }
    QCoro::Task<void> storeMeetingLanguage(QString) override { return nothing(); }
    QList<CustomSessionType> customTypes() override { return {}; }
    bool offersCustomTypeCreation() override { return false; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override { return none<CustomSessionType>(); }
    std::vector<SelectorContext> contexts() override { return {}; }
    QString selectedContextId() override { return {}; }
    std::optional<SessionContextSnapshot> contextSnapshot(QString) override { return std::nullopt; }
    void setActiveContext(QString) override { }
    QCoro::Task<std::optional<QString>> createContext() override { return none<QString>(); }
    QCoro::Task<void> reloadSessions() override { return nothing(); }
    void warningToast(QString, QString) override { }
    void errorToast(QString, QString) override { }
    void successToast(QString, QString) override { }
    void openHelpArticle(QObject *) override { }
};

}  // namespace

std::shared_ptr<TranscriptImportSources> noTranscriptImportSources() { return std::make_shared<NoTranscriptImportSources>(); }

void TranscriptImportDialogState::setAppSources(std::shared_ptr<TranscriptImportSources> sources) { appSourcesSlot() = std::move(sources); }

// The fallback means this constructor never passes null, so the exception below concerns only
// callers that hand in their own sources.
TranscriptImportDialogState::TranscriptImportDialogState(QObject *parent)
    : TranscriptImportDialogState(appSourcesSlot() ? appSourcesSlot() : noTranscriptImportSources(), parent) { }

TranscriptImportDialogState::TranscriptImportDialogState(std::shared_ptr<TranscriptImportSources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Must come before buildConfiguration, whose neighbours object calls the sources in its
    // constructor.
    if (!sources_) throw std::invalid_argument("TranscriptImportDialogState needs its sources");
    buildConfiguration();
}

bool TranscriptImportDialogState::hasVisibleCharacter(const QString &text) {
    // Stops at the first visible character: a long paste is not scanned (or copied) on every change.
    for (const QChar c : text)
        if (!c.isSpace()) return true;
    return false;
}

// An empty document still has one character, its closing block separator, which counts as white
// space, so the answer is false. Null characters are skipped as well.
bool TranscriptImportDialogState::hasVisibleCharacter(const QTextDocument &document) {
    // Reads the document character by character up to the first visible one; block ends count as
    // white space.
    const int end = document.characterCount();
    for (int i = 0; i < end; ++i) {
        const QChar c = document.characterAt(i);
        if (!c.isSpace() && !c.isNull()) return true;
    }
    return false;
}

void TranscriptImportDialogState::setHasText(bool has) {
    // Typing more text after the first visible character changes nothing here, so QML is notified
    // only when the field turns empty or stops being empty.
    if (has == hasText_) return;
    hasText_ = has;
    emit hasTextChanged();
}

void TranscriptImportDialogState::setDocument(QQuickTextDocument *document) {
    setTextDocument(document ? document->textDocument() : nullptr);
}

void TranscriptImportDialogState::setTextDocument(QTextDocument *document) {
    // Without this, edits in the previous document would go on changing hasText_ after another one
    // was set. Disconnecting a connection that was never made does nothing.
    QObject::disconnect(documentWatch_);
    document_ = document;
    if (!document) return;
    documentWatch_ = connect(document, &QTextDocument::contentsChanged, this, [this] {
        if (document_) setHasText(hasVisibleCharacter(*document_));
    });
    // contentsChanged reports only later edits, so text already in the document is checked once
    // here.
    setHasText(hasVisibleCharacter(*document));
}

// A living document takes precedence over text_. Because document_ is a QPointer, a destroyed
// document falls back to the last setText value.
QString TranscriptImportDialogState::currentText() const { return document_ ? document_->toPlainText() : text_; }

QObject *TranscriptImportDialogState::configurationObject() const { return configuration_; }

QString TranscriptImportDialogState::progressText() const {
    // watched_ is null until the first import starts and again if the service is destroyed; both
    // cases show the default text, as does an empty status.
    const QString status = watched_ ? watched_->progressStatus() : QString();
    return status.isEmpty() ? texts().importTranscriptProcessing() : status;
}

void TranscriptImportDialogState::setProgressShown(bool shown) {
    if (progressShown_ == shown) return;
    progressShown_ = shown;
    emit progressChanged();
}

// Gives the configuration selector direct access to the dialog's fields, so there is no second
// copy to keep in step. Setters write the field first and then emit changed, because the selector
// refreshes on that signal and must find the new value. It holds a plain reference, so it must not
// be used once the dialog is gone.
class TranscriptImportDialogState::ConfigurationOwner final : public SessionConfigurationSelection::Owner {
public:
    explicit ConfigurationOwner(TranscriptImportDialogState &dialog) : d_(dialog) {}

    QList<MeetingType> builtInTypes() const override { return d_.sources_->meetingTypes(); }
    std::vector<LanguageEntry> languageTable() const override { return language_tables::sessionLanguages(); }
    // The topic store lists no named topics yet: the picker offers no topic.
    std::vector<SelectorTopic> topics() const override { return {}; }
    std::vector<SelectorContext> contexts() const override { return d_.sources_->contexts(); }
    MeetingType selectedType() const override { return d_.type_; }
    void setSelectedType(MeetingType type) override {
        d_.type_ = std::move(type);
        emit d_.changed();
    }
    std::optional<CustomSessionType> selectedCustomType() const override { return d_.customType_; }
    void setSelectedCustomType(std::optional<CustomSessionType> type) override {
        d_.customType_ = std::move(type);
        emit d_.changed();
    }
    QString selectedLanguage() const override { return d_.language_; }
    void setSelectedLanguage(QString code) override {
        // An empty code keeps the current language and emits nothing.
        if (code.isEmpty()) return;
        d_.language_ = code;
        emit d_.changed();
    }
    QString selectedContext() const override { return d_.contextId_; }
    void setSelectedContext(QString id) override {
        d_.contextId_ = std::move(id);
        emit d_.changed();
    }
    QString selectedTopic() const override { return d_.topicKey_; }
    void setSelectedTopic(QString key) override {
        d_.topicKey_ = std::move(key);
        emit d_.changed();
    }
    bool topicBusy() const override { return d_.topicBusy_; }
    void setTopicBusy(bool busy) override {
        d_.topicBusy_ = busy;
        emit d_.changed();
    }
    // An import has no audio to record and no source to choose.
    std::optional<QString> transcriptSource() const override { return std::nullopt; }
    void setTranscriptSource(QString) override {}
    bool omiAvailable() const override { return false; }
    std::optional<bool> saveAudio() const override { return std::nullopt; }
    QCoro::Task<void> changeSaveAudio(bool) override { return nothing(); }
    std::optional<bool> moreOptionsExpanded() const override { return std::nullopt; }
    void setMoreOptionsExpanded(bool) override {}
    QString moreOptionsLabel() const override { return {}; }
    std::optional<bool> topicSectionShown() const override { return std::nullopt; }
    bool shown() const override { return true; }
    void typeChosen() override {}
    void topicChosen(QString) override {}
    // The choice is stored for the user at once, also when the dialog is then cancelled.
    QCoro::Task<void> languageChosen(QString code) override { return d_.sources_->storeMeetingLanguage(std::move(code)); }
    QCoro::Task<std::optional<SelectorTopic>> createTopic() override { return none<SelectorTopic>(); }
    QCoro::Task<std::optional<QString>> createContext() override { return d_.sources_->createContext(); }

private:
    TranscriptImportDialogState &d_;
};

// The custom session types as the dialog's sources give them (whether a new one may be made is
// asked once, when the selector is built); no topic controller, and no engine rules for a
// transcript that is already written. It holds the sources, not the dialog, since a running choice
// may outlive the dialog.
class TranscriptImportDialogState::ConfigurationNeighbours final : public SessionConfigurationSelection::Neighbours {
public:
    // sources_ is declared before createsTypes_ and so is initialised first; the call through it
    // relies on that order.
    explicit ConfigurationNeighbours(std::shared_ptr<TranscriptImportSources> sources)
        : sources_(std::move(sources)), createsTypes_(sources_->offersCustomTypeCreation()) {}

    QList<CustomSessionType> customTypes() const override { return sources_->customTypes(); }
    bool createsCustomTypes() const override { return createsTypes_; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override { return sources_->createCustomType(); }
    SessionConfigurationSelection::TopicControl *topicControl() override { return nullptr; }
    bool providerDetectsLanguage() const override { return false; }
    bool englishOnlyEngine() const override { return false; }
    QStringList visibleTypeIds(QStringList ids, QString) const override { return ids; }
    QStringList visibleLanguageCodes(QStringList codes, QStringList) const override { return codes; }

private:
    const std::shared_ptr<TranscriptImportSources> sources_;
    const bool createsTypes_;
};

// The selector takes sole ownership of the owner object, shares the neighbours and gets the dialog
// as its parent. The section set limits it to topic, type, language and context.
void TranscriptImportDialogState::buildConfiguration() {
    configuration_ = meeting_types::makeConfigurationSelector(
        std::make_unique<ConfigurationOwner>(*this), std::make_shared<ConfigurationNeighbours>(sources_),
        {.sections = QSet<SessionConfigSection>{SessionConfigSection::topic, SessionConfigSection::sessionType,
                                                SessionConfigSection::language, SessionConfigSection::context},
         .labelled = true},
        this);
    // This closes the loop for both kinds of change: a setter of ConfigurationOwner and the reset
    // in open each emit changed, and the selector then rereads the dialog's fields.
    connect(this, &TranscriptImportDialogState::changed, configuration_, &SessionConfigurationSelection::refresh);
}

bool TranscriptImportDialogState::open() {
    const AppLocalizations t = texts();
    // Tested before anything is reset, so a refused opening leaves the earlier choices and text as
    // they were.
    if (sources_->otherImportRunning()) {
        sources_->warningToast(t.warning(), t.mediaImportAlreadyRunning());
        return false;
    }
    sources_->reloadMeetingLanguage();
    type_ = sources_->currentMeetingType();
    // Each opening starts from the current built-in type; a custom type picked last time is not
    // carried over.
    customType_.reset();
    // The reload above is not waited for, so this takes the language known at this moment.
    language_ = sources_->currentMeetingLanguage();
    contextId_ = sources_->selectedContextId();
    topicKey_.clear();
    topicBusy_ = false;
    // Both text stores are emptied, since currentText reads the document if there is one and text_
    // otherwise.
    if (document_) document_->clear();
    setText(QString());
    emit changed();
    return true;
}

void TranscriptImportDialogState::setText(const QString &text) {
    text_ = text;
    setHasText(hasVisibleCharacter(text_));
}

// runImport reports import errors itself. What escapes it, such as an exception thrown before its
// try block, is logged here as a warning.
void TranscriptImportDialogState::confirm() {
    fireAndForget(runImport(), QStringLiteral("[TranscriptImport] Import failed"), FailureLogLevel::Warning);
}

void TranscriptImportDialogState::cancelProgress() {
    // The service is told first, so runImport finds the cancelled flag when it resumes and ends
    // without a toast. Progress is hidden even when there is no service.
    if (MediaImports *imports = sources_->imports()) imports->cancelImport();
    setProgressShown(false);
}

QCoro::Task<void> TranscriptImportDialogState::runImport() {
    const AppLocalizations t = texts();
    // Members may be used after a co_await only once this pointer has been found non-null; t is a
    // local copy and stays valid regardless.
    QPointer self(this);
    // The chosen context is frozen and becomes the selected one for the next sessions.
    std::optional<SessionContextSnapshot> contextSnapshot;
    contextSnapshot = sources_->contextSnapshot(contextId_);
    sources_->setActiveContext(contextId_);

    // Read once, before the first wait, so edits made during the import do not affect it.
    const QString text = currentText();
    // Checked again here because runImport is public and can be called without the button that
    // hasText enables. Text of only spaces and line breaks ends with the error toast, before
    // progress is shown.
    if (!hasVisibleCharacter(text)) {
        sources_->errorToast(t.error(), t.transcriptEmptyError());
        co_return;
    }
    MediaImports *imports = sources_->imports();
    if (!imports) {
        sources_->errorToast(t.error(), t.transcriptImportError() + QStringLiteral(": ") + "No import service");
        co_return;
    }
    QPointer<MediaImports> service(imports);
    // The flag belongs to the service and would still be set after an earlier cancel; this import
    // would then end as cancelled, with no toast.
    imports->setCancelled(false);
    // Connects once per service. Repeating the connection on each import would emit
    // progressChanged several times for one status change.
    if (watched_ != imports) {
        watched_ = imports;
        connect(imports, &MediaImports::progressChanged, this, &TranscriptImportDialogState::progressChanged);
    }
    setProgressShown(true);
    // Captures its own QPointer rather than the dialog, so it can be called after the dialog is
    // destroyed. A service that no longer exists counts as cancelled.
    const auto cancelled = [service] { return !service || service->isCancelled(); };
    // The import belongs to the account it began for: after a switch its outcome is not shown.
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    try {
        // A chosen custom type is passed by id along with the current list of custom types. The
        // custom fields of the request are filled only if the result carries a snapshot; otherwise
        // just sessionType is set.
        const SessionTypeSelection selection = SessionTypeSelection::resolve(
            type_.meetingType, customType_ ? std::optional<QString>(customType_->id) : std::nullopt,
            sources_->customTypes());
        TranscriptImportRequest request;
        request.text = text;
        request.sessionType = selection.sessionType;
        if (selection.snapshot) {
            request.customSessionTypeId = selection.customSessionTypeId();
            request.customSessionTypeSnapshot = selection.snapshot->toJsonMap();
        }
        request.sessionContextSnapshot = contextSnapshot;
        // An empty key means no topic was chosen, and the request's topicKey is then left
        // untouched.
        if (!topicKey_.isEmpty()) request.topicKey = topicKey_;
        QCoro::Task<nlohmann::ordered_json> importing = imports->processTranscriptImport(std::move(request));
        co_await std::move(importing);
        if (!self) co_return;
        // Progress is left alone here because cancelProgress has already hidden it.
        if (cancelled()) co_return;
        // The list is reloaded only for the account that began the import. The second check below
        // is needed because the account can also change while the reload is awaited.
        if (account.stillCurrent()) {
            QCoro::Task<void> reloading = sources_->reloadSessions();
            co_await std::move(reloading);
            if (!self) co_return;
        }
        if (!account.stillCurrent()) {
            // After an account switch the progress still has to close, but no success toast
            // appears.
            setProgressShown(false);
            co_return;
        }
        sources_->successToast(t.success(), t.importTranscriptSucceeded());
        setProgressShown(false);
    } catch (const ImportAiNotReadyError &) {
        // The readiness check has told the user already.
        if (self && !cancelled()) self->setProgressShown(false);
    } catch (const ImportCancelledError &) {
        // Hides the progress when the import ended as cancelled without the service's flag being
        // set; with the flag set, there is nothing left to do.
        if (self && !cancelled()) self->setProgressShown(false);
    } catch (const std::exception &e) {
        // Logged before the checks below, so a failure is recorded even if the dialog is gone or
        // the import was cancelled; only the toast is withheld then.
        logger().e(QStringLiteral("[TranscriptImport] Error importing transcript"), e);
        if (!self || cancelled()) co_return;
        setProgressShown(false);
        sources_->errorToast(t.error(), t.transcriptImportError() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}
