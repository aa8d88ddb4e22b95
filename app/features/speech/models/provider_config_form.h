#pragma once

#include "features/speech/cloud/stt_types.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <vector>

// The working copy of one provider's settings form: its fields, the values being edited, the typed
// text of text-like fields and their validation errors. It knows nothing of saving; the page asks it
// whether an edit is ready to be saved.
class ProviderConfigForm {
public:
    // The API key and the session limit have fields of their own on the page, outside the form.
    static bool isFormKey(const QString &key);
    // Validation text of a typed field value; empty when valid.
    static QString fieldError(const ConfigField &field, const QString &text);

    void clear();
    // Fills the form from the provider's fields over its stored configuration.
    void fill(const QString &providerId, std::vector<ConfigField> fields, const ProviderConfig &stored);

    // The provider whose fields the form holds; empty when none.
    const QString &loadedFor() const { return loadedFor_; }
    const ProviderConfig &values() const { return values_; }
    bool hasProviderSpecificSettings() const;
    // The fields as the page draws them.
    QVariantList configFields() const;

    QVariant value(const QString &key) const;
    QString text(const QString &key) const { return texts_.value(key); }
    QString errorText(const QString &key) const { return errors_.value(key); }
    void setValue(const QString &key, const QVariant &value);
    // Keeps the typed text of a field with its validation; false when the form has no such field.
    bool typeText(const QString &key, const QString &text);
    // Takes the typed text into the values once the whole form validates (a number field also needs
    // a number); true when the form may be saved.
    bool takeText(const QString &key, const QString &text);

private:
    QString loadedFor_;
    std::vector<ConfigField> fields_;
    ProviderConfig values_ = ProviderConfig::object();
    QHash<QString, QString> texts_;
    QHash<QString, QString> errors_;
};
