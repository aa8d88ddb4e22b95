#pragma once

#include "runtime/registered_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

#include <qcoro/qcorotask.h>

// A lookup of a type that is not registered.
class ServiceNotRegistered : public std::runtime_error {
public:
    explicit ServiceNotRegistered(const QString &name)
        : std::runtime_error(("Service not registered: " + name).toStdString()) {}
};

// An asynchronous build that was overtaken by removeAll(): its result belongs to an emptied
// registry and is dropped instead of registered.
class ServiceRegistryEmptied : public std::runtime_error {
public:
    explicit ServiceRegistryEmptied(const QString &name)
        : std::runtime_error(("Service registry emptied while building " + name).toStdString()) {}
};

// Registering a type (and tag) that is already registered.
class ServiceAlreadyRegistered : public std::runtime_error {
public:
    explicit ServiceAlreadyRegistered(const QString &name)
        : std::runtime_error(("Service already registered: " + name).toStdString()) {}
};

// The one service registry of the App: at most one instance per type, or per type and tag.
// The registry owns its services and deletes them on removal. Lookups are by static type.
class ServiceRegistry : public QObject {
    Q_OBJECT
public:
    enum class Kind { Plain, Permanent, Tagged, AsyncBuilder };
    Q_ENUM(Kind)

    ServiceRegistry();
    ~ServiceRegistry() override;

    // The process-wide registry.
    static ServiceRegistry &instance();

    // Registers `service` under T (and `tag`), runs its init hook and schedules its ready hook.
    // Throws ServiceAlreadyRegistered when T (with that tag) is present.
    template <class T>
    T *put(std::unique_ptr<T> service, Kind kind = Kind::Plain, const QString &tag = {}) {
        static_assert(std::is_base_of_v<QObject, T>, "services are QObjects");
        T *raw = service.get();
        insert(std::type_index(typeid(T)), nameOf<T>(tag), tag, kind, std::unique_ptr<QObject>(service.release()),
               dynamic_cast<RegisteredService *>(raw));
        return raw;
    }

    // Awaits `builder` and registers its result as a plain service. A builder that throws
    // registers nothing and the error reaches the caller. When the registry was emptied while the
    // builder ran, the result is deleted unregistered and ServiceRegistryEmptied is thrown.
    template <class T>
    QCoro::Task<T *> putAsync(std::function<QCoro::Task<std::unique_ptr<T>>()> builder) {
        const quint64 generation = generation_;
        std::unique_ptr<T> built = co_await builder();
        if (generation != generation_) throw ServiceRegistryEmptied(nameOf<T>({}));
        if (!built) throw std::runtime_error(("Builder produced no " + nameOf<T>({})).toStdString());
        co_return put<T>(std::move(built), Kind::AsyncBuilder);
    }

    // The registered T (with `tag`), or nullptr.
    template <class T>
    T *find(const QString &tag = {}) const {
        QObject *o = lookup(std::type_index(typeid(T)), tag);
        return static_cast<T *>(o);
    }

    // The registered T (with `tag`); throws ServiceNotRegistered when absent.
    template <class T>
    T &get(const QString &tag = {}) const {
        if (T *t = find<T>(tag)) return *t;
        throw ServiceNotRegistered(nameOf<T>(tag));
    }

    template <class T>
    bool isRegistered(const QString &tag = {}) const {
        return find<T>(tag) != nullptr;
    }

    // Removes every service, permanent ones included, newest first; each removal runs the
    // service's close hook before it is deleted. Begins a new generation.
    void removeAll();

    // Grows by one with every removeAll(). Work that looked services up (or began registering)
    // in an older generation must not touch them or the registry any more: they may be deleted.
    quint64 generation() const { return generation_; }

    int count() const { return int(entries_.size()); }
    // Names of the registered services in registration order ("Type", or "Type#tag").
    QStringList names() const;
    // Every service, oldest first (used by fan-outs that check for an interface at run time).
    std::vector<QObject *> services() const;
    Kind kindOf(const QString &name) const;

    template <class T>
    static QString nameOf(const QString &tag) {
        QString n = QString::fromLatin1(T::staticMetaObject.className());
        return tag.isEmpty() ? n : n + "#" + tag;
    }

signals:
    // A service was registered (after its init hook ran) or removed (after its close hook ran).
    void registered(const QString &name);
    void removed(const QString &name);

private:
    struct Entry {
        std::type_index type;
        QString name;
        QString tag;
        Kind kind;
        std::unique_ptr<QObject> object;
        RegisteredService *hooks;
    };
    void insert(std::type_index type, const QString &name, const QString &tag, Kind kind,
                std::unique_ptr<QObject> object, RegisteredService *hooks);
    QObject *lookup(std::type_index type, const QString &tag) const;

    std::vector<Entry> entries_;
    quint64 generation_ = 0;
};

// Shorthand for ServiceRegistry::instance().
inline ServiceRegistry &registry() { return ServiceRegistry::instance(); }
