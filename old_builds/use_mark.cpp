#include "old_builds/use_mark.h"

#include "base/named_mutexes.h"

namespace onefile {
namespace {

constexpr wchar_t kMarkPrefix[] = L"Global\\onefile-build-in-use-";
// A remover owns a mark for one check and one rename. The namespace is the whole
// machine's, so a mark owned for longer is someone else's doing, and not waited out.
constexpr DWORD kRemoverWaitMs = 5000;

// The launcher's own mark, held until the process ends.
HANDLE held_mark;

}  // namespace

void hold_use_mark(const wchar_t* folder) {
  wchar_t name[kFolderObjectNameUnits];
  folder_object_name(name, kMarkPrefix, folder);
  held_mark = CreateMutexW(nullptr, FALSE, name);
  // A mark this launcher made is owned by no remover, since removers make it themselves.
  if (held_mark == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return;
  // A remover owns the mark only while it checks and renames; WAIT_ABANDONED: it ended
  // before it was done, and the folder is either in place or renamed whole.
  DWORD waited = WaitForSingleObject(held_mark, kRemoverWaitMs);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(held_mark);
}

HANDLE claim_unused_folder(const wchar_t* folder) {
  wchar_t name[kFolderObjectNameUnits];
  folder_object_name(name, kMarkPrefix, folder);
  HANDLE mark = CreateMutexW(nullptr, TRUE, name);
  if (mark != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mark);
    return nullptr;
  }
  return mark;
}

void release_claim(HANDLE mark) { release_mutex(mark); }

}  // namespace onefile
