/*
 * Builds the rows of the language screens from the device's locale and region, narrows them by the
 * typed query and stores the tapped choice. A mode change goes through build(), which picks the
 * suggestion and the sorted list and then calls rebuildRows(); a query change needs only that last
 * step. Outside data comes through the Environment's functions, and the App's own set looks up one
 * process-wide sources pointer at every call. A tap enters at select(), which runs
 * selectLanguage() detached, and the outcome is told by signals.
 */
#include "features/language/language_selection_model.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QFile>
#include <QLocale>
#include <QPointer>

namespace {

// Returns a reference, so the same function reads the pointer and lets setAppSources() replace it.
// It is null until then, which callers test for.
language_ports::LanguageSources *&appSources() {
    static language_ports::LanguageSources *sources = nullptr;
    return sources;
}

QCoro::Task<void> storeChoice(QString mode, QString code) {
    language_ports::LanguageSources *sources = appSources();
    if (!sources) co_return;
    QCoro::Task<void> storing = sources->store(std::move(mode), std::move(code));
    co_await std::move(storing);
}

// The flag of a language when the App carries it; "" otherwise (the card shows the code).
QString iconFor(const QString &code) {
    // The file is looked up under its ":/" path, the form QFile reads, but returned with "qrc" in
    // front, the URL form QML loads: ":/Rozi/x" becomes "qrc:/Rozi/x".
    const QString path = QStringLiteral(":/Rozi/") + language_tables::languageIconPath(code);
    return QFile::exists(path) ? QStringLiteral("qrc") + path : QString();
}

}  // namespace

void LanguageSelectionModel::setAppSources(language_ports::LanguageSources *sources) { appSources() = sources; }

LanguageSelectionModel::Environment LanguageSelectionModel::appEnvironment() {
    Environment e;
    e.deviceLocale = [] { return QLocale::system().name(); };
    e.deviceRegion = []() -> std::optional<QString> {
        language_ports::LanguageSources *sources = appSources();
        return sources ? sources->deviceRegion() : std::nullopt;
    };
    e.chosenAppLanguage = []() -> std::optional<QString> {
        language_ports::LanguageSources *sources = appSources();
        return sources ? sources->chosenAppLanguage() : std::nullopt;
    };
    e.select = storeChoice;
    return e;
}

LanguageSelectionModel::LanguageSelectionModel(QObject *parent) : LanguageSelectionModel(appEnvironment(), parent) {}

LanguageSelectionModel::LanguageSelectionModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    // Needs env_ in place. The rows are ready before anyone can connect to the model, so no signal
    // is emitted.
    build();
}

void LanguageSelectionModel::setMode(const QString &mode) {
    // Any text other than "meeting" becomes "app", so mode_ holds one of the two values the other
    // methods compare with.
    const QString next = mode == QLatin1String("meeting") ? mode : QStringLiteral("app");
    if (next == mode_) return;
    mode_ = next;
    build();
    // Emitted after build(), so handlers read the new rows. suggestedLanguage has no signal of its
    // own and is announced by modeChanged.
    emit modeChanged();
    emit rowsChanged();
}

void LanguageSelectionModel::build() {
    // An Environment function left empty gets a fallback: "en_US" for the locale, no region and no
    // earlier choice.
    const QString locale = env_.deviceLocale ? env_.deviceLocale() : QStringLiteral("en_US");
    const std::optional<QString> region = env_.deviceRegion ? env_.deviceRegion() : std::nullopt;
    if (mode_ == QLatin1String("meeting")) {
        const std::optional<QString> app = env_.chosenAppLanguage ? env_.chosenAppLanguage() : std::nullopt;
        // The meeting suggestion starts from the app language chosen earlier; only without one is
        // that language worked out from the device, as the app screen does it.
        const QString appCode = app ? *app : language_tables::detectPreferredLanguage(locale, region);
        suggested_ = language_tables::detectPreferredMeetingLanguage(appCode);
        sorted_ = language_tables::sortedLanguages(language_tables::sessionLanguages(), suggested_, QStringLiteral("en"));
    } else {
        suggested_ = language_tables::detectPreferredLanguage(locale, region);
        sorted_ = language_tables::sortedLanguages(language_tables::appLanguages(), suggested_);
    }
    rebuildRows();
}

