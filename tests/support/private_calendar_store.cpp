/*
 * Runs a throwaway Evolution Data Server for tests and fills it through libecal and
 * libedataserver. Starting it first points the process's environment at a temporary folder, then
 * brings up the bus, the source registry and the calendar factory in that order, each waited for
 * before the next. New calendars and identities are sources committed to the registry, and the uid
 * that comes back is the id that later edits and reads use to find the calendar. GLib errors are
 * turned into text for the caller's reason. The calls block, with bounded waits for the programs
 * to come up.
 */
#include "support/private_calendar_store.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

namespace {

const QString kRegistry = QStringLiteral("/usr/libexec/evolution-source-registry");
const QString kFactory = QStringLiteral("/usr/libexec/evolution-calendar-factory");

// The %1 takes the folder in which the daemon makes its socket. The daemon picks the socket's name
// itself, so the full address is known only once it prints it.
const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Takes ownership of the error: the message is copied out before the error is freed, so the
// pointer must not be used afterwards. A null error gives "unknown error".
QString take(GError *error) {
    QString text = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error) g_error_free(error);
    return text;
}

// Waits (real time, bounded) for a bus name to have an owner.
bool waitForName(const char *name, int ms) {
    GError *error = nullptr;
    // GLib reads the bus address from the environment when it first opens the shared session
    // connection, so DBUS_SESSION_BUS_ADDRESS must already name the private bus here.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        take(error);
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    bool owned = false;
    while (!owned && clock.elapsed() < ms) {
        // A failed call leaves the reply null and counts as not owned yet, so the loop tries
        // again. One call may take up to 2000 ms, so the whole wait can run somewhat past the
        // limit.
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            owned = has;
        }
        if (!owned) QThread::msleep(50);
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace

// The modifier runs in the child between fork and exec, and the death signal setting survives the
// exec. Linux sends it when the thread that started the child ends, so start the store from a
// thread that lives as long as the store is needed.
PrivateCalendarStore::PrivateCalendarStore() {
    // The bus and the store end with the test, however it ends.
    for (QProcess *p : {&bus_, &registry_, &factory_}) p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Lets go of the client first, while its bus still runs, then stops the programs in the reverse of
// their starting order. The temporary folder is the first declared of the members, so it is
// removed last, after the processes that used it.
PrivateCalendarStore::~PrivateCalendarStore() {
    if (directClient_) g_object_unref(directClient_);
    for (QProcess *p : {&factory_, &registry_, &bus_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->kill();
        p->waitForFinished(3000);
    }
    // The factory's backends are its own children; they end with the bus.
}

QString PrivateCalendarStore::missingPrograms() {
    for (const QString &program : {kRegistry, kFactory, QStringLiteral("/usr/bin/dbus-daemon")})
        if (!QFileInfo(program).isExecutable()) return program + QStringLiteral(" is not installed");
    return {};
}

QString PrivateCalendarStore::home() const { return root_ ? root_->path() + QStringLiteral("/home") : QString(); }

bool PrivateCalendarStore::start(QString *why) {
    root_ = std::make_unique<QTemporaryDir>();
    if (!root_->isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    const QString base = root_->path();
    for (const char *sub : {"home", "config", "data", "cache", "runtime", "bus"}) QDir(base).mkpath(QString::fromLatin1(sub));
    // Owner-only access (0700) is what the XDG rules ask of a runtime folder.
    QFile::setPermissions(base + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(base + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(QString::fromLatin1(kBusConfig).arg(base + QStringLiteral("/bus")).toUtf8()) < 0) {
        *why = QStringLiteral("the bus configuration could not be written");
        return false;
    }
    config.close();
    // Child processes inherit this environment, so it has to be set before any of them starts. It
    // also changes the test process itself and is not put back on destruction.
    qputenv("HOME", (base + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (base + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/runtime")).toUtf8());
    // The store's programs find no desktop settings here; GSettings keeps them in memory.
    qputenv("GSETTINGS_BACKEND", "memory");
    bus_.setProgram(QStringLiteral("/usr/bin/dbus-daemon"));
    // Without forking, the QProcess holds the daemon itself, so killing it and the death signal
    // reach the right process. The address goes to descriptor 1, which is read below.
    bus_.setArguments({QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    bus_.start();
    if (!bus_.waitForStarted(5000) || !bus_.waitForReadyRead(5000)) {
        *why = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    address_ = QString::fromUtf8(bus_.readLine().trimmed());
    if (address_.isEmpty()) {
        *why = QStringLiteral("dbus-daemon gave no address");
        return false;
    }
    // Set only now that the address is known, and before the registry starts, since the registry,
    // the factory and this process's own GLib connection all find the bus through it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    registry_.setProgram(kRegistry);
    registry_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    registry_.setStandardOutputFile(QProcess::nullDevice());
    registry_.start();
    // A started process is not yet a usable service, so the wait goes on until it owns its bus
    // name.
    if (!registry_.waitForStarted(5000) || !waitForName("org.gnome.evolution.dataserver.Sources5", 15000)) {
        *why = QStringLiteral("the source registry did not come up");
        return false;
    }
    return startFactory(why);
}

void PrivateCalendarStore::killFactory() {
    if (factory_.state() == QProcess::NotRunning) return;
    // The backends run in subprocesses of the factory's: they go with it.
    const qint64 pid = factory_.processId();
    // The children must be found before the factory dies: once it is gone they get another parent,
    // and their parent pid no longer matches.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 child = entry.toLongLong(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its closing bracket.
        const QByteArray line = stat.readAll();
        // For "812 (my prog) S 640 ..." the text after the last bracket and its space is "S 640
        // ...", so rest[0] is the state "S" and rest[1] is the parent pid 640.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == pid) ::kill(pid_t(child), SIGKILL);
    }
    factory_.kill();
    factory_.waitForFinished(3000);
}

// Serves both the first start and a restart after killFactory(); the bus and the registry must be
// up already, and the environment from start() still applies.
bool PrivateCalendarStore::startFactory(QString *why) {
    factory_.setProgram(kFactory);
    factory_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    factory_.setStandardOutputFile(QProcess::nullDevice());
    factory_.start();
    if (!factory_.waitForStarted(5000) || !waitForName("org.gnome.evolution.dataserver.Calendar8", 15000)) {
        *why = QStringLiteral("the calendar factory did not come up");
        return false;
    }
    return true;
}

QByteArray PrivateCalendarStore::zoneId(const char *location) {
    ICalTimezone *zone = i_cal_timezone_get_builtin_timezone(location);
    // A location the library does not know comes back unchanged. The zone belongs to the library
    // and is not released here.
    return zone ? QByteArray(i_cal_timezone_get_tzid(zone)) : QByteArray(location);
}

namespace {

// Commits a new source and waits until the registry has it (a client cannot open it before); its uid,
// or empty with the reason.
QString commitSource(ESourceRegistry *registry, ESource *source, QString *why) {
    GError *error = nullptr;
    QString uid;
    if (e_source_registry_commit_source_sync(registry, source, nullptr, &error)) uid = QString::fromUtf8(e_source_get_uid(source));
    else *why = take(error);
    QElapsedTimer clock;
    clock.start();
    // A failed commit leaves the uid empty and skips the wait. Otherwise it ends when the source
    // is found or after 10 seconds, and the uid is returned in both cases.
    while (!uid.isEmpty() && clock.elapsed() < 10000) {
        ESource *known = e_source_registry_ref_source(registry, uid.toUtf8().constData());
        if (known) {
            g_object_unref(known);
            break;
        }
        // Runs pending GLib work without blocking, as no main loop turns while this function
        // waits.
        g_main_context_iteration(nullptr, FALSE);
        QThread::msleep(20);
    }
    return uid;
}

}  // namespace

QString PrivateCalendarStore::addCalendar(const QString &title, const QString &color, QString *why) {
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        *why = take(error);
        return {};
    }
    ESource *source = e_source_new(nullptr, nullptr, &error);
    e_source_set_parent(source, "local-stub");
    e_source_set_display_name(source, title.toUtf8().constData());
    // Asking for an extension that the source lacks adds it, and this is what makes the source a
    // calendar.
    auto *calendar = static_cast<ESourceBackend *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(calendar, "local");
    e_source_selectable_set_color(E_SOURCE_SELECTABLE(calendar), color.toUtf8().constData());
    const QString uid = commitSource(registry, source, why);
    g_object_unref(source);
    g_object_unref(registry);
    return uid;
}

bool PrivateCalendarStore::addMailIdentity(const QString &address, QString *why) {
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        *why = take(error);
        return false;
    }
    ESource *source = e_source_new(nullptr, nullptr, &error);
    e_source_set_display_name(source, address.toUtf8().constData());
    auto *identity = static_cast<ESourceMailIdentity *>(e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_IDENTITY));
    e_source_mail_identity_set_address(identity, address.toUtf8().constData());
    const bool added = !commitSource(registry, source, why).isEmpty();
    g_object_unref(source);
    g_object_unref(registry);
    return added;
}

bool PrivateCalendarStore::addEvents(const QString &calendarId, const QList<QByteArray> &vevents, QString *why) {
    return edit(calendarId, vevents, false, why);
}

bool PrivateCalendarStore::changeOccurrences(const QString &calendarId, const QList<QByteArray> &vevents, QString *why) {
    return edit(calendarId, vevents, true, why);
}

// Shared by both public edits: with `single` false the events are created together in one call,
// otherwise each one modifies just its own occurrence. The steps are connect, parse, add zones,
// then write.
bool PrivateCalendarStore::edit(const QString &calendarId, const QList<QByteArray> &vevents, bool single, QString *why) {
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        *why = take(error);
        return false;
    }
    ESource *source = e_source_registry_ref_source(registry, calendarId.toUtf8().constData());
    g_object_unref(registry);
    if (!source) {
        *why = QStringLiteral("no calendar ") + calendarId;
        return false;
    }
    // The -1 means not to wait for the backend to reach its data store.
    EClient *client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
    g_object_unref(source);
    if (!client) {
        *why = take(error);
        return false;
    }
    auto *cal = E_CAL_CLIENT(client);
    // The zones the events name, from the store's own zone library.
    bool ok = true;
    GSList *components = nullptr;
    for (const QByteArray &text : vevents) {
        ICalComponent *comp = i_cal_component_new_from_string(text.constData());
        // A bad text stops the parsing, but control still runs to the end of the function so that
        // the components parsed so far and the client are released.
        if (!comp) {
            *why = QStringLiteral("not iCalendar: ") + QString::fromUtf8(text.left(200));
            ok = false;
            break;
        }
        components = g_slist_prepend(components, comp);
    }
    // Prepending is cheap but builds the list backwards, so it is turned round to keep the
    // caller's order.
    components = g_slist_reverse(components);
    std::vector<QByteArray> zones;
    for (GSList *l = components; ok && l; l = l->next) {
        ICalTime *start = i_cal_component_get_dtstart(static_cast<ICalComponent *>(l->data));
        if (start) {
            // Each zone is added once: three events starting in the same zone lead to one call.
            // Only the start time is looked at, and the name is copied because the pointer belongs
            // to `start`.
            if (const gchar *tzid = i_cal_time_get_tzid(start); tzid && std::find(zones.begin(), zones.end(), QByteArray(tzid)) == zones.end()) {
                zones.emplace_back(tzid);
                if (ICalTimezone *zone = i_cal_timezone_get_builtin_timezone_from_tzid(tzid))
                    ok = e_cal_client_add_timezone_sync(cal, zone, nullptr, &error);
            }
            g_object_unref(start);
        }
    }
    if (ok && !single && !e_cal_client_create_objects_sync(cal, components, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error)) ok = false;
    // Stops at the first failure; the occurrences changed before it stay changed.
    for (GSList *l = components; ok && single && l; l = l->next)
        ok = e_cal_client_modify_object_sync(cal, static_cast<ICalComponent *>(l->data), E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                             nullptr, &error);
    // A parse failure has no GError and has already written its reason, which this test keeps.
    if (!ok && error) *why = take(error);
    g_slist_free_full(components, g_object_unref);
    g_object_unref(client);
    return ok;
}

long PrivateCalendarStore::readDirectly(const QString &calendarId, qint64 startMs, qint64 endMs) {
    GError *error = nullptr;
    // Reconnects only when there is no client or another calendar is asked for. After a failed
    // connect the client is null, so the next call tries again.
    if (!directClient_ || directCalendar_ != calendarId) {
        if (directClient_) g_object_unref(directClient_);
        directClient_ = nullptr;
        ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
        if (!registry) return take(error), -1;
        ESource *source = e_source_registry_ref_source(registry, calendarId.toUtf8().constData());
        g_object_unref(registry);
        if (!source) return -1;
        directClient_ = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
        g_object_unref(source);
        if (!directClient_) return take(error), -1;
        directCalendar_ = calendarId;
    }
    long count = 0;
    // The bounds are cut to whole seconds, so 1999 ms becomes second 1. The callback runs once per
    // occurrence, counts it, and returns TRUE to go on to the next.
    e_cal_client_generate_instances_sync(
        E_CAL_CLIENT(directClient_), time_t(startMs / 1000), time_t(endMs / 1000), nullptr,
        [](ICalComponent *, ICalTime *, ICalTime *, gpointer data, GCancellable *, GError **) -> gboolean {
            ++*static_cast<long *>(data);
            return TRUE;
        },
        &count);
    return count;
}
