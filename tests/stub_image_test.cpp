// What the stub launcher is as a Windows program: a GUI program that needs no DLL beyond
// those every Windows has, that carries its application manifest, and whose file holds no
// storage that starts as zeros.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

struct LoadedImage {
  HMODULE module;
  const unsigned char* base;
  const IMAGE_NT_HEADERS64* headers;
};

// Mapped as an image without running it, so its headers and tables can be read in place.
LoadedImage load_stub() {
  HMODULE module = LoadLibraryExW(stub_path().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  EXPECT_NE(module, nullptr) << GetLastError();
  auto* base = reinterpret_cast<const unsigned char*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return {module, base, reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew)};
}

TEST(StubImage, IsAGuiProgramThatImportsOnlySystemDlls) {
  LoadedImage stub = load_stub();
  ASSERT_NE(stub.module, nullptr);
  EXPECT_EQ(stub.headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  const IMAGE_DATA_DIRECTORY& directory = stub.headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::set<std::string> imported;
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(stub.base + directory.VirtualAddress);
       library->Name != 0; ++library) {
    std::string name = reinterpret_cast<const char*>(stub.base + library->Name);
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    imported.insert(name);
  }
  // ntdll, which every process has loaded, reads the token and reads and sets the security
  // of the target directory and the folders above it. Nothing else: the system looks for an
  // imported DLL, and for the DLLs it imports by name, in the program's own folder first,
  // so a packed program in Downloads would load a planted shcore.dll through an import of
  // SHELL32. The launcher loads every other library from the system folder when it needs it
  // (base/system_libraries.h).
  EXPECT_EQ(imported, (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL", "NTDLL.DLL"}));
  FreeLibrary(stub.module);
}

TEST(StubImage, CarriesTheManifestAndNoPayload) {
  HMODULE stub = LoadLibraryExW(stub_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(stub, nullptr) << GetLastError();
  EXPECT_EQ(FindResourceW(stub, MAKEINTRESOURCEW(27), RT_RCDATA), nullptr);
  HRSRC found = FindResourceW(stub, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(stub, found))), SizeofResource(stub, found));
  const char* required[] = {
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
      "<requestedExecutionLevel level=\"asInvoker\" />",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (const char* part : required) EXPECT_NE(manifest.find(part), std::string::npos) << part;
  EXPECT_EQ(manifest.find("uiAccess"), std::string::npos);
  FreeLibrary(stub);
}

// Storage that starts as zeros belongs in uninitialised data, which costs the file nothing;
// every packed program carries the stub, and Windows maps it on every start. A page of
// zeros in the stored, writable data is such storage written into the file by mistake.
TEST(StubImage, StoresNoPageOfZerosInItsWritableData) {
  std::string file = read_file(stub_path());
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(file.data() + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(headers);
  size_t page = headers->OptionalHeader.SectionAlignment;
  size_t writable_stored = 0;
  for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i) {
    const IMAGE_SECTION_HEADER& section = sections[i];
    if (!(section.Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
    // Past the section's own size, the file holds only the padding to the file alignment.
    size_t stored = std::min<size_t>(section.SizeOfRawData, section.Misc.VirtualSize);
    ASSERT_LE(section.PointerToRawData + stored, file.size());
    writable_stored += stored;
    const char* bytes = file.data() + section.PointerToRawData;
    size_t run = 0, longest = 0;
    for (size_t at = 0; at < stored; ++at) {
      run = bytes[at] == 0 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    std::string name(reinterpret_cast<const char*>(section.Name), strnlen(reinterpret_cast<const char*>(section.Name), 8));
    EXPECT_LT(longest, page) << name << " stores a run of " << longest << " zero bytes";
  }
  EXPECT_GT(writable_stored, 0u) << "no stored writable data was found to check";
}

}  // namespace
}  // namespace onefile::test
