/*
 * Answers calendar and event queries by running them one after another on a single worker thread,
 * where the client library blocks without holding the caller. A public method wraps its arguments
 * in a job, posts it and hands back a cancel handle; the job checks for closing or cancellation,
 * registers itself as running, opens what it needs and calls `done`. The registry and the opened
 * calendars are kept between jobs and belong to that thread alone, while the change handler and
 * the set of running calls are shared under locks. A store failure drops the connections, so a
 * later job reconnects.
 */
#include "calendar_store/eds_calendar_store.h"

#include "calendar_store/ical_occurrences.h"

#include <QDateTime>
#include <QTimeZone>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace calendar_store {

namespace {

// A calendar is read as soon as its backend opened: waiting for an online account to come up
// (a calendar of contacts waits for the address book) would hold every other calendar.
constexpr guint32 kConnectSeconds = guint32(-1);  // the library's "do not wait"

// Copies the library's message into a QString, so the caller can free the error afterwards. The
// fallback covers both a missing error and one without text, as when a read ends by cancellation
// with no error set.
QString textOf(const GError *error, const char *fallback) {
    return error && error->message ? QString::fromUtf8(error->message) : QString::fromLatin1(fallback);
}

// "#rrggbb" (or "#rgb") as opaque ARGB.
std::optional<quint32> colorOf(const gchar *text) {
    if (!text) return std::nullopt;
    QString s = QString::fromUtf8(text).trimmed();
    if (!s.startsWith(QLatin1Char('#'))) return std::nullopt;
    s.remove(0, 1);
    // Doubles each digit of the short form: "1af" becomes "11aaff", which ends as 0xFF11AAFF. Any
    // other length than 3 or 6 gives no colour.
    if (s.size() == 3) s = QString(s[0]) + s[0] + s[1] + s[1] + s[2] + s[2];
    if (s.size() != 6) return std::nullopt;
    bool ok = false;
    const uint rgb = s.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return quint32(0xFF000000u | rgb);
}

// An address without its "mailto:", lower case, bounded.
QString mailOf(const gchar *address) {
    QString s = QString::fromUtf8(address ? address : "").trimmed().left(TextLimits::kText);
    // The prefix is matched in any case because stored addresses may carry "MAILTO:". The
    // lower-case result is what lets ownerAddresses() find duplicates by plain comparison.
    if (s.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) s.remove(0, 7);
    return s.toLower();
}

// Formats a time for the query text, with fractions of a second cut off: 0 gives
// "19700101T000000Z" and 86'400'000 gives "19700102T000000Z".
QByteArray isoUtc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

// The cancellable exists before the job is posted, so cancel() works at any stage: a job still
// queued is turned away by refused(), a running one has its blocking library call interrupted. The
// job holds a shared pointer to this object, so the cancellable outlives the caller's handle if
// that is let go early.
class QueuedCall final : public Call {
public:
    QueuedCall() : cancellable(g_cancellable_new()) {}
    ~QueuedCall() override { g_object_unref(cancellable); }
    void cancel() override { g_cancellable_cancel(cancellable); }
    GCancellable *cancellable;
};

}  // namespace

// Owns the thread, its main context and all connections. The thread starts in the constructor
// body, after the members below have been initialised, and the destructor joins it before any of
// them goes, so jobs may use a plain Worker pointer.
struct EdsCalendarStore::Worker {
    GMainContext *context = g_main_context_new();
    GMainLoop *loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    // Touched only on the worker thread.
    ESourceRegistry *registry = nullptr;
    // Handler ids on the registry, kept so that drop() can disconnect exactly these before it
    // releases its reference.
    std::vector<gulong> registrySignals;
    struct Opened {
        ECalClient *client = nullptr;
        ECalClientView *view = nullptr;
        QString ownerAddress;  // the calendar's own address as its backend gives it, lower case
    };
    // Each entry owns one reference to its client and, if there is one, to its view. Pointers
    // handed out by clientFor() are borrowed from here and end with drop().
    std::map<std::string, Opened> opened;  // by source uid

    // Guards `changed` alone, which the caller's thread sets and the worker thread reads.
    std::mutex changeLock;
    std::function<void()> changed;

    // Set when this object goes: a job not yet run answers a Failure at once, one running is cancelled.
    std::atomic<bool> stopping{false};
    // Guards `running`, which holds borrowed pointers: a Running object puts one in and takes it
    // out again within the life of its job.
    std::mutex runningLock;
    std::set<GCancellable *> running;

