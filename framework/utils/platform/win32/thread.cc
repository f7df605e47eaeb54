/*
 * Gives the calling thread's id and a lock whose CRITICAL_SECTION is built in place inside the
 * object's own storage bytes.
 */
#include "framework/utils/platform/thread.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <new>

namespace zel::platform {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "the critical section must fit the reserved storage");
static_assert(alignof(CRITICAL_SECTION) <= 8, "the critical section must fit the storage alignment");

// Valid only between the constructor's placement new and the destructor, while a section lives in
// these bytes.
CRITICAL_SECTION* Native(unsigned char* storage) { return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage)); }

}  // namespace

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

CriticalSection::CriticalSection() { ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(Native(storage_)); }

void CriticalSection::Enter() { ::EnterCriticalSection(Native(storage_)); }

// Must run on the thread that entered, once for each Enter, because the section is recursive.
void CriticalSection::Leave() { ::LeaveCriticalSection(Native(storage_)); }

}  // namespace zel::platform
