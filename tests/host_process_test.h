// The set-up of tests that drive host processes on one store: the reference
// server on 127.0.0.1, a data folder whose settings name it, and a host
// program started with arguments of the case.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/child_process.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace zel::testing {

class HostProcessTest : public ::testing::Test {
 protected:
  explicit HostProcessTest(std::string host_path) : host_path_(std::move(host_path)) {}

  void SetUp() override {
    server.Start();
    UseSettings("");
  }
  // The settings with `more` (", \"key\": value" pairs) beside the server.
  void UseSettings(const std::string& more) const { data.WriteServerSettings(server.address(), more); }

  platform::ChildProcess StartHost(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {host_path_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ChildProcess host;
    EXPECT_TRUE(host.Start(argv));
    return host;
  }

  TestDataFolder data;
  tools::IncidentServer server{tools::IncidentServerOptions{}};

 private:
  std::string host_path_;
};

}  // namespace zel::testing
