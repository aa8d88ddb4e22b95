/* rozi_llama: the native inference library of the local AI helper, a small C interface over
 * llama.cpp. Models, contexts and operations are opaque handles; every handle a function returns
 * is owned by the caller and released with its matching free function.
 *
 * Threads: a model, its contexts and the calls that use them belong to one thread at a time.
 * rozi_llama_operation_cancel, rozi_llama_operation_is_cancelled, rozi_llama_is_unsupported and
 * rozi_llama_has_gpu may be called from any thread at any time.
 *
 * Callbacks run on the thread of the call that was given them, while that call runs.
 *
 * Environment settings read by this library:
 *   ROZI_LLAMA_GPU=0          rozi_llama_has_gpu answers 0 (default 1: the CPU is the accelerator)
 *   ROZI_LLAMA_UNSUPPORTED=1  rozi_llama_is_unsupported answers 1 (it also does on a CPU below
 *                             the build's baseline)
 *   ROZI_LLAMA_SEED=N         fixed sampling seed (default: a fresh random seed per generation)
 *   ROZI_LLAMA_THREADS=N      threads used by generation contexts (default: up to 4)
 *   ROZI_LLAMA_LOG=1          pass llama.cpp's informational log lines to stderr
 */
#ifndef ROZI_LLAMA_H
#define ROZI_LLAMA_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rozi_llama_model rozi_llama_model;
typedef struct rozi_llama_context rozi_llama_context;
typedef struct rozi_llama_operation rozi_llama_operation;

/* Progress phases reported through rozi_llama_progress_cb. */
enum {
    ROZI_LLAMA_PHASE_MODEL_LOAD = 1,
    ROZI_LLAMA_PHASE_TOKENIZE = 2,
    ROZI_LLAMA_PHASE_CONTEXT_CREATE = 3,
    ROZI_LLAMA_PHASE_PROMPT_EVAL = 4,
    ROZI_LLAMA_PHASE_DECODE = 5,
};

/* Results of rozi_llama_generate and rozi_llama_embed besides counts. */
enum {
    ROZI_LLAMA_GENERATE_FAILED = -1,
    ROZI_LLAMA_GENERATE_TOO_LONG = -3,
    ROZI_LLAMA_GENERATE_CANCELLED = -7,
    ROZI_LLAMA_EMBED_FAILED = -1,
    ROZI_LLAMA_EMBED_CANCELLED = -2,
    ROZI_LLAMA_EMBED_TOO_LONG = -3,
    ROZI_LLAMA_EMBEDDING_DIMENSION = 768,
};

/* Progress of a call: phase (see above), work done and work in all (0 <= completed <= total). */
typedef void (*rozi_llama_progress_cb)(int32_t phase, int64_t completed, int64_t total, void *user_data);
/* One output piece exactly as the model produced it: `length` raw bytes (possibly part of a
 * UTF-8 sequence, possibly 0). The bytes live only during the call. */
typedef void (*rozi_llama_token_cb)(const char *bytes, int32_t length, void *user_data);

/* Once per process before any other call / once after every model and context is freed. Block;
 * not thread-safe against each other. */
void rozi_llama_backend_init(void);
void rozi_llama_backend_free(void);

/* Non-zero when the runtime cannot be used (load requests should be refused): the setting below
 * says so, or the CPU lacks the instruction sets the library was built for (x86-64-v3), in which
 * case the backend is not initialised and every model load returns NULL. Any thread. */
int rozi_llama_is_unsupported(void);
/* Non-zero when models can be offloaded to an accelerator. Any thread. */
int rozi_llama_has_gpu(void);

/* A cancellable operation tagged with the caller's id. Returns NULL when out of memory. */
rozi_llama_operation *rozi_llama_operation_create(uint64_t operation_id);
/* Marks the operation cancelled; a call running with it stops early, later calls with it fail
 * fast. Any thread; never blocks. NULL is ignored. */
void rozi_llama_operation_cancel(rozi_llama_operation *operation);
/* Non-zero once cancelled; 0 for NULL. Any thread. */
int rozi_llama_operation_is_cancelled(const rozi_llama_operation *operation);
/* Frees the handle; no call may be running with it. NULL is ignored. */
void rozi_llama_operation_free(rozi_llama_operation *operation);

/* Loads a generation model from an open read-only stream positioned anywhere (the whole file is
 * read from its start). The stream is not closed and must stay open while the model lives.
 * Reports ROZI_LLAMA_PHASE_MODEL_LOAD progress. Returns NULL on failure or cancellation. */
rozi_llama_model *rozi_llama_model_load_fp(FILE *file, int32_t n_gpu_layers, rozi_llama_operation *operation,
                                           rozi_llama_progress_cb progress, void *user_data);

