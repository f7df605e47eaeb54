// Log lines for configuration that the platform refuses because a user
// other than root and the service's own could change it: the settings file,
// the machine registry, the submitter program. A refused settings file
// gives the reads' failure values, a refused registry a missing program
// folder, a refused program no start. Safe from any thread.
#pragma once

#include <string>

namespace zel::pendra::detail {

// Passes a settings read's result through. The first read that meets a
// refused settings file (5) logs it; after a read that succeeds, the next
// refusal is logged again.
int NoteSettingsRead(int result);

// After a failed read of the program folder: logs the registry file when
// the failure was its refusal.
void NoteProgramFolderFailure();

// True when `program` may be started; otherwise logs its refusal.
bool IsTrustedSubmitter(const std::wstring& program);

}  // namespace zel::pendra::detail
