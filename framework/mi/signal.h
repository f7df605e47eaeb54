// The module's signals: thread-safe multi-subscriber signals (one mutex and
// slot list each) whose callbacks run in connection order on the firing
// thread. An exception from a callback ends the firing and reaches the code
// that fired it.
#pragma once

#include <memory>

#include <boost/signals2/signal.hpp>

#include "framework/mi/event_connection.h"

namespace zel::mi {

template <class Signature>
class Signal {
 public:
  using slot_type = typename boost::signals2::signal<Signature>::slot_type;

  // Connects at the back of the slot list; the caller owns the connection.
  template <class Callback>
  std::unique_ptr<IEventConnection> Connect(Callback&& callback) {
    return std::make_unique<EventConnection>(signal_.connect(std::forward<Callback>(callback)));
  }

  template <class... Args>
  void operator()(Args&&... args) {
    signal_(std::forward<Args>(args)...);
  }

 private:
  boost::signals2::signal<Signature> signal_;
};

}  // namespace zel::mi
