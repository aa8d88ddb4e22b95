#pragma once

#include "features/settings/help_ports.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Addresses of help-centre articles in the user's language, opened in the system browser.
class HelpLinks {
public:
    static QString slug(HelpArticle article);

    // The public website's host (a configuration value).
    static QString websiteHost();
    static void setWebsiteHost(const QString &host);

    // https://<host>/<lang>/help/<slug>/ for "de", "es", "fr", "pt"; https://<host>/help/<slug>/ otherwise.
    static QUrl urlForArticle(HelpArticle article, const std::optional<QString> &languageCode);
    static QUrl urlForHelpCenter(const std::optional<QString> &languageCode);
    // The language code of a locale name ("pt_BR" gives "pt"), deprecated codes replaced ("iw" gives "he").
    static std::optional<QString> languageOf(const QString &localeName);

    // Opens the article for the locale of the asking screen. When the browser cannot be opened and
    // `context` still exists, shows the error toast.
    static void openArticle(QObject *context, const QString &localeName, HelpArticle article);
    static void openHelpCenter(QObject *context, const QString &localeName);

    // The platform's URL opener (tests replace it); answers whether the address was opened.
    using Opener = std::function<bool(const QUrl &)>;
    static void setOpener(Opener opener);

private:
    static QString localePrefix(const std::optional<QString> &languageCode);
    static void launch(QPointer<QObject> context, const QUrl &url);
};