    Worker() {
        thread = std::thread([this] {
            // Makes this context the thread's default, so that objects created by the jobs deliver
            // their signals here, to be dispatched by the loop below between jobs.
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            // Jobs still queued answer a Failure; then the connections go, and the client library
            // finishes what its last calls left on this context.
            while (g_main_context_iteration(context, FALSE)) {
            }
            // Must happen on this thread and before the context is popped, since the clients and
            // views are bound to it. The second round of iterations then handles what releasing
            // them has queued.
            drop();
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_main_context_pop_thread_default(context);
        });
    }
    // Blocks until the worker thread has ended. The order matters: `stopping` is set first, so a
    // job that starts after the cancel loop still sees it; then running calls are cancelled, the
    // loop is told to quit and the thread is joined. The store must therefore not be destroyed
    // from inside one of its own answers, where the thread would wait for itself.
    ~Worker() {
        stopping = true;
        {
            std::lock_guard lock(runningLock);
            for (GCancellable *c : running) g_cancellable_cancel(c);
        }
        // Quit from inside the loop: a quit before the loop runs would be lost and the join wait forever.
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop *>(data));
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(loop), [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop *>(data)); });
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Queues a job from any thread; jobs have equal priority and so run in the order posted.
    // Called on the worker thread while it runs the context, GLib invokes the job at once, inside
    // this call. The copy on the heap is deleted by the destroy notification after the job has
    // run.
    void post(std::function<void()> job) {
        auto *held = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()> *>(data))();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
    }

    // Holds a call's cancellable where the destructor can cancel it while the call runs.
    class Running {
    public:
        Running(Worker *w, GCancellable *c) : w_(w), c_(c) {
            // Insertion and the check of `stopping` share the lock with the destructor's cancel
            // loop. If the insertion comes first, the loop finds this call; if the loop came
            // first, `stopping` is already true and the call is cancelled here. Either way no call
            // blocks the join uncancelled.
            std::lock_guard lock(w_->runningLock);
            w_->running.insert(c_);
            if (w_->stopping) g_cancellable_cancel(c_);
        }
        ~Running() {
            std::lock_guard lock(w_->runningLock);
            w_->running.erase(c_);
        }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        Worker *w_;
        GCancellable *c_;
    };

    // Why a call answers nothing, before it starts: cancelled, or the store closing.
    std::optional<Failure> refused(GCancellable *cancellable) const {
        // Both cases answer without touching the store, so the jobs left in the queue at shutdown
        // finish quickly while still calling their `done` with a Failure.
        if (stopping) return Failure{QStringLiteral("The calendar store is closing")};
        if (g_cancellable_is_cancelled(cancellable)) return Failure{QStringLiteral("Cancelled")};
        return std::nullopt;
    }

    void notifyChanged() {
        std::function<void()> handler;
        {
            // The handler is copied under the lock and called outside it, so it may itself call
            // setChangeHandler() without a deadlock.
            std::lock_guard lock(changeLock);
            handler = changed;
        }
        if (handler) handler();
    }

    static void onChange(gpointer self) { static_cast<Worker *>(self)->notifyChanged(); }

    // Forgets every connection; the next call opens them again (a restarted store included). A view
    // is let go without the store's round trip to stop it: a store that stopped answering would hold
    // this thread, and the store forgets a view whose client went.
    void drop() {
        // Handlers are disconnected before the references go: the library may hold references of
        // its own to a view, and a later signal would otherwise reach a Worker that no longer
        // exists.
        for (auto &[uid, o] : opened) {
            if (o.view) {
                g_signal_handlers_disconnect_by_data(o.view, this);
                g_object_unref(o.view);
            }
            if (o.client) g_object_unref(o.client);
        }
        opened.clear();
        if (registry) {
            for (gulong id : registrySignals) g_signal_handler_disconnect(registry, id);
            registrySignals.clear();
            g_object_unref(registry);
            registry = nullptr;
        }
    }

    // Connects to the source registry on first use and again after drop(). On failure `registry`
    // stays null and `error` is set, so the next call tries afresh. A change in the list of
    // sources or in their settings leads to the same handler as a change to an item.
    bool ensureRegistry(GCancellable *cancellable, GError **error) {
        if (registry) return true;
        registry = e_source_registry_new_sync(cancellable, error);
        if (!registry) return false;
        for (const char *signal : {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"})
            registrySignals.push_back(g_signal_connect_swapped(registry, signal, G_CALLBACK(onChange), this));
        return true;
    }

    // Returns the cached client for a calendar or opens one. The pointer is borrowed from
    // `opened`, so callers don't unref it and must not use it after fail() or drop(). Null means
    // that connecting failed, with `error` set.
    ECalClient *clientFor(ESource *source, GCancellable *cancellable, GError **error) {
        const std::string uid = e_source_get_uid(source);
        if (auto it = opened.find(uid); it != opened.end()) return it->second.client;
        EClient *client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kConnectSeconds, cancellable, error);
        if (!client) return nullptr;
        Opened o;
        o.client = E_CAL_CLIENT(client);
        // Gives times without a zone of their own the machine's zone, the same one that
        // readEvents() passes on for the expansion.
        e_cal_client_set_default_timezone(o.client, localZone());
        gchar *address = nullptr;
        // The address is optional, hence no error is collected: without it the user is recognised
        // by the mail identities alone.
        if (e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address, cancellable, nullptr) && address)
            o.ownerAddress = mailOf(address);
        g_free(address);
        // Changes to the calendar's items, without the items it holds now.
        ECalClientView *view = nullptr;
        // The view serves change notes only. If it can't be made, the calendar is still cached and
        // readable, just without notes about its items. The signals are connected before the view
        // starts, so that no early change is missed.
        if (e_cal_client_get_view_sync(o.client, "#t", &view, cancellable, nullptr) && view) {
            e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
            for (const char *signal : {"objects-added", "objects-modified", "objects-removed"})
                g_signal_connect_swapped(view, signal, G_CALLBACK(onChange), this);
            e_cal_client_view_start(view, nullptr);
            o.view = view;
        }
        opened.emplace(uid, o);
        return o.client;
    }

    // Who the user is in `uid`'s items: its calendar's own address and those of the user's mail identities.
    QStringList ownerAddresses(const std::string &uid) {
        // Built anew for each calendar that is read, so changed mail identities count at once.
        // clientFor() must have run for `uid`, or the calendar's own address is not found. The
        // list is bounded at 64 addresses, and repeated ones are left out.
        QStringList out;
        if (auto it = opened.find(uid); it != opened.end() && !it->second.ownerAddress.isEmpty()) out << it->second.ownerAddress;
        GList *identities = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY);
        for (GList *l = identities; l && out.size() < 64; l = l->next) {
            auto *identity = static_cast<ESourceMailIdentity *>(e_source_get_extension(E_SOURCE(l->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
            const QString address = mailOf(e_source_mail_identity_get_address(identity));
            if (!address.isEmpty() && !out.contains(address)) out << address;
        }
        g_list_free_full(identities, g_object_unref);
        return out;
    }

    // The enabled event calendars.
    GList *sources() { return e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR); }

    QString accountOf(ESource *source) {
        const gchar *parent = e_source_get_parent(source);
        if (!parent) return {};
        // Gives a new reference or null. An unknown parent leaves the account title empty, and the
        // calendar is listed all the same.
        ESource *account = e_source_registry_ref_source(registry, parent);
        if (!account) return {};
        QString title = QString::fromUtf8(e_source_get_display_name(account)).left(TextLimits::kText);
        g_object_unref(account);
        return title;
    }

    // Lists calendars by connecting to each of them, because whether one can be written is known
    // only from its client. A first call may thus take long, while later ones use the cached
    // clients.
    Answer<std::vector<Calendar>> listCalendars(GCancellable *cancellable) {
        GError *error = nullptr;
        if (!ensureRegistry(cancellable, &error)) return fail(error, "The calendar store is not available");
        std::vector<Calendar> out;
        GList *list = sources();
        for (GList *l = list; l; l = l->next) {
            auto *source = E_SOURCE(l->data);
            Calendar c;
            c.id = QString::fromUtf8(e_source_get_uid(source));
            c.title = QString::fromUtf8(e_source_get_display_name(source)).left(TextLimits::kText);
            c.account = accountOf(source);
            auto *selectable = static_cast<ESourceSelectable *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
            g_autofree gchar *color = e_source_selectable_dup_color(selectable);
            c.color = colorOf(color);
            ECalClient *client = clientFor(source, cancellable, &error);
            if (!client) {
                // Separates a store that is gone, where going on is pointless, from a single
                // broken calendar. The list is freed on this path too, before fail() drops the
                // registry it came from.
                if (g_cancellable_is_cancelled(cancellable) || isStoreGone(error)) {
                    g_list_free_full(list, g_object_unref);
                    return fail(error, "The calendar store stopped answering");
                }
                // A calendar whose backend cannot open is listed as one that cannot be written.
                g_clear_error(&error);
                c.readOnly = true;
            } else {
                c.readOnly = e_client_is_readonly(E_CLIENT(client));
            }
            out.push_back(std::move(c));
        }
        g_list_free_full(list, g_object_unref);
        return out;
    }

    // Reads either a time window over the calendars (`onlyUid` null) or a single item by uid in
    // `onlyCalendar`. Both ways end in collectOccurrences(), which applies the window, so the uid
    // read too yields just the occurrences within it. A failure on the way throws away what
    // earlier calendars gave: the answer is a complete list or a Failure, except that the
    // occurrence budget may cut the list short.
    Answer<std::vector<Event>> readEvents(qint64 startMs, qint64 endMs, const QStringList &excluded, const char *onlyUid,
                                          const QString &onlyCalendar, GCancellable *cancellable) {
        GError *error = nullptr;
        if (!ensureRegistry(cancellable, &error)) return fail(error, "The calendar store is not available");
        std::vector<Event> out;
        // One budget for the whole read: collectOccurrences() counts it down through a pointer,
        // and the loop over the calendars ends when it reaches 0.
        std::size_t budget = TextLimits::kOccurrences;
        const QByteArray sexp = "(occur-in-time-range? (make-time \"" + isoUtc(startMs) + "\") (make-time \"" + isoUtc(endMs) + "\"))";
        GList *list = sources();
        for (GList *l = list; l && budget > 0; l = l->next) {
            auto *source = E_SOURCE(l->data);
            const QString uid = QString::fromUtf8(e_source_get_uid(source));
            if (excluded.contains(uid) || (!onlyCalendar.isEmpty() && uid != onlyCalendar)) continue;
            ECalClient *client = clientFor(source, cancellable, &error);
            if (!client) {
                // Leaves the loop with `error` still set, which the check after the loop turns
                // into a Failure. The same holds for the other breaks below.
                if (g_cancellable_is_cancelled(cancellable) || isStoreGone(error)) break;
                // One calendar that cannot open does not hide the others.
                g_clear_error(&error);
                continue;
            }
            GSList *components = nullptr;
            const bool read = onlyUid ? e_cal_client_get_objects_for_uid_sync(client, onlyUid, &components, cancellable, &error)
                                      : e_cal_client_get_object_list_sync(client, sexp.constData(), &components, cancellable, &error);
            if (!read) {
                // An item that was deleted is no failure: the error is cleared, and the caller
                // ends up with an empty list.
                if (onlyUid && g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
                    g_clear_error(&error);
                    continue;
                }
                break;
            }
            if (onlyUid) {
                // The uid read gives components; the expansion wants their iCalendar form.
                GSList *icals = nullptr;
                // Each component gets a reference of its own before the wrappers are freed.
                // Prepending and then reversing keeps the store's order, and from here on both
                // kinds of read hold the same type of list.
                for (GSList *c = components; c; c = c->next)
                    icals = g_slist_prepend(icals, g_object_ref(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(c->data))));
                g_slist_free_full(components, g_object_unref);
                components = g_slist_reverse(icals);
            }
            ExpansionContext context{uid, accountOf(source), e_cal_client_tzlookup_cb, client, localZone(), cancellable, &budget,
                                     ownerAddresses(e_source_get_uid(source))};
            const bool expanded = collectOccurrences(components, startMs, endMs, context, out, &error);
            g_slist_free_full(components, g_object_unref);
            if (!expanded) break;
        }
        g_list_free_full(list, g_object_unref);
        // Cancellation is checked apart from `error`, because a call may have been cancelled
        // without any library call reporting it; a partial list is then not passed off as
        // complete.
        if (error || g_cancellable_is_cancelled(cancellable)) return fail(error, "The calendar store stopped answering");
        // A stable sort keeps occurrences with equal start in the order of their calendars, so
        // repeated reads of unchanged data come out alike.
        std::stable_sort(out.begin(), out.end(), [](const Event &a, const Event &b) { return a.startMs < b.startMs; });
        return out;
    }

    // Tells trouble with the connection from trouble with one calendar. A cancelled call also
    // reports in the G_IO_ERROR domain and so counts as the former.
    static bool isStoreGone(const GError *error) {
        return error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                         g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_DBUS_ERROR));
    }

    // A failure forgets the connections, so that the next call finds the store afresh.
    Failure fail(GError *error, const char *fallback) {
        // Takes over `error` and frees it, after its text has been copied. Clients obtained
        // earlier in the same job are invalid once drop() has run, so callers return straight
        // away.
        Failure f{textOf(error, fallback)};
        if (error) g_error_free(error);
        drop();
        return f;
    }
};

