/*
 * Answers the linked launcher code's resource calls from two strings in memory. Finding yields the
 * address of a string as the handle, loading passes it on, and locking and sizing read the string
 * behind it. The strings are shared by the whole program, so two objects must not live at once.
 */
#include "tests/support/served_resources.h"

#include <windows.h>

#include "format/entry_index.h"
#include "format/payload_format.h"

namespace onefile::test {
namespace {

// The resources being served; a handle is the address of one of them.
std::string served_payload;
std::optional<std::string> served_index;

// The pointers themselves are compared: MAKEINTRESOURCEA puts the number into the pointer, so a
// name spelled as the text "#27" finds nothing.
HRSRC WINAPI find_served(HMODULE, LPCSTR name, LPCSTR type) {
  if (type != MAKEINTRESOURCEA(kPayloadResourceType)) return nullptr;
  if (name == MAKEINTRESOURCEA(kPayloadResourceId)) return reinterpret_cast<HRSRC>(&served_payload);
  if (name == MAKEINTRESOURCEA(kEntryIndexResourceId) && served_index) {
    return reinterpret_cast<HRSRC>(&*served_index);
  }
  return nullptr;
}

HGLOBAL WINAPI load_served(HMODULE, HRSRC resource) { return reinterpret_cast<HGLOBAL>(resource); }

LPVOID WINAPI lock_served(HGLOBAL resource) { return reinterpret_cast<std::string*>(resource)->data(); }

DWORD WINAPI size_of_served(HMODULE, HRSRC resource) {
  return static_cast<DWORD>(reinterpret_cast<std::string*>(resource)->size());
}

}  // namespace

ServedResources::ServedResources(std::string payload, std::optional<std::string> index)
    : find_("KERNEL32.dll", "FindResourceA", reinterpret_cast<void*>(find_served)),
      load_("KERNEL32.dll", "LoadResource", reinterpret_cast<void*>(load_served)),
      lock_("KERNEL32.dll", "LockResource", reinterpret_cast<void*>(lock_served)),
      size_("KERNEL32.dll", "SizeofResource", reinterpret_cast<void*>(size_of_served)) {
  served_payload = std::move(payload);
  served_index = std::move(index);
}

ServedResources::~ServedResources() {
  served_payload.clear();
  served_index.reset();
}

}  // namespace onefile::test
