/* The pendra module's C interface, for hosts built with any toolchain and for
 * bindings to other languages. It is plain C99 and hands nothing but C types
 * across: opaque handles, byte pointers with lengths, UTF-8 text with
 * lengths, integers and function pointers. Link pendra_c (libpendra_c.so,
 * pendra_c.dll); it reaches the module of libpendra through its accessor.
 *
 * Calls. Every call but the release functions returns a pendra_status and,
 * when `error` is not NULL, fills the caller's pendra_error: code 0 and an
 * empty message on PENDRA_OK, otherwise the failure's code and message. No
 * C++ exception ever leaves the library. On failure every output parameter
 * is NULL or 0. The statuses of every call:
 *
 *   PENDRA_ARGUMENT_ERROR  a NULL handle or output pointer, a NULL text or
 *                          data pointer with a nonzero length, a hash that is
 *                          not 32 bytes, a classification outside 0 to 3:
 *                          code 87; text that is not well-formed UTF-8:
 *                          code 1113. Nothing was done.
 *   PENDRA_MODULE_ERROR    the module's error (a file it could not read or
 *                          write, input it could not parse, a failed request
 *                          to the back end): code and message as the module
 *                          gives them, such as code 2 "Unable to retrieve
 *                          path of the program directory!" when the registry
 *                          names no program folder for the submitter, or -1
 *                          "zel::pendra::PendraEntry::FromJsonValue: Json
 *                          root is not an object." for an entry record that
 *                          is no JSON object.
 *   PENDRA_FATAL           a broken precondition inside the module: code -1
 *                          "Pendra used without initialization." for a
 *                          capture or check before pendra_initialize, code
 *                          0xC0000005 for use after its destruction.
 *   PENDRA_OUT_OF_MEMORY   an allocation failed: code 8.
 *   PENDRA_OTHER_ERROR     any other failure: code -1 and its message.
 * Below, each call names only what it adds to this list.
 *
 * Text. Text goes in as a UTF-8 pointer and a length in bytes (no
 * terminator needed; NULL with length 0 is the empty text). Text and bytes
 * come out in a buffer the library allocates, which the caller releases with
 * pendra_free; a text buffer also ends with a zero byte that its length does
 * not count.
 *
 * Threads. As with the module's C++ interface, any call may be made from any
 * thread, also at the same time as others on the same module handle. An
 * entry handle stands for an entry that never changes, so it may be read
 * from any number of threads at once. A handle may be released by one thread
 * only, once, when no other call is using it.
 *
 * Callbacks. The module calls the callback of a signal synchronously, on the
 * thread whose call caused the change, in the order the connections were
 * made. The entry passed to a callback is borrowed: valid only until the
 * callback returns (pendra_entry_copy keeps it longer), and never released by
 * the callback. A callback must not unwind out of its call (no C++ exception,
 * no longjmp). Releasing the connection ends the subscription: no later
 * change calls the callback; a call already under way on another thread may
 * still be running when the release returns.
 */
#ifndef ZEL_PENDRA_PENDRA_C_H_
#define ZEL_PENDRA_PENDRA_C_H_

#include <stddef.h>
#include <stdint.h>

/* The host's compiler spells the import; the library is built with
 * pendra_c_EXPORTS defined (CMake's name for it). */
#if defined(_WIN32)
#if defined(pendra_c_EXPORTS)
#define PENDRA_C_API __declspec(dllexport)
#else
#define PENDRA_C_API __declspec(dllimport)
#endif
#else
#define PENDRA_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum pendra_status {
  PENDRA_OK = 0,
  PENDRA_ARGUMENT_ERROR = 1,
  PENDRA_MODULE_ERROR = 2,
  PENDRA_FATAL = 3,
  PENDRA_OUT_OF_MEMORY = 4,
  PENDRA_OTHER_ERROR = 5
} pendra_status;

/* The verdict values of an entry. */
enum {
  PENDRA_UNCLASSIFIED = -1, /* only an answer for an entry without a verdict */
  PENDRA_UNDETERMINED = 0,
  PENDRA_CLEAN = 1,
  PENDRA_MALICIOUS = 2,
  PENDRA_SUSPICIOUS = 3
};