EdsCalendarStore::EdsCalendarStore() : worker_(std::make_unique<Worker>()) {}
// Defined here, where Worker is a complete type, as the unique_ptr needs. It waits for the worker
// thread; calls still queued get their Failure before it returns.
EdsCalendarStore::~EdsCalendarStore() = default;

void EdsCalendarStore::setChangeHandler(std::function<void()> changed) {
    // Replaces the former handler. A notification already under way works on its own copy, so the
    // old handler may still finish running after this returns.
    std::lock_guard lock(worker_->changeLock);
    worker_->changed = std::move(changed);
}

std::shared_ptr<Call> EdsCalendarStore::available(std::function<void(Answer<bool>)> done) {
    auto call = std::make_shared<QueuedCall>();
    Worker *w = worker_.get();
    w->post([w, call, done = std::move(done)] {
        // The refusal comes before Running is created, so a call that was cancelled in the queue
        // never reaches the library. The other three jobs begin the same way.
        if (auto failure = w->refused(call->cancellable)) return done(*failure);
        Worker::Running running(w, call->cancellable);
        GError *error = nullptr;
        if (w->ensureRegistry(call->cancellable, &error)) return done(true);
        done(w->fail(error, "The calendar store is not available"));
    });
    return call;
}

std::shared_ptr<Call> EdsCalendarStore::calendars(std::function<void(Answer<std::vector<Calendar>>)> done) {
    auto call = std::make_shared<QueuedCall>();
    Worker *w = worker_.get();
    w->post([w, call, done = std::move(done)] {
        if (auto failure = w->refused(call->cancellable)) return done(*failure);
        Worker::Running running(w, call->cancellable);
        done(w->listCalendars(call->cancellable));
    });
    return call;
}

