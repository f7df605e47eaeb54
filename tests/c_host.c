/* A host written in C that uses the module through pendra_c.h only, as a
 * product built with another toolchain would. Its environment names the
 * data folder, settings and registry; the test starts it twice:
 *
 *   c_host capture REPORT
 *       captures C:\samples\<a-umlaut>.exe (hash 32 bytes of 0x5C) and
 *       hands its submission to the submitter program;
 *   c_host verdict REPORT
 *       asks for the entry's verdict, exports and imports the entries, and
 *       takes the entry out;
 *   c_host uninitialized REPORT
 *       captures the file without initializing the module first.
 *
 * REPORT gets one line per observation. Exit code 0, or 1 after a line
 * "failed <call> <status> <code> <message>" for a call that failed.
 */
#include <stdio.h>
#include <string.h>

#include "zel/pendra/pendra_c.h"

static FILE* report;
static uint8_t hash[PENDRA_HASH_SIZE];
static const char path[] = "C:\\samples\\\xC3\xA4.exe";

static int ok(const char* call, pendra_status status, const pendra_error* error) {
  if (status == PENDRA_OK) return 1;
  fprintf(report, "failed %s %d %ld %s\n", call, (int)status, (long)error->code, error->message);
  return 0;
}

/* The entry of the last capture, kept beyond its callback. */
static pendra_entry* kept;

static void on_added(void* user_data, const pendra_entry* entry, const char* added_path, size_t length) {
  fprintf((FILE*)user_data, "added %.*s\n", (int)length, added_path);
  pendra_entry_release(kept);
  pendra_entry_copy(entry, &kept, NULL);
}

static void on_resolved(void* user_data, const pendra_entry* entry, int32_t classification) {
  int on_server = -1;
  pendra_entry_is_on_server(entry, &on_server, NULL);
  fprintf((FILE*)user_data, "resolved %ld, on server %d\n", (long)classification, on_server);
}

static void on_removed(void* user_data, const pendra_entry* entry) {
  (void)entry;
  fputs("removed\n", (FILE*)user_data);
}

static void print_state(const pendra_entry* entry) {
  int32_t classification = 0;
  int on_server = 0;
  int should_submit = 0;
  pendra_entry_classification(entry, &classification, NULL);
  pendra_entry_is_on_server(entry, &on_server, NULL);
  pendra_entry_should_submit(entry, &should_submit, NULL);
  fprintf(report, "classification %ld, on server %d, should submit %d\n", (long)classification, on_server,
          should_submit);
}

/* The submission request: hash (field 1), file name (2) and size (3) of a
 * korvo.submission.proto.SubmissionRequest, encoded by hand. */
static size_t submission_request(uint8_t* out) {
  static const char name[] = "\xC3\xA4.exe";
  size_t n = 0;
  out[n++] = 0x0A;
  out[n++] = PENDRA_HASH_SIZE;
  memcpy(out + n, hash, PENDRA_HASH_SIZE);
  n += PENDRA_HASH_SIZE;
  out[n++] = 0x12;
  out[n++] = (uint8_t)(sizeof name - 1);
  memcpy(out + n, name, sizeof name - 1);
  n += sizeof name - 1;
  out[n++] = 0x18;
  out[n++] = 100;
  return n;
}

static int capture(pendra_module* module, pendra_error* error) {
  pendra_connection* added = NULL;
  pendra_entry* entry = NULL;
  uint8_t request[64];
  size_t size;
  int32_t inserted = -1;
  int result = 0;
  if (ok("connect", pendra_connect_file_added(module, on_added, report, &added, error), error) &&
      ok("add", pendra_add_file(module, hash, sizeof hash, path, strlen(path), 100, NULL, 0, &entry, error), error)) {
    print_state(entry);
    if (ok("kept", pendra_entry_inserted_count(kept, &inserted, error), error)) {
      fprintf(report, "the added entry kept: inserted count %ld\n", (long)inserted);
    }
    size = submission_request(request);
    result = ok("send", pendra_send_file_to_server(module, hash, sizeof hash, request, (uint32_t)size, error), error);
    if (result) fputs("submitted\n", report);
  }
  pendra_entry_release(kept);
  pendra_entry_release(entry);
  pendra_connection_release(added);
  return result;
}

static int verdict(pendra_module* module, pendra_error* error) {
  pendra_connection* resolved = NULL;
  pendra_connection* removed = NULL;
  pendra_entry* entry = NULL;
  pendra_entry** imported = NULL;
  size_t count = 0;
  char* json = NULL;
  size_t length = 0;
  uint8_t* imported_hash = NULL;
  size_t hash_length = 0;
  int result = 0;
  if (ok("connect", pendra_connect_file_resolved(module, on_resolved, report, &resolved, error), error) &&
      ok("connect", pendra_connect_file_removed(module, on_removed, report, &removed, error), error) &&
      ok("get", pendra_get_entry(module, hash, sizeof hash, &entry, error), error) && entry != NULL) {
    print_state(entry);
    if (ok("export", pendra_write_entries_to_json(module, &json, &length, error), error)) {
      fprintf(report, "export %lu bytes: %s", (unsigned long)length, json);
      if (ok("import", pendra_read_entries_from_json(module, json, length, &imported, &count, error), error) &&
          count == 1 && ok("hash", pendra_entry_hash(imported[0], &imported_hash, &hash_length, error), error)) {
        fprintf(report, "imported %lu, same hash %d\n", (unsigned long)count,
                hash_length == sizeof hash && memcmp(imported_hash, hash, sizeof hash) == 0);
        pendra_entry_release(entry);
        entry = NULL;
        result = ok("remove", pendra_remove_file(module, hash, sizeof hash, error), error) &&
                 ok("find", pendra_find_entry(module, hash, sizeof hash, &entry, error), error);
        if (result) fprintf(report, "entry after removal %s\n", entry == NULL ? "none" : "left");
      }
    }
  }
  pendra_free(imported_hash);
  pendra_entries_release(imported, count);
  pendra_free(json);
  pendra_entry_release(entry);
  pendra_connection_release(removed);
  pendra_connection_release(resolved);
  return result;
}

int main(int argc, char** argv) {
  pendra_module* module = NULL;
  pendra_error error;
  int result = 0;
  if (argc != 3 || (strcmp(argv[1], "capture") != 0 && strcmp(argv[1], "verdict") != 0 &&
                    strcmp(argv[1], "uninitialized") != 0)) {
    fputs("usage: c_host capture|verdict|uninitialized REPORT\n", stderr);
    return 2;
  }
  /* Binary, so that the report's lines end the same on every platform. */
  report = fopen(argv[2], "wb");
  if (report == NULL) return 2;
  memset(hash, 0x5C, sizeof hash);
  if (strcmp(argv[1], "uninitialized") == 0) {
    result = ok("acquire", pendra_module_acquire(&module, &error), &error) &&
             ok("add", pendra_add_file(module, hash, sizeof hash, path, strlen(path), 100, NULL, 0, NULL, &error),
                &error);
    pendra_module_release(module);
    fclose(report);
    return result ? 0 : 1;
  }
  if (ok("acquire", pendra_module_acquire(&module, &error), &error) &&
      ok("initialize", pendra_initialize(module, "c-host", 6, "1", 1, "c-host identity", 15, &error), &error)) {
    result = strcmp(argv[1], "capture") == 0 ? capture(module, &error) : verdict(module, &error);
  }
  pendra_module_release(module);
  fclose(report);
  return result ? 0 : 1;
}