/* The hash of a file: SHA-256, 32 bytes. */
#define PENDRA_HASH_SIZE 32

#define PENDRA_ERROR_MESSAGE_SIZE 512

/* Filled by every call; owned by the caller, nothing in it to free. */
typedef struct pendra_error {
  int32_t code; /* a Windows error code, an HRESULT, or -1 */
  /* UTF-8, zero-terminated; a longer message is cut at a character boundary. */
  char message[PENDRA_ERROR_MESSAGE_SIZE];
} pendra_error;

/* One piece of text in a buffer of the library. */
typedef struct pendra_text {
  const char* data; /* UTF-8, zero-terminated */
  size_t length;    /* bytes, without the terminator */
} pendra_text;

typedef struct pendra_module pendra_module;         /* a reference to the module */
typedef struct pendra_entry pendra_entry;           /* a reference to one entry */
typedef struct pendra_connection pendra_connection; /* one subscription to a signal */

/* Releases a buffer the library handed out; NULL does nothing. */
PENDRA_C_API void pendra_free(void* buffer);

/* ---- The module ---- */

/* A new reference to the process's one module; it stays alive at least as
 * long as the reference. Release it with pendra_module_release. */
PENDRA_C_API pendra_status pendra_module_acquire(pendra_module** module, pendra_error* error);
/* NULL does nothing. */
PENDRA_C_API void pendra_module_release(pendra_module* module);

/* Creates the back-end client from the host's three identity strings; the
 * third is sent with every verdict request. May be called again. Module
 * errors: the library's own file version cannot be read, or the back-end
 * client cannot be made. */
PENDRA_C_API pendra_status pendra_initialize(pendra_module* module, const char* id1, size_t id1_length,
                                             const char* id2, size_t id2_length, const char* id3,
                                             size_t id3_length, pendra_error* error);

/* Records a capture of the file at `path` and checks it at once unless it was
 * checked within the last 60 seconds. `entry` (may be NULL when the caller
 * wants none) receives a new handle of the entry, or NULL when the check
 * removed it. Module errors: the entry file could not be read or written. */
PENDRA_C_API pendra_status pendra_add_file(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                           const char* path, size_t path_length, uint64_t file_size,
                                           const char* signer, size_t signer_length, pendra_entry** entry,
                                           pendra_error* error);

/* Stores the prepared submission (a serialised
 * korvo.submission.proto.SubmissionRequest, `size` bytes at `data`) for the
 * submitter program and starts it. Module errors: code 2 "Unable to retrieve
 * path of the program directory!" (the request stays stored), or the
 * request file could not be written. */
PENDRA_C_API pendra_status pendra_send_file_to_server(pendra_module* module, const uint8_t* hash,
                                                      size_t hash_length, const uint8_t* data, uint32_t size,
                                                      pendra_error* error);

/* Marks the entry enabled; nothing happens for a hash without an entry.
 * Module errors, here and in the two calls below: the entry file cannot be
 * read, written or deleted (its Windows error code, such as 5 for access
 * denied or 112 for a full disk). */
PENDRA_C_API pendra_status pendra_enable_file(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                              pendra_error* error);

/* Gives the entry the host's own verdict, PENDRA_UNDETERMINED to
 * PENDRA_SUSPICIOUS (another value is an argument error); nothing happens
 * for a hash without an entry. */
PENDRA_C_API pendra_status pendra_resolve_file(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                               int32_t classification, pendra_error* error);

/* Takes the entry out of pendra; nothing happens for a hash without one. */
PENDRA_C_API pendra_status pendra_remove_file(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                              pendra_error* error);

/* Checks every entry in pendra, as when the back end pushes a notice. A
 * back end that cannot be reached is no error (the entries wait for the next
 * check); module errors: the pendra folder or an entry file cannot be read
 * or written. */
PENDRA_C_API pendra_status pendra_on_push_notification(pendra_module* module, pendra_error* error);

/* `entry` receives a new handle of the stored entry without a check, or NULL
 * when there is none. Module errors: the entry file cannot be read. */
