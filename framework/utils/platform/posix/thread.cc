#include "framework/utils/platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace zel::platform {
namespace {

static_assert(sizeof(pthread_mutex_t) <= 64, "the native mutex must fit the reserved storage");
static_assert(alignof(pthread_mutex_t) <= 8, "the native mutex must fit the storage alignment");

pthread_mutex_t* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

}  // namespace

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// A critical section is re-entrant for its owner, so the mutex is recursive.
// Neither call can fail for a recursive mutex with default attributes on
// Linux, just as InitializeCriticalSection cannot fail.
CriticalSection::CriticalSection() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Native(storage_)); }

void CriticalSection::Enter() { pthread_mutex_lock(Native(storage_)); }

void CriticalSection::Leave() { pthread_mutex_unlock(Native(storage_)); }

}  // namespace zel::platform
