#pragma once

// The personalization category's vocabulary card: the terms and their switch as the account's
// custom vocabulary holds them, and the card's actions (add, remove, import from pasted text,
// export to the clipboard, clear all) with their toasts. The model writes nothing itself: every
// change goes to the vocabulary, which stores it and lets the personalization sync take it on.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include <qcoro/qcorotask.h>

#include "features/settings/help_ports.h"

namespace settings_ports {
class Vocabulary;
}

class PersonalizationSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available NOTIFY vocabularyChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY vocabularyChanged)
    Q_PROPERTY(bool isVocabularyEnabled READ isVocabularyEnabled NOTIFY vocabularyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY vocabularyChanged)
    Q_PROPERTY(QStringList sortedTerms READ sortedTerms NOTIFY vocabularyChanged)
    Q_PROPERTY(int totalTerms READ totalTerms NOTIFY vocabularyChanged)
    Q_PROPERTY(int maxTerms READ maxTerms NOTIFY vocabularyChanged)
public:
    // What the card reaches beyond itself.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null when there is none; read once, when the model is made.
        virtual settings_ports::Vocabulary *vocabulary() = 0;
        virtual void successToast(const QString &title, const QString &text) = 0;
        virtual void warningToast(const QString &title, const QString &text) = 0;
        virtual void errorToast(const QString &title, const QString &text) = 0;
        virtual void copyToClipboard(const QString &text) = 0;
        virtual void openArticle(HelpArticle article) = 0;
    };
    // The App's vocabulary that the screens' models use; start-up installs it once.
    static void setAppServices(settings_ports::Vocabulary *vocabulary);
    // The toasts, the clipboard, the help centre and the installed vocabulary; before start-up
    // installs one there is no vocabulary and the card is unavailable.
    static std::shared_ptr<Neighbours> appNeighbours();

    explicit PersonalizationSettingsModel(QObject *parent = nullptr);
    // Throws std::invalid_argument when `neighbours` is null.
    explicit PersonalizationSettingsModel(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);

    bool available() const;
    bool isLoading() const;
    bool isVocabularyEnabled() const;
    QString errorMessage() const;
    QStringList sortedTerms() const;
    int totalTerms() const;
    int maxTerms() const;

    // Card actions; results come back through the properties, `termAdded` and toasts.
    Q_INVOKABLE void setVocabularyEnabled(bool enabled);
    Q_INVOKABLE void addTerm(const QString &text);
    Q_INVOKABLE void removeTerm(const QString &term);
    Q_INVOKABLE void importTerms(const QString &text);
    Q_INVOKABLE void exportTerms();
    // Called once the user confirmed.
    Q_INVOKABLE void clearAllTerms();
    // "contexts", "prompts" or "vocabulary".
    Q_INVOKABLE void openHelp(const QString &section);

    // The awaitable forms of the actions (the invokables start these).
    QCoro::Task<bool> add(QString text);
    QCoro::Task<void> importText(QString text);
    QCoro::Task<void> clearAll();

signals:
    void vocabularyChanged();
    // A term was added: the card empties its field and drops the focus.
    void termAdded();

private:
    std::shared_ptr<Neighbours> env_;
    QPointer<settings_ports::Vocabulary> vocabulary_;
};
