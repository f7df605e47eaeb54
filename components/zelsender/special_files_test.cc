// Files of other kinds named like requests in the submit folder: the
// submitter neither waits on them nor falls over them, and sends the real
// requests beside them.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/special_file.h"
#include "framework/utils/text.h"
#include "generated/submission.pb.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace zelsender {
namespace {

namespace fs = std::filesystem;
using zel::platform::testing::MakeSpecialFile;
using zel::platform::testing::SpecialFile;

// Runs the real zelSender program against an incident server inside the test process, with a FIFO,
// a socket, a symbolic link and a folder among two real requests.
TEST(ZelSenderSpecialFilesTest, RequestsBesideThemAreSentAndTheyStayAsTheyAre) {
  zel::testing::TestDataFolder data;
  zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
  server.Start();
  // The submitter is a separate process, so it learns the server's address from the settings file.
  data.WriteServerSettings(server.address());
  const fs::path folder = data.root() / "submit";
  fs::create_directories(folder);

  ASSERT_TRUE(MakeSpecialFile((folder / "fifo.submit").wstring(), SpecialFile::kFifo));
  ASSERT_TRUE(MakeSpecialFile((folder / "socket.submit").wstring(), SpecialFile::kSocket));
  // The link leads to the FIFO, so following it would meet the same special file by another name.
  fs::create_symlink(folder / "fifo.submit", folder / "link-to-fifo.submit");
  fs::create_directory(folder / "folder.submit");
  // Requests on both sides of them in name order, which is the order they
  // are sent in.
  const std::string first(32, '\x5A'), last(32, '\x5B');
  for (const auto& [name, hash] : {std::pair{"a.submit", first}, std::pair{"z.submit", last}}) {
    korvo::submission::proto::SubmissionRequest request;
    // The hash must be exactly 32 bytes, or the submitter rejects the file as not a request.
    request.set_hash(hash);
    request.set_file_name("sample.exe");
    request.set_file_size(3);
    request.set_content("abc");
    std::ofstream(folder / name, std::ios::binary) << request.SerializeAsString();
  }

  // A result of 0 only means the process was started; its work is waited for below.
  ASSERT_EQ(zel::platform::Env::Default()->StartHiddenProcess(L"\"" + zel::to_wide(ZELSENDER_PATH) +
                                                              L"\" --send submits --path \"" +
                                                              zel::to_wide(folder.string()) + L"\""),
            0u);
  // z.submit comes last in name order, so its going shows the run got past the special files; a
  // submitter stuck on the FIFO would time out here.
  ASSERT_TRUE(zel::testing::WaitFor([&] { return !fs::exists(folder / "z.submit"); })) << "no request sent";
  // A vanished file alone does not prove the server took the request, so its count is awaited too.
  ASSERT_TRUE(zel::testing::WaitFor([&] { return server.Lookup(last) && server.Lookup(last)->submissions == 1; }));
  // No wait is needed, as this request was sent before the last one.
  EXPECT_EQ(server.Lookup(first)->submissions, 1u);
  EXPECT_FALSE(fs::exists(folder / "a.submit"));
  // symlink_status looks at the entry itself; following links would report the link below as a
  // FIFO.
  EXPECT_EQ(fs::symlink_status(folder / "fifo.submit").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(folder / "socket.submit").type(), fs::file_type::socket);
  EXPECT_EQ(fs::symlink_status(folder / "link-to-fifo.submit").type(), fs::file_type::symlink);
  EXPECT_EQ(fs::symlink_status(folder / "folder.submit").type(), fs::file_type::directory);
}

}  // namespace
}  // namespace zelsender
