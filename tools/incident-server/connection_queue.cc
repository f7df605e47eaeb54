/*
 * Runs a connection on the calling thread while run_inline_ is set, otherwise on the pool.
 */
#include "tools/incident-server/connection_queue.h"

namespace zel::tools {

void ConnectionQueue::enqueue(std::function<void()> connection) {
  if (run_inline_) {
    connection();
    return;
  }
  pool_.enqueue(std::move(connection));
}

}  // namespace zel::tools
