/*
 * Collects a file's resources through three nested enumerations: types, names within a type,
 * languages within a name. One Enumeration travels through the callbacks as their context, and the
 * innermost copies the bytes into its set, so the result outlives the module.
 */
#include "tests/support/system_resources.h"

#include <gtest/gtest.h>

#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// A numeric name is a pointer whose value is below 65536 and must not be read as text: 27 becomes
// "#27".
std::wstring resource_name(LPCWSTR name) { return IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name; }

struct Enumeration {
  HMODULE module;
  std::set<Resource> resources;
  LPCWSTR type = nullptr;
  LPCWSTR name = nullptr;
};

}  // namespace

std::set<Resource> read_resources(const std::wstring& path) {
  Enumeration found{LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), {}};
  if (found.module == nullptr) {
    ADD_FAILURE() << "LoadLibraryExW failed for " << narrow(path) << ": " << GetLastError();
    return {};
  }
  EnumResourceTypesW(
      found.module,
      [](HMODULE module, LPWSTR type, LONG_PTR context) -> BOOL {
        reinterpret_cast<Enumeration*>(context)->type = type;
        return EnumResourceNamesW(
            module, type,
            [](HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) -> BOOL {
              reinterpret_cast<Enumeration*>(context)->name = name;
              return EnumResourceLanguagesW(
                  module, type, name,
                  [](HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) -> BOOL {
                    HRSRC resource = FindResourceExW(module, type, name, language);
                    // The size has to come from SizeofResource, since the bytes may contain zeros
                    // and need not end with one.
                    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
                    reinterpret_cast<Enumeration*>(context)->resources.insert(
                        {resource_name(type), resource_name(name), language,
                         std::string(bytes, SizeofResource(module, resource))});
                    // TRUE asks for the next language; FALSE would stop the enumeration here.
                    return TRUE;
                  },
                  context);
            },
            context);
      },
      reinterpret_cast<LONG_PTR>(&found));
  FreeLibrary(found.module);
  return found.resources;
}

}  // namespace onefile::test
