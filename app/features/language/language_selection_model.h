#pragma once

// The state of the two language screens: the app-language screen (the interface language, with the
// device's language suggested first) and the meeting-language screen (the language meetings are
// held in, with the suggested language first and English second). Both filter as the user types
// and select once while a selection is being stored.

#include "features/language/ports.h"
#include "l10n/language_tables.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class LanguageSelectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "app" or "meeting"; set once before the screen shows.
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY rowsChanged)
    // {code, nativeName, englishName, suggested, popIndex}: popIndex is the row's place among the
    // first ten that scale in while the query is empty, else -1.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString suggestedLanguage READ suggestedLanguage NOTIFY modeChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectingChanged)
public:
    static constexpr int kPopInRows = 10;

    struct Environment {
        // The device locale name ("pt_PT") and the region the device region service reports.
        std::function<QString()> deviceLocale;
        std::function<std::optional<QString>()> deviceRegion;
        // The app language chosen earlier (meeting screen's suggestion), when known.
        std::function<std::optional<QString>()> chosenAppLanguage;
        // Stores the choice; failures reach the screen, which may be tapped again.
        std::function<QCoro::Task<void>(QString mode, QString code)> select;
    };
    // The App's: the device locale and the sources start-up installs, asked at each use.
    static Environment appEnvironment();
    // The App's sources (not owned); installed once before the first screen shows.
    static void setAppSources(language_ports::LanguageSources *sources);

    explicit LanguageSelectionModel(QObject *parent = nullptr);
    LanguageSelectionModel(Environment environment, QObject *parent = nullptr);

    const QString &mode() const { return mode_; }
    void setMode(const QString &mode);
    const QString &query() const { return query_; }
    void setQuery(const QString &query);
    QVariantList rows() const;
    QStringList visibleCodes() const;
    const QString &suggestedLanguage() const { return suggested_; }
    bool selecting() const { return selecting_; }

    // A tap on a card; ignored while a selection runs.
    Q_INVOKABLE void select(const QString &code);
    QCoro::Task<void> selectLanguage(QString code);

    // The meeting screen's heading: split after its first "!" when that lies after the first
    // character and before the last: {leadIn, heading}; else {"", text}.
    Q_INVOKABLE static QVariantMap splitHeading(const QString &text);

signals:
    void modeChanged();
    void rowsChanged();
    void selectingChanged();
    void selected(const QString &code);
    void selectionFailed(const QString &code);

private:
    void build();
    void rebuildRows();

    Environment env_;
    QString mode_ = QStringLiteral("app");
    QString query_;
    QString suggested_;
    std::vector<LanguageEntry> sorted_;
    QVariantList rows_;
    bool selecting_ = false;
};
