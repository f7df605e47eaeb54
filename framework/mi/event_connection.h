// zel::mi::EventConnection: the host's handle of one subscription to a
// module signal. It keeps only a weak handle to the signal's connection
// record, so it may outlive the module: disconnecting it then does nothing.
// Disconnect is safe from any thread, any number of times.
#pragma once

#include <boost/signals2/connection.hpp>

#include "framework/mi/module.h"
#include "zel/mi/event_connection.h"

namespace zel::mi {

class EventConnection : public Exportable<IEventConnection> {
 public:
  explicit EventConnection(boost::signals2::connection connection)
      : connection_(std::move(connection)) {}
  ~EventConnection() override { connection_.disconnect(); }

  void Disconnect() override { connection_.disconnect(); }

 private:
  boost::signals2::connection connection_;
};

}  // namespace zel::mi
