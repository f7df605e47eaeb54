/*
 * Looks up an export in a real library beside the test binary: once to call it through a typed
 * pointer, once for each way of failing, and once from eight threads together. Each test makes its
 * own DelayLoadedLibrary, so no lookup result passes from one to the next.
 */
#include "framework/utils/delay_loaded_function.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/utils/platform/delay_loaded_library.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

// An object of this program: the utilities' library lies beside it.
const char kAnchor = 0;

constexpr wchar_t kUtilsLibrary[] = ZEL_UTILS_FILE_NAME;
// The Itanium C++ ABI name of zel::platform::LastError(), because the lookup goes by the exported
// symbol; a change of namespace, name or parameters changes this string.
constexpr char kLastErrorExport[] = "_ZN3zel8platform9LastErrorEv";

// Copies the error out so that it can be checked after the handler ends. If nothing is thrown, the
// test is marked as failed and a code 0 error lets the caller go on.
exceptions::error FailureOf(platform::DelayLoadedLibrary& library, const char* name) {
  try {
    delay_loaded_export(library, name);
  } catch (const exceptions::error& e) {
    return e;
  }
  ADD_FAILURE() << name << " was found";
  return exceptions::error(0);
}

TEST(DelayLoadedFunction, CallsTheExportOfTheLibraryBesideTheBinary) {
  platform::DelayLoadedLibrary library(kUtilsLibrary, &kAnchor);
  const auto last_error = delay_loaded_function<uint32_t (*)()>(library, kLastErrorExport);
  platform::SetLastError(1234);
  EXPECT_EQ(last_error(), 1234u);
  platform::SetLastError(platform::kErrorSuccess);
  EXPECT_TRUE(library.loaded());
}

TEST(DelayLoadedFunction, FailuresNameTheLibraryWithTheLoadersCode) {
  const struct {
    const wchar_t* file_name;
    const char* export_name;
    int32_t code;
    std::string message_start;  // followed by the system's text of the code
  } kCases[] = {
      {L"no-such-library.dll", kLastErrorExport, 126, "Cannot load "},
      {kUtilsLibrary, "NoSuchExport", 127, "Cannot find NoSuchExport in "},
  };
  for (const auto& c : kCases) {
    platform::DelayLoadedLibrary library(c.file_name, &kAnchor);
    const exceptions::error e = FailureOf(library, c.export_name);
    EXPECT_EQ(e.code(), c.code) << to_narrow(c.file_name);
    const std::string path = to_narrow(library.path());
    // Compares only the last path component, since the folder depends on where the binary lies.
    EXPECT_EQ(path.substr(path.find_last_of("\\/") + 1), to_narrow(c.file_name));
    EXPECT_EQ(std::string(e.what()).rfind(c.message_start + path + ": ", 0), 0u) << e.what();
    // Looked for once: a second call gives the same failure.
    EXPECT_STREQ(FailureOf(library, c.export_name).what(), e.what());
  }
}

TEST(DelayLoadedFunction, ThreadsAtOnceLoadTheLibraryOnce) {
  platform::DelayLoadedLibrary library(kUtilsLibrary, &kAnchor);
  std::vector<void*> found(8);
  std::vector<std::thread> threads;
  // Each thread writes to its own element, and the vector keeps its size while they run, so the
  // references stay valid without a lock.
  for (void*& address : found) {
    threads.emplace_back([&library, &address] { address = delay_loaded_export(library, kLastErrorExport); });
  }
  for (std::thread& thread : threads) thread.join();
  for (void* address : found) EXPECT_EQ(address, found[0]);
  EXPECT_NE(found[0], nullptr);
}

}  // namespace
}  // namespace zel::utils
