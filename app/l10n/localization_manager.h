#pragma once

// The app locale: the device language at first, then the signed-in user's app language.

#include "l10n/app_localizations.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

// What the locale service reads from the account side; each member may be left empty (then it
// counts as "nobody signed in" / "no preference").
struct LocaleAccountSource {
    std::function<bool()> isSignedIn;
    // False while the signed-in user's regional database is not yet initialised.
    std::function<bool()> isRegionalDatabaseReady;
    std::function<QCoro::Task<bool>()> hasUserLanguagePreference;
    std::function<QCoro::Task<QString>()> userLanguage;
    // Connects the user's language changes (app-language codes) to `apply`; the connection lives
    // no longer than `context`.
    std::function<QMetaObject::Connection(QObject *context, std::function<void(const QString &)> apply)>
        subscribeLanguage;
};

class LocalizationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString localeName READ localeName NOTIFY localeChanged)
public:
    explicit LocalizationManager(QObject *parent = nullptr);
    ~LocalizationManager() override;

    LocaleId locale() const { return locale_; }
    QString localeName() const { return locale_.name(); }
    // The table of the current locale.
    AppLocalizations localizations() const;

    // One locale per app-language code, in table order (50, beginning en and en_GB).
    static std::vector<LocaleId> supportedLocales();
    // The table for an app-language code ("pt" → Brazilian, "en-GB" → British), or nothing.
    static std::optional<AppLocalizations> localizationsFor(const QString &code);
    // App-language code to locale; nothing for a code outside the app-language table.
    static std::optional<LocaleId> convertToLocale(const QString &code);

    // Starts following the account: connect the user's language changes to updateLocale, then
    // loads the initial locale (not awaited by callers that do not need to).
    QCoro::Task<void> initialize(LocaleAccountSource source);
    QCoro::Task<void> loadInitialLocale();

    // The device's locale name ("de_AT"); replaceable for tests.
    void setDeviceLocaleName(const QString &name) { deviceLocaleName_ = name; }

    // The most recently created manager, for the QML singleton; nullptr when none is alive.
    static LocalizationManager *current();
    // The current manager's texts; English when none is registered.
    static AppLocalizations currentOrEnglish();
    // The table of the language `code` when it has one, else currentOrEnglish().
    static AppLocalizations forCodeOrCurrent(const QString &code);

public slots:
    // Applies an app-language code; a code outside the table changes nothing.
    void updateLocale(const QString &code);

signals:
    void localeChanged();

private:
    QString deviceLanguage() const;

    LocaleId locale_{QStringLiteral("en"), {}};
    LocaleAccountSource source_;
    QMetaObject::Connection languageSubscription_;
    QString deviceLocaleName_;
};
