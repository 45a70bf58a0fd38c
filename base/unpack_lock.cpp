/*
 * Both ways of taking the lock open the same per-folder mutex and differ in how long take_mutex
 * may wait: without limit, or not at all.
 */
#include "base/unpack_lock.h"

#include "base/named_mutexes.h"

namespace onefile {
namespace {

HANDLE unpack_lock;

HANDLE open_unpack_lock(const wchar_t* target_directory) {
  wchar_t name[kFolderObjectNameUnits];
  folder_object_name(name, L"Local\\onefile-unpack-", target_directory);
  // Created unowned, even when this call makes it, so ownership comes only from take_mutex.
  return CreateMutexW(nullptr, FALSE, name);
}

}  // namespace

void acquire_unpack_lock(const wchar_t* target_directory) {
  unpack_lock = take_mutex(open_unpack_lock(target_directory), INFINITE);
}

void release_unpack_lock() {
  release_mutex(unpack_lock);
  unpack_lock = nullptr;
}

HANDLE try_unpack_lock(const wchar_t* folder) { return take_mutex(open_unpack_lock(folder), 0); }

}  // namespace onefile
