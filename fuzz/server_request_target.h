// pendra-server's request parsers as a fuzz target: the input's first byte
// chooses an endpoint (and whether the admin token goes with it), the rest
// is the request's body, sent over HTTP on 127.0.0.1 to one server on a
// SQLite store in a temporary folder, kept for the whole process. A request
// must get an answer, never 500, and a refusal says why; a broken property
// aborts. Used by the libFuzzer program (fuzz/server_request_fuzzer.cc) and
// by the corpus replay of pendra-server's tests; one thread at a time.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "server/protocol/pendra_server.h"
#include "server/samples/sample_store.h"
#include "server/store/sqlite_store.h"

namespace pendra::server::fuzz {

inline constexpr char kToken[] = "fuzz-admin-token";

inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::printf("property broken: %s\n", what);
    std::abort();
  }
}

// The server the requests go to, with its store and samples.
struct World {
  World()
      : folder(std::filesystem::temp_directory_path() /
               ("pendra-server-fuzz-" + std::to_string(std::random_device()()))),
        made(std::filesystem::create_directories(folder)),
        store((folder / "pendra.db").string()),
        samples((folder / "samples").string(), 1 << 20, 4 << 20),
        server(Options(), store, &samples) {
    server.Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
  }
  ~World() {
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  static pendra::server::ServerOptions Options() {
    pendra::server::ServerOptions options;
    options.admin_token = kToken;
    options.max_request_bytes = 1 << 20;
    return options;
  }

  std::filesystem::path folder;
  bool made;
  pendra::server::SqliteStore store;
  pendra::server::SampleStore samples;
  pendra::server::PendraServer server;
  std::unique_ptr<httplib::Client> client;
};

inline void ServerRequest(World& world, const uint8_t* data, size_t size) {
  if (size == 0) return;
  static const char* const kPaths[] = {"/v1/result", "/tenant/v1/result", "/v1/submit", "/admin/v1/verdict",
                                       "/admin/v1/lists"};
  const char* path = kPaths[data[0] % 5];
  const bool with_token = data[0] & 0x80;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  httplib::Headers headers;
  if (with_token) headers.emplace("Authorization", std::string("Bearer ") + kToken);
  const httplib::Result answer = world.client->Post(path, headers, body, "application/octet-stream");
  Require(static_cast<bool>(answer), "a request without an answer");
  const int status = answer->status;
  Require(status == 200 || status == 400 || status == 401 || status == 413 || status == 507,
          "an answer other than 200, 400, 401, 413 or 507");
  if (status != 200) Require(!answer->body.empty(), "a refusal without its reason");
}

}  // namespace pendra::server::fuzz
