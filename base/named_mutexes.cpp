/*
 * Derives fixed-length object names from folder paths and manages mutex ownership: take_mutex
 * consumes its handle, and a non-null result goes to release_mutex on the same thread.
 */
#include "base/named_mutexes.h"

#include <cstdint>

#include "format/ascii_case.h"
#include "format/fnv1a.h"
#include "base/bounded_copy.h"

namespace onefile {

void folder_object_name(wchar_t (&name)[kFolderObjectNameUnits], const wchar_t* prefix, const wchar_t* folder) {
  uint64_t hash = kFnv1a64OffsetBasis;
  for (; *folder != L'\0'; ++folder) hash = fnv1a64_feed(hash, static_cast<uint16_t>(ascii_upper(*folder)));
  WideBuffer text = empty_buffer(name, kFolderObjectNameUnits);
  bounded_append(text, prefix);
  // Goes from the top four bits to the lowest and keeps leading zeros, so a hash of 0x1F gives
  // fourteen zeros and then 1f.
  for (int shift = 60; shift >= 0; shift -= 4) bounded_append(text, L"0123456789abcdef"[(hash >> shift) & 0xF]);
}

HANDLE take_mutex(HANDLE mutex, DWORD wait_ms) {
  if (mutex == nullptr) return nullptr;
  DWORD waited = WaitForSingleObject(mutex, wait_ms);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
  CloseHandle(mutex);
  return nullptr;
}

void release_mutex(HANDLE mutex) {
  if (mutex == nullptr) return;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace onefile
