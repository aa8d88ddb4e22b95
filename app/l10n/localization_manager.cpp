/*
 * Holds the current locale and turns app-language codes into locales and text tables. initialize
 * stores the account callbacks, subscribes to language changes and then runs loadInitialLocale,
 * which picks the starting language from the device or the account. Both routes end in
 * updateLocale, which alone changes locale_ and emits localeChanged. The static lookups reach the
 * newest manager through a guarded pointer and fall back to English.
 */
#include "l10n/localization_manager.h"

#include "l10n/language_tables.h"
#include "runtime/logger.h"

#include <QLocale>

namespace {
// Qt resets this pointer when the manager it refers to is destroyed, so the destructor has nothing
// to clear.
QPointer<LocalizationManager> g_current;
}

LocalizationManager::LocalizationManager(QObject *parent)
    : QObject(parent), deviceLocaleName_(QLocale::system().name()) {
    g_current = this;
}

LocalizationManager::~LocalizationManager() = default;

LocalizationManager *LocalizationManager::current() { return g_current.data(); }

AppLocalizations LocalizationManager::localizations() const { return lookupAppLocalizations(locale_); }

std::optional<LocaleId> LocalizationManager::convertToLocale(const QString &code) {
    // Answered before the table check and the split below, because bare "zh" and "pt" need a
    // region that the code itself doesn't carry.
    static const QHash<QString, LocaleId> fixed = {
        {"zh-TW", {"zh", "TW"}}, {"zh-HK", {"zh", "HK"}}, {"zh", {"zh", "CN"}}, {"pt-BR", {"pt", "BR"}},
        {"pt-PT", {"pt", "PT"}}, {"pt", {"pt", "BR"}},    {"en-GB", {"en", "GB"}},
    };
    if (auto it = fixed.find(code); it != fixed.end()) return *it;
    if (!language_tables::findAppLanguage(code)) return std::nullopt;
    const QStringList parts = code.split(u'-');
    if (parts.size() == 2) return LocaleId{parts[0], parts[1]};
    return LocaleId{code, {}};
}

std::vector<LocaleId> LocalizationManager::supportedLocales() {
    std::vector<LocaleId> out;
    for (const auto &e : language_tables::appLanguages())
        if (auto l = convertToLocale(e.code)) out.push_back(*l);
    return out;
}

std::optional<AppLocalizations> LocalizationManager::localizationsFor(const QString &code) {
    const auto locale = convertToLocale(code);
    if (!locale) return std::nullopt;
    // The lookup reports a locale without texts by throwing; callers of this function get an empty
    // optional instead.
    try {
        return lookupAppLocalizations(*locale);
    } catch (const UnsupportedLocaleError &) {
        return std::nullopt;
    }
}

void LocalizationManager::updateLocale(const QString &code) {
    const auto locale = convertToLocale(code);
    // Compares locales, not codes: "pt" and "pt-BR" both become {"pt", "BR"}, so going from one to
    // the other emits no signal.
    if (!locale || *locale == locale_) return;
    locale_ = *locale;
    emit localeChanged();
}

QString LocalizationManager::deviceLanguage() const { return canonicalLocale(deviceLocaleName_).language; }

QCoro::Task<void> LocalizationManager::initialize(LocaleAccountSource source) {
    source_ = std::move(source);
    // Without this, a second initialize would leave the earlier subscription calling updateLocale
    // as well.
    disconnect(languageSubscription_);
    if (source_.subscribeLanguage)
        languageSubscription_ = source_.subscribeLanguage(this, [this](const QString &code) { updateLocale(code); });
    co_await loadInitialLocale();
}

QCoro::Task<void> LocalizationManager::loadInitialLocale() {
    // The manager may be destroyed while an await is pending, so self is tested after each one
    // before any member is touched.
    QPointer self(this);
    try {
        const bool signedIn = source_.isSignedIn && source_.isSignedIn();
        // The preference isn't queried in this state; it takes a call made once the database is
        // ready to read it.
        if (signedIn && source_.isRegionalDatabaseReady && !source_.isRegionalDatabaseReady()) {
            logger().i(QStringLiteral("[LocalizationManager] Pre-auth phase: using device locale until regional "
                                      "Firestore is ready"));
            updateLocale(deviceLanguage());
            co_return;
        }
        logger().i(QStringLiteral("[LocalizationManager] Initial device locale: ") + deviceLanguage());
        if (!signedIn) {
            updateLocale(deviceLanguage());
            co_return;
        }
        bool hasPreference = false;
        if (source_.hasUserLanguagePreference) hasPreference = co_await source_.hasUserLanguagePreference();
        if (!self) co_return;
        if (hasPreference && source_.userLanguage) {
            const QString code = co_await source_.userLanguage();
            if (!self) co_return;
            updateLocale(code);
        } else {
            updateLocale(deviceLanguage());
        }
    } catch (const std::exception &e) {
        // The exception can surface on resuming from an await, when the manager may already be
        // gone.
        if (!self) co_return;
        logger().e(QStringLiteral("[LocalizationManager] Error loading initial locale"), QString::fromUtf8(e.what()));
        updateLocale(QStringLiteral("en"));
    }
}

AppLocalizations LocalizationManager::forCodeOrCurrent(const QString &code) {
    if (!code.isEmpty()) {
        try {
            // Unlike localizationsFor, this doesn't consult the app-language table; a failed
            // lookup falls through to the current texts.
            return lookupAppLocalizations(canonicalLocale(code));
        } catch (const std::exception &) {
        }
    }
    return currentOrEnglish();
}

AppLocalizations LocalizationManager::currentOrEnglish() {
    if (LocalizationManager *manager = current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}
