/* A host of the pendra module in C: captures one file, submits it for
 * analysis, waits for the back end's verdict and prints the store as JSON.
 *
 *   host-c SHA256 PATH
 *
 * SHA256 is the file's hash in hex (as the product's scanner computed it). */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <zel/pendra/pendra_c.h>

static void sleep_one_second(void) {
#if defined(_WIN32)
  Sleep(1000);
#else
  const struct timespec second = {1, 0};
  nanosleep(&second, NULL);
#endif
}

static int hash_from_hex(const char* hex, uint8_t hash[PENDRA_HASH_SIZE]) {
  size_t i;
  if (strlen(hex) != 2 * PENDRA_HASH_SIZE) return 0;
  for (i = 0; i < PENDRA_HASH_SIZE; ++i) {
    unsigned byte;
    if (sscanf(hex + 2 * i, "%2x", &byte) != 1) return 0;
    hash[i] = (uint8_t)byte;
  }
  return 1;
}

/* The whole file in a buffer for free(); NULL when it cannot be read. */
static uint8_t* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  uint8_t* content = NULL;
  long length;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    content = malloc((size_t)length + 1);
    if (content != NULL && fread(content, 1, (size_t)length, file) != (size_t)length) {
      free(content);
      content = NULL;
    }
    *size = (size_t)length;
  }
  fclose(file);
  return content;
}

/* The submission request is a protocol buffer (share/pendra/submission.proto).
 * A host without a protobuf library writes its fields itself: each is a key
 * (field number * 8 + wire type) and, for bytes and text, a length, both as
 * varints. */
static size_t put_varint(uint8_t* out, uint64_t value) {
  size_t n = 0;
  do {
    const uint8_t low = (uint8_t)(value & 0x7F);
    value >>= 7;
    out[n++] = (uint8_t)(low | (value != 0 ? 0x80 : 0));
  } while (value != 0);
  return n;
}

static size_t put_bytes(uint8_t* out, unsigned field, const void* data, size_t size) {
  size_t n = put_varint(out, field * 8 + 2);
  n += put_varint(out + n, size);
  memcpy(out + n, data, size);
  return n + size;
}

/* korvo.submission.proto.SubmissionRequest: hash 1, file_name 2, file_size 3,
 * content 4, in a buffer for free(). */
static uint8_t* submission_request(const uint8_t* hash, const char* name, const uint8_t* content, size_t size,
                                   size_t* request_size) {
  uint8_t* request = malloc(size + strlen(name) + 64);
  size_t n = 0;
  if (request == NULL) return NULL;
  n += put_bytes(request + n, 1, hash, PENDRA_HASH_SIZE);
  n += put_bytes(request + n, 2, name, strlen(name));
  n += put_varint(request + n, 3 * 8 + 0);
  n += put_varint(request + n, size);
  n += put_bytes(request + n, 4, content, size);
  *request_size = n;
  return request;
}

struct watch {
  uint8_t hash[PENDRA_HASH_SIZE];
  int32_t verdict;
};

/* Runs on the thread whose call brought the verdict: here, the main one. */
static void on_resolved(void* user_data, const pendra_entry* entry, int32_t classification) {
  struct watch* watch = user_data;
  uint8_t* hash = NULL;
  size_t length = 0;
  if (pendra_entry_hash(entry, &hash, &length, NULL) == PENDRA_OK && length == PENDRA_HASH_SIZE &&
      memcmp(hash, watch->hash, PENDRA_HASH_SIZE) == 0) {
    watch->verdict = classification;
  }
  pendra_free(hash);
}

static int report(const char* call, pendra_status status, const pendra_error* error) {
  fprintf(stderr, "host-c: %s failed with status %d, code %ld: %s\n", call, (int)status, (long)error->code,
          error->message);
  return 3;
}

int main(int argc, char** argv) {
  struct watch watch;
  pendra_error error;
  pendra_status status;
  pendra_module* module = NULL;
  pendra_connection* resolved = NULL;
  pendra_entry* entry = NULL;
  uint8_t* content;
  size_t size = 0;
  const char* name;
  char* json = NULL;
  size_t json_length = 0;
  int should_submit = 0;
  int second;
  int result = 0;

  if (argc != 3 || !hash_from_hex(argv[1], watch.hash)) {
    fprintf(stderr, "usage: host-c SHA256 PATH\n");
    return 2;
  }
  content = read_file(argv[2], &size);
  if (content == NULL) {
    fprintf(stderr, "host-c: cannot read %s\n", argv[2]);
    return 2;
  }
  watch.verdict = PENDRA_UNCLASSIFIED;
  name = strrchr(argv[2], '/') != NULL ? strrchr(argv[2], '/') + 1 : argv[2];

  if ((status = pendra_module_acquire(&module, &error)) != PENDRA_OK) {
    free(content);
    return report("pendra_module_acquire", status, &error);
  }
  if ((status = pendra_initialize(module, "example-product", 15, "example-channel", 15, "host-c", 6, &error)) !=
      PENDRA_OK) {
    result = report("pendra_initialize", status, &error);
  } else if ((status = pendra_connect_file_resolved(module, on_resolved, &watch, &resolved, &error)) != PENDRA_OK) {
    result = report("pendra_connect_file_resolved", status, &error);
  } else if ((status = pendra_add_file(module, watch.hash, PENDRA_HASH_SIZE, argv[2], strlen(argv[2]), size, NULL,
                                       0, &entry, &error)) != PENDRA_OK) {
    result = report("pendra_add_file", status, &error);
  } else if (entry == NULL) {
    printf("the first check removed the entry\n");
  } else {
    pendra_entry_classification(entry, &watch.verdict, NULL);
    pendra_entry_should_submit(entry, &should_submit, NULL);
    if (watch.verdict == PENDRA_UNCLASSIFIED && should_submit) {
      size_t request_size = 0;
      uint8_t* request = submission_request(watch.hash, name, content, size, &request_size);
      if (request == NULL) {
        fprintf(stderr, "host-c: out of memory\n");
        result = 3;
      } else if ((status = pendra_send_file_to_server(module, watch.hash, PENDRA_HASH_SIZE, request,
                                                      (uint32_t)request_size, &error)) != PENDRA_OK) {
        result = report("pendra_send_file_to_server", status, &error);
      } else {
        printf("submitted\n");
      }
      free(request);
    }
    /* A product checks when the back end pushes; this host asks once a second. */
    for (second = 0; result == 0 && second < 60 && watch.verdict == PENDRA_UNCLASSIFIED; ++second) {
      sleep_one_second();
      if ((status = pendra_on_push_notification(module, &error)) != PENDRA_OK) {
        result = report("pendra_on_push_notification", status, &error);
      }
    }
    if (result == 0) {
      if ((status = pendra_write_entries_to_json(module, &json, &json_length, &error)) != PENDRA_OK) {
        result = report("pendra_write_entries_to_json", status, &error);
      } else {
        printf("verdict %ld\n", (long)watch.verdict);
        fwrite(json, 1, json_length, stdout);
        result = watch.verdict == PENDRA_UNCLASSIFIED ? 1 : 0;
      }
    }
  }
  pendra_free(json);
  pendra_entry_release(entry);
  pendra_connection_release(resolved);
  pendra_module_release(module);
  free(content);
  return result;
}