PENDRA_C_API pendra_status pendra_find_entry(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                             pendra_entry** entry, pendra_error* error);

/* `entry` receives a new handle of the entry after one check, or NULL when
 * there is none (or the check removed it). Module errors: the entry file
 * cannot be read or written. */
PENDRA_C_API pendra_status pendra_get_entry(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                            pendra_entry** entry, pendra_error* error);

/* A new free-standing entry from its JSON record; nothing is stored. Module
 * errors: code -1 with the record's fault, such as
 * "zel::pendra::PendraEntry::FromJsonValue: Json root is not an object." */
PENDRA_C_API pendra_status pendra_entry_from_json(pendra_module* module, const char* json, size_t json_length,
                                                  pendra_entry** entry, pendra_error* error);

/* 1 or 0 in `enabled`, from the settings; no module errors. */
PENDRA_C_API pendra_status pendra_is_auto_sandbox_enabled(pendra_module* module, int* enabled,
                                                          pendra_error* error);
/* 1 or 0 in `set`, from the settings; no module errors. */
PENDRA_C_API pendra_status pendra_is_incidence_server_flag_set(pendra_module* module, int* set,
                                                               pendra_error* error);

/* All entries as a JSON array, compact, ending with a line break, in a
 * buffer for pendra_free ("[]\n" when there are none). Entry files that
 * cannot be read are left out; module errors: the pendra folder cannot be
 * listed. */
PENDRA_C_API pendra_status pendra_write_entries_to_json(pendra_module* module, char** json, size_t* length,
                                                        pendra_error* error);

/* Free-standing entries from a JSON array; nothing is stored. `entries`
 * receives an array of `count` new handles (NULL when there are none), all
 * released together by pendra_entries_release. Module errors: code -1 with
 * the text's fault, such as "zel::pendra::detail::PendraModule::
 * ReadEntriesFromJson: json array expected." */
PENDRA_C_API pendra_status pendra_read_entries_from_json(pendra_module* module, const char* json,
                                                         size_t json_length, pendra_entry*** entries,
                                                         size_t* count, pendra_error* error);
/* Releases every handle of the array and the array; NULL does nothing. */
PENDRA_C_API void pendra_entries_release(pendra_entry** entries, size_t count);

/* ---- Signals ----
 * The connect calls fail only with PENDRA_ARGUMENT_ERROR (a NULL module,
 * callback or output) and PENDRA_OUT_OF_MEMORY. */

typedef void (*pendra_file_added_fn)(void* user_data, const pendra_entry* entry, const char* path,
                                     size_t path_length);
typedef void (*pendra_file_enabled_fn)(void* user_data, const pendra_entry* entry);
typedef void (*pendra_file_resolved_fn)(void* user_data, const pendra_entry* entry, int32_t classification);
typedef void (*pendra_file_removed_fn)(void* user_data, const pendra_entry* entry);
typedef void (*pendra_file_timed_out_fn)(void* user_data, const pendra_entry* entry);

/* Each subscribes `callback`, called with `user_data` as its first argument,
 * and gives the subscription in `connection`: a new path of a captured file
 * (added; `path` is UTF-8, zero-terminated, borrowed like the entry), an
 * entry enabled, resolved (by the host or by the back end's verdict),
 * removed, or timed out waiting for a verdict. */
PENDRA_C_API pendra_status pendra_connect_file_added(pendra_module* module, pendra_file_added_fn callback,
                                                     void* user_data, pendra_connection** connection,
                                                     pendra_error* error);
PENDRA_C_API pendra_status pendra_connect_file_enabled(pendra_module* module, pendra_file_enabled_fn callback,
                                                       void* user_data, pendra_connection** connection,
                                                       pendra_error* error);
PENDRA_C_API pendra_status pendra_connect_file_resolved(pendra_module* module, pendra_file_resolved_fn callback,
                                                        void* user_data, pendra_connection** connection,
                                                        pendra_error* error);
PENDRA_C_API pendra_status pendra_connect_file_removed(pendra_module* module, pendra_file_removed_fn callback,
                                                       void* user_data, pendra_connection** connection,
                                                       pendra_error* error);