void LanguageSelectionModel::setQuery(const QString &query) {
    if (query == query_) return;
    query_ = query;
    rebuildRows();
    emit rowsChanged();
}

QStringList LanguageSelectionModel::visibleCodes() const {
    QStringList out;
    const auto &aliases = mode_ == QLatin1String("meeting") ? language_tables::sessionLanguageAliases()
                                                            : language_tables::appLanguageAliases();
    // Runs the same filter over the same list as rebuildRows(), so the codes come in row order.
    for (const LanguageEntry &e : language_tables::filterLanguages(sorted_, query_, aliases)) out << e.code;
    return out;
}

QVariantList LanguageSelectionModel::rows() const { return rows_; }

void LanguageSelectionModel::rebuildRows() {
    QVariantList out;
    const auto &aliases = mode_ == QLatin1String("meeting") ? language_tables::sessionLanguageAliases()
                                                            : language_tables::appLanguageAliases();
    // A query of blanks counts as empty. Then the first ten rows get popIndex 0 to 9 and the
    // eleventh gets -1; with typed text each row gets -1.
    const bool pop = query_.trimmed().isEmpty();
    int i = 0;
    for (const LanguageEntry &e : language_tables::filterLanguages(sorted_, query_, aliases)) {
        out << QVariantMap{{QStringLiteral("code"), e.code},
                           {QStringLiteral("nativeName"), e.native.isEmpty() ? e.code : e.native},
                           {QStringLiteral("englishName"), e.english.isEmpty() ? e.code : e.english},
                           {QStringLiteral("suggested"), e.code == suggested_},
                           {QStringLiteral("icon"), iconFor(e.code)},
                           {QStringLiteral("popIndex"), pop && i < kPopInRows ? i : -1}};
        ++i;
    }
    rows_ = out;
}

void LanguageSelectionModel::select(const QString &code) {
    // The task can outlive the screen, so it holds a guarded pointer instead of this. A failure
    // rethrown by selectLanguage() ends here as a logged warning.
    QPointer<LanguageSelectionModel> self(this);
    fireAndForget(
        [self, code]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> selecting = self->selectLanguage(code);
            co_await std::move(selecting);
        },
        QStringLiteral("[LanguageSelection] Could not store the language"), FailureLogLevel::Warning);
}

QCoro::Task<void> LanguageSelectionModel::selectLanguage(QString code) {
    // A second call while one is being stored returns at once, without a signal.
    if (selecting_) co_return;
    QPointer<LanguageSelectionModel> self(this);
    selecting_ = true;
    emit selectingChanged();
    std::exception_ptr failure;
    try {
        if (env_.select) {
            QCoro::Task<void> storing = env_.select(mode_, code);
            co_await std::move(storing);
        }
    } catch (...) {
        // Kept instead of handled here, so that the code below lowers selecting_ after a failure
        // too and the card can be tapped again.
        failure = std::current_exception();
    }
    // The model may have been deleted while the choice was being stored; no member may be touched
    // then.
    if (!self) co_return;
    selecting_ = false;
    emit selectingChanged();
    if (failure) {
        emit selectionFailed(code);
        // Rethrown after the signal, so a caller awaiting this task learns of the failure too;
        // selected() is not emitted then.
        std::rethrow_exception(failure);
    }
    emit selected(code);
}

QVariantMap LanguageSelectionModel::splitHeading(const QString &text) {
    // "Welcome! Pick" has its "!" at 7 and size 13, so it splits into "Welcome!" and "Pick".
    // "Hello!" has it at 5, the last place, and stays whole as the heading.
    const qsizetype bang = text.indexOf(u'!');
    if (bang > 0 && bang < text.size() - 1)
        return {{QStringLiteral("leadIn"), text.left(bang + 1).trimmed()},
                {QStringLiteral("heading"), text.mid(bang + 1).trimmed()}};
    return {{QStringLiteral("leadIn"), QString()}, {QStringLiteral("heading"), text}};
}
