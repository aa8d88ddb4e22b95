#include "features/settings/personalization_settings_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include "features/settings/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <stdexcept>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// The App's vocabulary, installed once by start-up.
QPointer<settings_ports::Vocabulary> &appVocabulary() {
    static QPointer<settings_ports::Vocabulary> vocabulary;
    return vocabulary;
}

}  // namespace

void PersonalizationSettingsModel::setAppServices(settings_ports::Vocabulary *vocabulary) { appVocabulary() = vocabulary; }

// The list editors of the first two cards reach the session context and session type controllers
// start-up registers through their own features' wiring.
namespace {

class AppNeighbours final : public PersonalizationSettingsModel::Neighbours {
public:
    explicit AppNeighbours(QPointer<settings_ports::Vocabulary> vocabulary) : vocabulary_(std::move(vocabulary)) {}
    settings_ports::Vocabulary *vocabulary() override { return vocabulary_; }
    void successToast(const QString &title, const QString &text) override {
        ToastService::showSuccess(title, ToastService::described(text));
    }
    void warningToast(const QString &title, const QString &text) override {
        ToastService::showWarning(title, ToastService::described(text));
    }
    void errorToast(const QString &title, const QString &text) override {
        ToastService::showError(title, ToastService::described(text));
    }
    void copyToClipboard(const QString &text) override {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    void openArticle(HelpArticle article) override {
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        help_links::openArticle(nullptr, locale, article);
    }

private:
    QPointer<settings_ports::Vocabulary> vocabulary_;
};

}  // namespace

std::shared_ptr<PersonalizationSettingsModel::Neighbours> PersonalizationSettingsModel::appNeighbours() {
    return std::make_shared<AppNeighbours>(appVocabulary());
}

PersonalizationSettingsModel::PersonalizationSettingsModel(QObject *parent)
    : PersonalizationSettingsModel(appNeighbours(), parent) {}

PersonalizationSettingsModel::PersonalizationSettingsModel(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), env_(std::move(neighbours)) {
    if (!env_) throw std::invalid_argument("PersonalizationSettingsModel needs its neighbours");
    vocabulary_ = env_->vocabulary();
    if (!vocabulary_) return;
    connect(vocabulary_, &settings_ports::Vocabulary::changed, this, &PersonalizationSettingsModel::vocabularyChanged);
}

bool PersonalizationSettingsModel::available() const { return vocabulary_ != nullptr; }
bool PersonalizationSettingsModel::isLoading() const { return vocabulary_ && vocabulary_->isLoading(); }
bool PersonalizationSettingsModel::isVocabularyEnabled() const { return vocabulary_ && vocabulary_->isEnabled(); }
QString PersonalizationSettingsModel::errorMessage() const { return vocabulary_ ? vocabulary_->errorMessage() : QString(); }
QStringList PersonalizationSettingsModel::sortedTerms() const {
    return vocabulary_ ? vocabulary_->sortedTerms() : QStringList();
}
int PersonalizationSettingsModel::totalTerms() const {
    return vocabulary_ ? vocabulary_->totalTerms() : 0;
}
int PersonalizationSettingsModel::maxTerms() const {
    // Shown only beside the terms, which need a vocabulary.
    return vocabulary_ ? vocabulary_->maxTerms() : 0;
}

void PersonalizationSettingsModel::setVocabularyEnabled(bool enabled) {
    if (!vocabulary_) return;
    QPointer<settings_ports::Vocabulary> controller = vocabulary_;
    fireAndForget([controller, enabled]() -> QCoro::Task<void> {
        if (!controller) co_return;
        QCoro::Task<bool> setting = controller->setEnabled(enabled);
        co_await std::move(setting);
    }, QStringLiteral("[Personalization] Failed to switch the custom vocabulary"));
}

void PersonalizationSettingsModel::addTerm(const QString &text) {
    fireAndForget(add(text), QStringLiteral("[Personalization] Failed to add a vocabulary term"));
}

QCoro::Task<bool> PersonalizationSettingsModel::add(QString text) {
    const QString term = text.trimmed();
    if (term.isEmpty() || !vocabulary_) co_return false;
    QPointer<PersonalizationSettingsModel> self(this);
    QCoro::Task<bool> adding = vocabulary_->addTerm(term);
    const bool added = co_await std::move(adding);
    if (added && self) emit self->termAdded();
    co_return added;
}

void PersonalizationSettingsModel::removeTerm(const QString &term) {
    if (!vocabulary_) return;
    QPointer<settings_ports::Vocabulary> controller = vocabulary_;
    fireAndForget([controller, term]() -> QCoro::Task<void> {
        if (!controller) co_return;
        QCoro::Task<bool> removing = controller->removeTerm(term);
        co_await std::move(removing);
    }, QStringLiteral("[Personalization] Failed to remove a vocabulary term"));
}

void PersonalizationSettingsModel::importTerms(const QString &text) {
    fireAndForget(importText(text), QStringLiteral("[Personalization] Failed to import vocabulary terms"));
}

QCoro::Task<void> PersonalizationSettingsModel::importText(QString text) {
    if (text.isEmpty() || !vocabulary_) co_return;
    QPointer<PersonalizationSettingsModel> self(this);
    QCoro::Task<QVariantMap> importing = vocabulary_->importText(text);
    const QVariantMap result = co_await std::move(importing);
    if (!self) co_return;
    if (result.value(QStringLiteral("success")).toBool()) {
        env_->successToast(texts().importSuccess(),
                           texts().importedTermsCount(result.value(QStringLiteral("addedCount")).toInt()));
        co_return;
    }
    QString error = result.value(QStringLiteral("error")).toString();
    if (error.isEmpty()) error = texts().unknownError();
    env_->errorToast(texts().importError(), error);
}

void PersonalizationSettingsModel::exportTerms() {
    const QString text = vocabulary_ ? vocabulary_->exportText() : QString();
    if (text.isEmpty()) {
        env_->warningToast(texts().exportError(), texts().noTermsToExport());
        return;
    }
    env_->copyToClipboard(text);
    env_->successToast(texts().exportSuccess(), texts().termsCopiedToClipboard());
}

void PersonalizationSettingsModel::clearAllTerms() {
    fireAndForget(clearAll(), QStringLiteral("[Personalization] Failed to clear the vocabulary"));
}

QCoro::Task<void> PersonalizationSettingsModel::clearAll() {
    if (!vocabulary_) co_return;
    QPointer<PersonalizationSettingsModel> self(this);
    QCoro::Task<bool> clearing = vocabulary_->clearAll();
    const bool cleared = co_await std::move(clearing);
    if (!self || !cleared) co_return;
    env_->successToast(texts().success(), texts().allTermsCleared());
}

void PersonalizationSettingsModel::openHelp(const QString &section) {
    if (section == QLatin1String("contexts")) env_->openArticle(HelpArticle::managingCustomContexts);
    else if (section == QLatin1String("prompts")) env_->openArticle(HelpArticle::roziQuickPrompts);
    else if (section == QLatin1String("vocabulary")) env_->openArticle(HelpArticle::customVocabularyGuide);
}