PENDRA_C_API pendra_status pendra_connect_file_timed_out(pendra_module* module, pendra_file_timed_out_fn callback,
                                                         void* user_data, pendra_connection** connection,
                                                         pendra_error* error);
/* Ends the subscription and releases the handle, also after the module is
 * gone; NULL does nothing. */
PENDRA_C_API void pendra_connection_release(pendra_connection* connection);

/* ---- Entries ----
 * Reads of an entry fail only with PENDRA_ARGUMENT_ERROR (a NULL entry or
 * output) and, for the calls that allocate, PENDRA_OUT_OF_MEMORY. */

/* A new handle of the same entry, such as one that outlives a callback. */
PENDRA_C_API pendra_status pendra_entry_copy(const pendra_entry* entry, pendra_entry** copy, pendra_error* error);
/* NULL does nothing. Never for the entry a callback borrows. */
PENDRA_C_API void pendra_entry_release(pendra_entry* entry);

/* The hash bytes in a buffer for pendra_free. */
PENDRA_C_API pendra_status pendra_entry_hash(const pendra_entry* entry, uint8_t** hash, size_t* length,
                                             pendra_error* error);
/* The paths the file was captured under, in one buffer for pendra_free (the
 * array and the texts it points at); NULL when there are none. */
PENDRA_C_API pendra_status pendra_entry_file_paths(const pendra_entry* entry, pendra_text** paths, size_t* count,
                                                   pendra_error* error);
/* PENDRA_UNCLASSIFIED while there is no verdict. */
PENDRA_C_API pendra_status pendra_entry_classification(const pendra_entry* entry, int32_t* classification,
                                                       pendra_error* error);
/* 1 or 0. */
PENDRA_C_API pendra_status pendra_entry_is_enabled(const pendra_entry* entry, int* enabled, pendra_error* error);
PENDRA_C_API pendra_status pendra_entry_inserted_count(const pendra_entry* entry, int32_t* count,
                                                       pendra_error* error);
/* 1 or 0. */
PENDRA_C_API pendra_status pendra_entry_is_on_server(const pendra_entry* entry, int* on_server,
                                                     pendra_error* error);
/* 1 when the file should be handed to the submitter (again): not on the
 * server, and never submitted or last submitted over 5 minutes ago. */
PENDRA_C_API pendra_status pendra_entry_should_submit(const pendra_entry* entry, int* should_submit,
                                                      pendra_error* error);
/* Times in 100 ns units since 1970-01-01 00:00 UTC; 0 when absent. */
PENDRA_C_API pendra_status pendra_entry_creation_time(const pendra_entry* entry, int64_t* time,
                                                      pendra_error* error);
PENDRA_C_API pendra_status pendra_entry_submit_time(const pendra_entry* entry, int64_t* time, pendra_error* error);
PENDRA_C_API pendra_status pendra_entry_expected_end_time(const pendra_entry* entry, int64_t* time,
                                                          pendra_error* error);
PENDRA_C_API pendra_status pendra_entry_last_status_check_time(const pendra_entry* entry, int64_t* time,
                                                               pendra_error* error);
/* Bytes; 0 when unknown. */
PENDRA_C_API pendra_status pendra_entry_file_size(const pendra_entry* entry, uint64_t* size, pendra_error* error);
/* UTF-8 in a buffer for pendra_free; empty when unknown. */
PENDRA_C_API pendra_status pendra_entry_signer(const pendra_entry* entry, char** signer, size_t* length,
                                               pendra_error* error);
/* Seconds; 21600 (6 hours) when the service announced none. */
PENDRA_C_API pendra_status pendra_entry_usual_analysis_duration(const pendra_entry* entry, uint32_t* seconds,
                                                                pendra_error* error);
/* The entry's JSON record, compact, ending with a line break, in a buffer
 * for pendra_free. */
PENDRA_C_API pendra_status pendra_entry_to_json(const pendra_entry* entry, char** json, size_t* length,
                                                pendra_error* error);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_PENDRA_PENDRA_C_H_ */
