#include "l10n/l10n_qml.h"

#include "runtime/logger.h"

#include <QJSEngine>
#include <QQmlEngine>

QString L10nMessages::get(const QString &key, const QVariantList &args) const {
    if (auto text = table_.message(key, args)) return *text;
    if (const QString *plain = table_.plainText(key)) return *plain;
    logger().w(QStringLiteral("[L10n] Unknown message key: ") + key);
    return key;
}

L10nQml::L10nQml(LocalizationManager *manager, QObject *parent)
    : QObject(parent), manager_(manager), table_(lookupAppLocalizations({"en", {}})) {
    if (!manager_) manager_ = LocalizationManager::current();
    if (!manager_) manager_ = new LocalizationManager(this);
    connect(manager_, &LocalizationManager::localeChanged, this, &L10nQml::reload);
    reload();
}

L10nQml::~L10nQml() = default;

L10nQml *L10nQml::create(QQmlEngine *engine, QJSEngine *) {
    auto *instance = new L10nQml(nullptr);
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::JavaScriptOwnership);
    Q_UNUSED(engine);
    return instance;
}

QString L10nQml::localeName() const { return loadedLocale_; }

QJSValue L10nQml::texts() const {
    if (!texts_.isUndefined()) return texts_;
    QJSEngine *engine = qjsEngine(this);
    if (!engine) return {};
    QJSValue object = engine->newObject();
    // No prototype: a name that is not a key (such as "constructor") reads as undefined, as a
    // missing key always did, not as a member every script object inherits.
    object.setPrototype(QJSValue(QJSValue::NullValue));
    for (std::size_t i = 0; i < AppLocalizations::kPlainCount; ++i)
        object.setProperty(AppLocalizations::plainKey(i).toString(), table_.plainAt(i));
    texts_ = object;
    return texts_;
}

void L10nQml::reload() {
    const AppLocalizations table = manager_ ? manager_->localizations() : lookupAppLocalizations({"en", {}});
    if (table.localeName() == loadedLocale_ && messages_) return;
    loadedLocale_ = table.localeName();
    table_ = table;
    texts_ = QJSValue();  // made again, in the new locale, by the bindings that read it
    L10nMessages *old = messages_;
    messages_ = new L10nMessages(table, this);
    emit localeChanged();
    if (old) old->deleteLater();
}
