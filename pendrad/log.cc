#include "pendrad/log.h"

#include <iostream>
#include <mutex>

namespace pendrad {

void Log(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::cerr << "pendrad: " << line << std::endl;
}

}  // namespace pendrad
