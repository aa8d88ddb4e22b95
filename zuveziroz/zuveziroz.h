/* The capture plug-in's entry for its host. The host loads libzuveziroz, registers once with
 * its channel callbacks, and passes every call of the method channel "zuveziroz" to
 * zuveziroz_handle. Arguments, results and event arguments are values of the standard method
 * codec (null, bools, integers, doubles, text, byte arrays, lists, maps) in its binary form.
 *
 * Threads: the plug-in runs its own main queue. zuveziroz_handle may be called from any thread;
 * the host's callbacks are called on the plug-in's main queue, never waiting for the host. */
#ifndef ZUVEZIROZ_H
#define ZUVEZIROZ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZUVEZIROZ_API __attribute__((visibility("default")))

typedef struct zuveziroz_plugin zuveziroz_plugin;

#define ZUVEZIROZ_REPLY_SUCCESS 0         /* payload: the result value */
#define ZUVEZIROZ_REPLY_ERROR 1           /* payload: list [code, message, details] */
#define ZUVEZIROZ_REPLY_NOT_IMPLEMENTED 2 /* payload empty */

typedef struct zuveziroz_host {
    void *context;
    /* An event: a method invoked towards the application; no answer is expected. The bytes are
     * valid for the duration of the call only. */
    void (*invoke)(void *context, const char *method, const uint8_t *arguments, size_t length);
    /* The one answer to call `call_id`. The bytes are valid for the duration of the call only. */
    void (*reply)(void *context, uint64_t call_id, int32_t kind, const uint8_t *payload, size_t length);
} zuveziroz_host;

#define ZUVEZIROZ_BACKEND_PULSEAUDIO 0
#define ZUVEZIROZ_BACKEND_SYNTHETIC 1

typedef struct zuveziroz_options {
    uint32_t size;        /* sizeof(zuveziroz_options) */
    int32_t backend;      /* ZUVEZIROZ_BACKEND_* */
    int32_t virtual_time; /* 1: time moves only through zuveziroz_advance (synthetic backend) */
} zuveziroz_options;

/* Fills *out with the defaults (PulseAudio, real time). */
ZUVEZIROZ_API void zuveziroz_default_options(zuveziroz_options *out);

/* Registers the plug-in with its host. host is copied. options may be NULL (the defaults).
 * Returns the plug-in, or NULL when host is NULL, its callbacks are NULL, options->size is wrong
 * or the backend cannot start (PulseAudio unreachable). Allocates. */
ZUVEZIROZ_API zuveziroz_plugin *zuveziroz_register(const zuveziroz_host *host, const zuveziroz_options *options);

/* Passes one method call. arguments may be NULL (no arguments); bytes that do not decode count
 * as no arguments. Answered exactly once through host->reply. */
ZUVEZIROZ_API void zuveziroz_handle(zuveziroz_plugin *plugin, uint64_t call_id, const char *method,
                                    const uint8_t *arguments, size_t length);

/* Stops capture and releases the plug-in. No callback runs after it returns. Blocks until the
 * plug-in's queues have finished; must not be called from inside one of the host's callbacks. */
ZUVEZIROZ_API void zuveziroz_unregister(zuveziroz_plugin *plugin);

/* Virtual time only: moves time forward by `ticks` (100 ns), running what falls due. Returns 1,
 * or 0 when the plug-in does not run on virtual time. */
ZUVEZIROZ_API int32_t zuveziroz_advance(zuveziroz_plugin *plugin, int64_t ticks);

/* Synthetic backend only: one line of the test script. Returns 1 when understood, else 0.
 *   "device <id> <in-channels> <out-channels> <transport> <name...>"  adds a device
 *   "remove <id>"  "default-input <id>"  "default-output <id>"
 *   "sine <device> <frequency> <rate> <channels> <amplitude>"  "noise <device> <rate> <channels> <amplitude>"
 *   "wav <device> <path>"  "fail-system <status>"  "fail-mic <status>"  "mic-auth <raw>"
 *   "mic-stall <device> <0|1>"  (a microphone on that device delivers no buffers while 1)
 *   "system-format-broken <0|1>"  (system-audio buffers report sample rate 0 while 1)
 *   "server-lost"  "server-restored"  (the sound server goes away and comes back)
 *   "renumber <id> <new id>"  (while the server is gone: the device comes back under a new ID) */
ZUVEZIROZ_API int32_t zuveziroz_synthetic_script(zuveziroz_plugin *plugin, const char *line);

#ifdef __cplusplus
}
#endif

#endif
