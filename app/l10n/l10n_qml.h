#pragma once

// The QML face of the message catalogue: the singleton `L10n`.
//   text: L10n.t.noTopicsYet                      plain text
//   text: L10n.m.get("sessions", [count])         message with parameters, arguments in order
// Both follow the app locale: bindings re-evaluate when it changes.

#include "l10n/localization_manager.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Formats messages with parameters for QML; replaced on every locale change so that bindings
// calling get() are re-evaluated.
class L10nMessages : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit L10nMessages(AppLocalizations table, QObject *parent = nullptr) : QObject(parent), table_(table) { }
    // The message `key` with `args` in parameter order; the key itself (and a warning) when the
    // catalogue has no such message.
    Q_INVOKABLE QString get(const QString &key, const QVariantList &args = {}) const;

private:
    AppLocalizations table_;
};

class L10nQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
    Q_PROPERTY(QString localeName READ localeName NOTIFY localeChanged)
    // The plain texts as one script object, key to text, made in the singleton's engine and made
    // anew on a locale change. A script object's keys are looked up by hash, and each binding
    // remembers where its key was; a property map of the ~2000 keys was searched key by key on
    // every lookup (about a quarter of a million instructions each).
    Q_PROPERTY(QJSValue t READ texts NOTIFY localeChanged)
    Q_PROPERTY(L10nMessages *m READ messages NOTIFY localeChanged)
public:
    // Follows `manager`; without one it follows LocalizationManager::current(), creating its own
    // manager when none exists.
    explicit L10nQml(LocalizationManager *manager = nullptr, QObject *parent = nullptr);
    ~L10nQml() override;

    static L10nQml *create(QQmlEngine *, QJSEngine *);

    QString localeName() const;
    QJSValue texts() const;
    L10nMessages *messages() const { return messages_; }
    LocalizationManager *manager() const { return manager_; }

signals:
    void localeChanged();

private:
    void reload();

    QPointer<LocalizationManager> manager_;
    AppLocalizations table_;
    mutable QJSValue texts_;  // made on first use, in the engine that shows this singleton
    L10nMessages *messages_ = nullptr;
    QString loadedLocale_;
};
