/*
 * Holds one settings form in memory, with values as ordered JSON and typed text and errors as
 * strings beside it. fill() merges stored settings over field defaults, configFields() turns the
 * fields into maps to draw, and edits come back through setValue() or the text pair. For text,
 * typeText() must run before takeText(): the first records text and error, the second copies text
 * into the values only while no recorded error is left. fill() does not empty what is there, so
 * clear() has to come first when the provider changes.
 */
#include "features/speech/models/provider_config_form.h"

#include "features/speech/cloud/providers/deepgram_response_parser.h"
#include "features/speech/cloud/stt_provider_catalog.h"

#include <QVariantMap>

#include <algorithm>

namespace {

// Integers are tested before numbers in general, since is_number() is also true for them and 5
// would become 5.0. Null, arrays and objects give an invalid QVariant.
QVariant toVariant(const nlohmann::ordered_json &value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return QVariant::fromValue(value.get<qint64>());
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return {};
}

// Types outside this list are stored as JSON null, which value() later reads as "use the field's
// default".
nlohmann::ordered_json toJson(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::QString: return value.toString().toStdString();
    default: return nullptr;
    }
}

// Gives the form in which a value is compared with dropdown options and shown in text fields: null
// becomes empty text, a string loses its JSON quotes, and true becomes "true" through dump().
QString textOfValue(const nlohmann::ordered_json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number()) return QString::number(value.get<double>());
    return QString::fromStdString(value.dump());
}

}  // namespace

bool ProviderConfigForm::isFormKey(const QString &key) {
    return key != QLatin1String("apiKey") && key != QLatin1String("maxDuration");
}

// A number means a whole number here: "12" passes, "1.5" and "abc" do not. Empty text passes for
// an optional number field, although takeText() still does not store it.
QString ProviderConfigForm::fieldError(const ConfigField &field, const QString &text) {
    if (field.required && text.isEmpty()) return QStringLiteral("This field is required");
    if (field.type == ConfigFieldType::number && !text.isEmpty()) {
        bool ok = false;
        text.toLongLong(&ok);
        if (!ok) return QStringLiteral("Please enter a valid number");
    }
    return {};
}

void ProviderConfigForm::clear() {
    fields_.clear();
    values_ = ProviderConfig::object();
    texts_.clear();
    errors_.clear();
    loadedFor_.clear();
}

void ProviderConfigForm::fill(const QString &providerId, std::vector<ConfigField> fields, const ProviderConfig &stored) {
    for (const ConfigField &field : fields) {
        if (!isFormKey(field.key)) continue;
        const std::string key = field.key.toStdString();
        // The stored value wins over the default, even when it is a stored null; such a null also
        // skips the dropdown check below.
        nlohmann::ordered_json value = stored.contains(key) ? stored.at(key) : field.defaultValue;
        if (field.type == ConfigFieldType::dropdown && field.options && !value.is_null() &&
            !field.options->contains(textOfValue(value))) {
            // A stored choice that is no longer offered: the default, else the first option.
            if (!field.defaultValue.is_null()) value = field.defaultValue;
            else if (!field.options->isEmpty()) value = field.options->first().toStdString();
            else value = nullptr;
        }
        // With options "a" and "b", no default and a stored "c", the value kept is "a". The
        // correction lives in the working copy; `stored` is left as it was.
        values_[key] = value;
        if (field.type == ConfigFieldType::text || field.type == ConfigFieldType::password ||
            field.type == ConfigFieldType::number)
            texts_.insert(field.key, textOfValue(value));
    }
    // Moved only after the loop, which still reads the vector. It keeps the key and limit fields
    // too, so later readers filter with isFormKey() again.
    fields_ = std::move(fields);
    loadedFor_ = providerId;
}

bool ProviderConfigForm::hasProviderSpecificSettings() const {
    return std::any_of(fields_.begin(), fields_.end(), [](const ConfigField &f) { return isFormKey(f.key); });
}

QVariantList ProviderConfigForm::configFields() const {
    QVariantList out;
    const bool openAi = loadedFor_ == stt_catalog::kOpenAi;
    for (const ConfigField &field : fields_) {
        if (!isFormKey(field.key)) continue;
        QVariantMap m;
        m["key"] = field.key;
        // A required text field "Model" is labelled "Model *" while its title stays "Model".
        // Toggles and sliders get no star.
        m["label"] = field.label + (field.required && field.type != ConfigFieldType::toggle &&
                                            field.type != ConfigFieldType::slider
                                        ? QStringLiteral(" *")
                                        : QString());
        m["title"] = field.label;
        m["description"] = field.description;
        m["type"] = configFieldTypeName(field.type);
        // OpenAI's voice detection switch and sensitivity sit in a card of their own.
        m["group"] = openAi && (field.key == QLatin1String("vadEnabled") || field.key == QLatin1String("vadThreshold"))
                         ? QStringLiteral("vad")
                         : QString();
        QVariantList options;
        // A field without options yields an empty list, so the "options" entry is present for
        // every field drawn.
        for (const QString &option : field.options.value_or(QStringList())) {
            QString label = option;
            if (field.key == QLatin1String("languageMode"))
                label = option == QLatin1String("auto") ? QStringLiteral("Auto-detect language")
                                                        : QStringLiteral("Use meeting language");
            else if (field.key == QLatin1String("language"))
                label = deepgramLanguageLabel(option);
            options << QVariantMap{{"value", option}, {"label", label}};
        }
        m["options"] = options;
        m["defaultValue"] = toVariant(field.defaultValue);
        out << m;
    }
    return out;
}

QVariant ProviderConfigForm::value(const QString &key) const {
    const std::string k = key.toStdString();
    // A null counts as unset and falls through to the field's default; a key that is neither set
    // nor a field gives an invalid QVariant.
    if (values_.contains(k) && !values_.at(k).is_null()) return toVariant(values_.at(k));
    for (const ConfigField &field : fields_)
        if (field.key == key) return toVariant(field.defaultValue);
    return {};
}

void ProviderConfigForm::setValue(const QString &key, const QVariant &value) { values_[key.toStdString()] = toJson(value); }

bool ProviderConfigForm::typeText(const QString &key, const QString &text) {
    auto field = std::find_if(fields_.begin(), fields_.end(), [&](const ConfigField &f) { return f.key == key; });
    if (field == fields_.end()) return false;
    texts_.insert(key, text);
    // Valid text records an empty error, which replaces an earlier message and lets takeText()
    // pass again. The values stay untouched, so invalid text remains visible without being saved.
    errors_.insert(key, fieldError(*field, text));
    return true;
}

bool ProviderConfigForm::takeText(const QString &key, const QString &text) {
    auto field = std::find_if(fields_.begin(), fields_.end(), [&](const ConfigField &f) { return f.key == key; });
    if (field == fields_.end()) return false;
    // Invalid input is not saved; the whole form has to validate.
    for (const QString &error : std::as_const(errors_))
        if (!error.isEmpty()) return false;
    if (field->type == ConfigFieldType::number) {
        // An emptied number field keeps its previous value, as there is no number to store.
        if (text.isEmpty()) return false;
        values_[key.toStdString()] = text.toLongLong();
    } else {
        values_[key.toStdString()] = text.toStdString();
    }
    return true;
}