std::shared_ptr<Call> EdsCalendarStore::events(qint64 startMs, qint64 endMs, QStringList excluded,
                                               std::function<void(Answer<std::vector<Event>>)> done) {
    auto call = std::make_shared<QueuedCall>();
    Worker *w = worker_.get();
    w->post([w, call, startMs, endMs, excluded = std::move(excluded), done = std::move(done)] {
        if (auto failure = w->refused(call->cancellable)) return done(*failure);
        Worker::Running running(w, call->cancellable);
        // An empty or reversed window is answered with an empty list, without contacting the
        // store.
        if (endMs <= startMs) return done(std::vector<Event>());
        done(w->readEvents(startMs, endMs, excluded, nullptr, QString(), call->cancellable));
    });
    return call;
}

std::shared_ptr<Call> EdsCalendarStore::event(QString id, qint64 startMs, QStringList excluded,
                                              std::function<void(Answer<std::optional<Event>>)> done) {
    auto call = std::make_shared<QueuedCall>();
    Worker *w = worker_.get();
    w->post([w, call, id = std::move(id), startMs, excluded = std::move(excluded), done = std::move(done)] {
        if (auto failure = w->refused(call->cancellable)) return done(*failure);
        Worker::Running running(w, call->cancellable);
        // Splits at the first slash, so a uid may contain more of them: "work/a/b" gives calendar
        // "work" and uid "a/b". An id without a slash, or with nothing before or after it, names
        // no event and is answered with none.
        const qsizetype slash = id.indexOf(QLatin1Char('/'));
        if (slash <= 0 || slash + 1 >= id.size()) return done(std::optional<Event>());
        const QString calendar = id.left(slash);
        if (excluded.contains(calendar)) return done(std::optional<Event>());
        // Must stay a named local: readEvents() gets a pointer into these bytes.
        const QByteArray uid = id.mid(slash + 1).toUtf8();
        // The occurrence that starts at `startMs`, among those of a day around it.
        auto read = w->readEvents(startMs - 1, startMs + 86'400'000, excluded, uid.constData(), calendar, call->cancellable);
        if (auto *failed = std::get_if<Failure>(&read)) return done(*failed);
        // The window also lets in an occurrence that began earlier and is still going on, or
        // another of the same item later that day, so the start has to match to the millisecond.
        for (Event &e : std::get<std::vector<Event>>(read))
            if (e.startMs == startMs && e.id == id) return done(std::optional<Event>(std::move(e)));
        done(std::optional<Event>());
    });
    return call;
}

}  // namespace calendar_store
