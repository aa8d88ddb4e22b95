#include "l10n/l10n_qml.h"

#include "runtime/logger.h"

#include <QQmlEngine>

QString L10nMessages::get(const QString &key, const QVariantList &args) const {
    if (auto text = table_.message(key, args)) return *text;
    if (const QString *plain = table_.plainText(key)) return *plain;
    logger().w(QStringLiteral("[L10n] Unknown message key: ") + key);
    return key;
}

L10nQml::L10nQml(LocalizationManager *manager, QObject *parent)
    : QObject(parent), manager_(manager), texts_(new QQmlPropertyMap(this)) {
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

void L10nQml::reload() {
    const AppLocalizations table = manager_ ? manager_->localizations() : lookupAppLocalizations({"en", {}});
    if (table.localeName() == loadedLocale_ && messages_) return;
    loadedLocale_ = table.localeName();
    // One batch: the map rebuilds its meta-object on every insert that adds a key, which made
    // adding the whole catalogue key by key take seconds.
    QVariantHash changed;
    for (std::size_t i = 0; i < AppLocalizations::kPlainCount; ++i) {
        const QString key = AppLocalizations::plainKey(i).toString();
        const QString &text = table.plainAt(i);
        if (texts_->value(key).toString() != text) changed.insert(key, text);
    }
    if (!changed.isEmpty()) texts_->insert(changed);
    L10nMessages *old = messages_;
    messages_ = new L10nMessages(table, this);
    emit localeChanged();
    if (old) old->deleteLater();
}
