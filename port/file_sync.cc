/*
 * Hands file steps to one test observer held in an atomic pointer.
 */
#include "port/file_sync.h"

#include <atomic>

namespace velmora {
namespace {

std::atomic<FileStepObserver*> g_observer{nullptr};

}  // namespace

void SetFileStepObserverForTesting(FileStepObserver* observer) {
  g_observer.store(observer, std::memory_order_release);
}

void NotifyFileStep(FileStep step, const char* name) {
  // One load, so a concurrent removal cannot null the pointer after the check.
  FileStepObserver* observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr) observer->OnFileStep(step, name);
}

}  // namespace velmora
