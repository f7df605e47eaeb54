#include "framework/utils/platform/end_process.h"

#include <unistd.h>

namespace zel::platform {

void EndProcessNow(int exit_code) { ::_exit(exit_code); }

}  // namespace zel::platform
