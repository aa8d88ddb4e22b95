/* The mixing core: aligns the microphone and the system audio on one 16 kHz timeline, removes
 * the system audio's echo from the microphone and hands out 10 ms blocks.
 *
 * Calling order: dap_create -> dap_reset (starts an epoch) -> dap_push_v3 from the producers and
 * dap_pull from the consumer -> optionally dap_drain until it returns 0 -> dap_reset for the next
 * recording, or dap_destroy.
 *
 * Threads: producers call dap_push_v3, dap_retain_producer and dap_release_producer, concurrently
 * with each other and with the consumer. One consumer (a serial queue) calls dap_reset, dap_pull,
 * dap_drain, dap_get_counters and dap_get_timing_diagnostics, never concurrently with each other.
 * dap_set_bypass may be called from any thread. Nothing allocates after dap_create. No function
 * lets an error escape: failures are return values. */
#ifndef ZUVEZIROZ_DAP_H
#define ZUVEZIROZ_DAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define DAP_API
#else
#define DAP_API __attribute__((visibility("default")))
#endif

typedef struct dap_handle dap_handle;

#define DAP_BLOCK_FRAMES 160
#define DAP_PACKET_BYTES 72
#define DAP_BLOCK_BYTES 2904
#define DAP_COUNTERS_BYTES 136
#define DAP_TIMING_BYTES_SHORT 96
#define DAP_TIMING_BYTES 112

#define DAP_FLAG_SILENT 1u  /* the frames are zeros; no sample pointer needed */
#define DAP_FLAG_DISCARD 4u /* the packet carries nothing usable */

#define DAP_SOURCE_MICROPHONE 0
#define DAP_SOURCE_SYSTEM 1

/* One run of mono samples of one source. */
typedef struct dap_packet {
    int32_t source;      /* 0 microphone, 1 system audio */
    int32_t pad0;
    uint64_t epoch;      /* epoch of the last dap_reset */
    int64_t position;    /* first frame, in the source's own frames */
    int64_t host_time;   /* host time of the first frame, 100-ns ticks */
    int32_t frames;      /* 1..8192 */
    int32_t sample_rate; /* 16000..192000 Hz */
    uint32_t flags;      /* DAP_FLAG_* */
    uint32_t pad1;
    const float *samples_float;   /* mono float32 or NULL */
    const int16_t *samples_int16; /* mono signed 16-bit or NULL */
    uint64_t generation;          /* the producer's stream generation */
} dap_packet;

/* One aligned, echo-cancelled 10 ms block. */
typedef struct dap_block {
    float mic[DAP_BLOCK_FRAMES];        /* echo-cancelled microphone (raw where not cancelled) */
    float system[DAP_BLOCK_FRAMES];     /* system audio */
    float mic_raw[DAP_BLOCK_FRAMES];    /* microphone before cancellation */
    float system_raw[DAP_BLOCK_FRAMES]; /* system audio (same samples as system) */
    uint8_t mic_present[DAP_BLOCK_FRAMES];
    uint8_t system_present[DAP_BLOCK_FRAMES];
    uint64_t epoch;
    uint64_t block_index; /* frames delivered before this block / 160 */
    int32_t frames;       /* 160, or 1..159 for the last block of a drain */
    uint32_t flags;       /* bit 0: some mic frames were not echo-cancelled */
} dap_block;

typedef struct dap_counters {
    uint64_t drops[2]; /* [0] microphone, [1] system audio */
    uint64_t late[2];
    uint64_t gaps[2];
    uint64_t resets[2];
    uint64_t underruns;
    double ppm[2];
    int32_t pending[2];
    uint32_t holdback_ms;
    uint32_t pad0;
    uint64_t aec_errors;
    uint64_t aec_creations;
    uint64_t clock_rejects[2];
} dap_counters;

typedef struct dap_timing_diagnostics {
    uint64_t uncertain[2];
    uint64_t remaps[2];
    uint64_t restarts[2];
    uint64_t overlap[2];
    double correction_seconds[2];
    double delay_seconds[2];
    uint64_t ring_overwrites[2]; /* only filled when the caller passes the 112-byte size */
} dap_timing_diagnostics;

/* Creates a handle with one reference. holdback_ms: 0 means 150; otherwise 20..500.
 * Returns NULL when the holdback is out of range or anything fails. Allocates (about 60 MB). */
DAP_API dap_handle *dap_create(uint32_t holdback_ms);

/* Marks the handle destroyed, closes its ingress and drops the creator's reference; the memory
 * lives until the last producer reference is released. NULL is ignored. */
DAP_API void dap_destroy(dap_handle *h);

/* Adds a reference held by a producer. Returns 1, or 0 when h is NULL or destroyed. */
DAP_API int dap_retain_producer(dap_handle *h);

/* Drops a producer's reference; frees the handle when it was the last one. */
DAP_API void dap_release_producer(dap_handle *h);

/* Starts epoch `epoch` with output frame 0 at host time `origin`. Consumer only.
 * Returns 1, or 0 when h is NULL, destroyed or the reset failed (state then unspecified until
 * the next successful reset). */
DAP_API int dap_reset(dap_handle *h, uint64_t epoch, int64_t origin);

/* Obsolete entry; always returns 0. */
DAP_API int dap_push(void);

/* Queues one packet; `size` must be sizeof(dap_packet) (72). Producer threads; never blocks on
 * the consumer, never allocates. Returns 1 when queued, else 0 (counted in drops when the packet
 * was of the current epoch but unusable). The samples are copied before it returns. */
DAP_API int dap_push_v3(dap_handle *h, const dap_packet *packet, int32_t size);

/* Fills *block with the next block once host time `now` has passed it plus the holdback.
 * Consumer only. Returns 1 (block filled), 0 (no block yet, *block untouched), or -1 when closed
 * by a drain, h or block is NULL, h is destroyed or the core failed. */
DAP_API int dap_pull(dap_handle *h, int64_t now, dap_block *block);

/* As dap_pull in drain mode: closes the ingress, then returns the remaining blocks (the last one
 * may be short), then 0. After a drain, dap_pull returns -1 until the next dap_reset. */
DAP_API int dap_drain(dap_handle *h, dap_block *block);

/* Bypasses echo cancellation while on != 0. Any thread. */
DAP_API void dap_set_bypass(dap_handle *h, int32_t on);

/* Copies the counters into *out. Consumer only. Returns 1, or 0 when h or out is NULL, h is
 * destroyed or the read failed (out untouched). */
DAP_API int dap_get_counters(dap_handle *h, dap_counters *out);

/* Copies the timing values into *out; size is 96 (without ring_overwrites) or 112. Consumer
 * only. Returns 1, or 0 when h or out is NULL, h is destroyed, size is another value or the read
 * failed (out untouched). */
DAP_API int dap_get_timing_diagnostics(dap_handle *h, dap_timing_diagnostics *out, int32_t size);

/* Test hook: arms a one-shot failure of the echo canceller's next block (1 reverse stream,
 * 2 stream delay, 3 capture stream) or next creation (4). Nothing for a NULL handle. */
DAP_API void dap_inject_aec_error(dap_handle *h, int32_t n);

#ifdef __cplusplus
}

namespace dap {
inline void InjectAecError(dap_handle *h, int n) { dap_inject_aec_error(h, n); }
}  // namespace dap
#endif

#endif
