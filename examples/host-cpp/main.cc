// A host of the pendra module: captures one file, submits it for analysis,
// waits for the back end's verdict and prints the store as JSON.
//
//   host-cpp SHA256 PATH
//
// SHA256 is the file's hash in hex (as the product's scanner computed it).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <zel/exceptions/error.h>
#include <zel/pendra/pendra_module.h>

#include "submission.pb.h"

namespace {

zel::pendra::Hash HashFromHex(const std::string& hex) {
  if (hex.size() != 64) throw std::invalid_argument("a SHA-256 is 64 hex digits");
  zel::pendra::Hash hash;
  for (size_t i = 0; i < hex.size(); i += 2) {
    hash.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return hash;
}

// The module's text is wide; this host prints UTF-8.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (const wchar_t wide : text) {
    const auto c = static_cast<uint32_t>(wide);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: host-cpp SHA256 PATH\n";
    return 2;
  }
  try {
    const zel::pendra::Hash hash = HashFromHex(argv[1]);
    const std::string path = argv[2];
    std::ifstream file(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) throw std::runtime_error("cannot read " + path);

    std::shared_ptr<zel::pendra::IPendraModule> module = zel::pendra::detail::AcquirePendraModule();
    module->Initialize(L"example-product", L"example-channel", L"host-cpp");

    // Signals run on the thread that caused them: here, the one below.
    std::atomic<int32_t> verdict{zel::pendra::Unclassified};
    zel::pendra::Connection resolved = module->ConnectFileResolved(
        [&](const zel::pendra::EntryRef& entry, zel::pendra::Classification classification) {
          if (entry->GetHash() == hash) verdict = classification;
        });

    // The paths of this example are ASCII; a product passes its own wide text.
    zel::pendra::EntryRef entry = module->AddFile(hash, std::wstring(path.begin(), path.end()), content.size(), L"");
    if (!entry) {
      std::cout << "the first check removed the entry\n";
      return 0;
    }
    verdict = entry->GetClassification();
    if (verdict == zel::pendra::Unclassified && entry->ShouldSubmit()) {
      korvo::submission::proto::SubmissionRequest request;
      request.set_hash(std::string(hash.begin(), hash.end()));
      request.set_file_name(path.substr(path.find_last_of('/') + 1));
      request.set_file_size(content.size());
      request.set_content(content);
      // A message of 2 GiB or more cannot be serialised: refused, not sent empty.
      std::string bytes;
      if (!request.SerializeToString(&bytes)) {
        std::cerr << path << " is larger than a submission request can carry\n";
        return 2;
      }
      module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
      std::cout << "submitted\n";
    }

    // A product calls OnPushNotification when the back end pushes; this host
    // asks once a second.
    for (int second = 0; second < 60 && verdict == zel::pendra::Unclassified; ++second) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      module->OnPushNotification();
    }
    std::cout << "verdict " << verdict << "\n" << Utf8(module->WriteEntriesToJson());
    return verdict == zel::pendra::Unclassified ? 1 : 0;
  } catch (const zel::exceptions::error& e) {
    std::cerr << "pendra error " << e.code() << ": " << e.what() << "\n";
  } catch (const zel::exceptions::fatal& e) {
    std::cerr << "pendra fatal error " << e.code() << ": " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "host-cpp: " << e.what() << "\n";
  }
  return 3;
}