/* Facts of a loaded model; 0 for NULL. */
uint64_t rozi_llama_model_size(const rozi_llama_model *model);   /* weight bytes */
uint64_t rozi_llama_model_n_params(const rozi_llama_model *model);
int32_t rozi_llama_model_n_layer(const rozi_llama_model *model);
int32_t rozi_llama_model_n_embd(const rozi_llama_model *model);
int32_t rozi_llama_model_n_head(const rozi_llama_model *model);
int32_t rozi_llama_model_n_head_kv(const rozi_llama_model *model);
int32_t rozi_llama_n_ctx_train(const rozi_llama_model *model);

/* Estimated bytes of a context of n_ctx tokens with the given batch (key/value cache plus the
 * compute buffers). Returns 0 when unknown. */
uint64_t rozi_llama_model_kv_bytes(const rozi_llama_model *model, int32_t n_ctx, int32_t n_batch);

/* A generation context of n_ctx tokens. Reports ROZI_LLAMA_PHASE_CONTEXT_CREATE progress.
 * Returns NULL on failure or cancellation. */
rozi_llama_context *rozi_llama_context_create(rozi_llama_model *model, int32_t n_ctx, int32_t n_batch,
                                              rozi_llama_operation *operation, rozi_llama_progress_cb progress,
                                              void *user_data);

/* Free a context before its model. NULL is ignored. */
void rozi_llama_context_free(rozi_llama_context *context);
void rozi_llama_model_free(rozi_llama_model *model);

/* Tokenises `length` bytes of text (special token texts are read as plain text). With tokens NULL
 * returns minus the token count; with a buffer of at least that capacity fills it and returns the
 * count; 0 on failure or cancellation; INT32_MIN when the text cannot be tokenised. add_special
 * non-zero adds the model's start token. Reports ROZI_LLAMA_PHASE_TOKENIZE progress when filling
 * a buffer and progress is not NULL. */
int32_t rozi_llama_tokenize(const rozi_llama_model *model, const char *text, int32_t length, int32_t *tokens,
                            int32_t capacity, int32_t add_special, rozi_llama_operation *operation,
                            rozi_llama_progress_cb progress, void *user_data);

/* Evaluates the prompt tokens on a cleared context and samples up to max_new_tokens tokens,
 * handing each piece to on_token. grammar (GBNF, root rule "root") may be NULL or "".
 * Returns the number of tokens generated (>= 0), ROZI_LLAMA_GENERATE_CANCELLED,
 * ROZI_LLAMA_GENERATE_TOO_LONG when prompt and budget exceed the context, or another negative
 * value on failure. Reports PROMPT_EVAL and DECODE progress. */
int32_t rozi_llama_generate(rozi_llama_model *model, rozi_llama_context *context, const int32_t *tokens,
                            int32_t n_tokens, int32_t max_new_tokens, float temperature, float top_p, int32_t top_k,
                            float presence_penalty, rozi_llama_token_cb on_token, void *token_user_data,
                            const char *grammar, rozi_llama_operation *operation, rozi_llama_progress_cb progress,
                            void *progress_user_data);

/* Loads an embedding model (backend 0 = CPU, 1 = accelerator; both run on the CPU here) from an
 * open read-only stream that must stay open while the model lives. NULL on failure. */
rozi_llama_model *rozi_llama_embedding_model_load_fp(FILE *file, int32_t backend, rozi_llama_operation *operation,
                                                     rozi_llama_progress_cb progress, void *user_data);
/* Width of the vectors rozi_llama_embed writes; 0 for NULL. */
int32_t rozi_llama_embedding_output_dimension(const rozi_llama_model *model);
/* A pooled-embedding context using `threads` threads. NULL on failure or cancellation. */
rozi_llama_context *rozi_llama_embedding_context_create(rozi_llama_model *model, int32_t backend, int32_t threads,
                                                        rozi_llama_operation *operation,
                                                        rozi_llama_progress_cb progress, void *user_data);
/* Writes the L2-normalised embedding of the text into out[0..capacity). Returns capacity when
 * done (capacity must equal the output dimension), ROZI_LLAMA_EMBED_CANCELLED,
 * ROZI_LLAMA_EMBED_TOO_LONG when the text does not fit the context, or ROZI_LLAMA_EMBED_FAILED. */
int32_t rozi_llama_embed(rozi_llama_model *model, rozi_llama_context *context, const char *text, int32_t length,
                         float *out, int32_t capacity, rozi_llama_operation *operation);

#ifdef __cplusplus
}
#endif

#endif /* ROZI_LLAMA_H */
