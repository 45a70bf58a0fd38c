// What a packed program takes over from its main program, read back with Windows' own
// API from real outputs of the Windows packer: the icons (every group's images, byte for
// byte), the version information (GetFileVersionInfoW, VerQueryValueW), the execution
// level its manifest asks for, and that it runs the main program with its exit code.
#include <gtest/gtest.h>

#include <iomanip>
#include <map>
#include <sstream>

#include "packer/pe/resource_writer.h"
#include "tests/support/build_files.h"
#include "tests/support/system_resources.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

const std::wstring kIconGroup = L"#14", kIconImage = L"#3", kManifest = L"#24";

uint16_t u16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(at)) | static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}
uint32_t u32(const std::string& bytes, size_t at) { return u16(bytes, at) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16; }

// An icon directory (a file's or a group's) starts with 6 bytes whose last two count the
// entries; each entry starts with 12 bytes describing its image, the last 4 of them its
// byte count.
constexpr size_t kDirectoryBytes = 6, kDescriptionBytes = 12, kGroupEntryBytes = 14, kFileEntryBytes = 16;
constexpr size_t kCountAt = 4, kImageBytesAt = 8;

// (description, image bytes) of each entry, in the directory's order.
using IconImages = std::vector<std::pair<std::string, std::string>>;

std::string image_by_id(const std::set<Resource>& resources, uint16_t id) {
  for (const Resource& resource : resources) {
    if (resource.type == kIconImage && resource.name == L"#" + std::to_wstring(id)) return resource.bytes;
  }
  ADD_FAILURE() << "no icon image " << id;
  return {};
}

// Every icon group by name and language, with the images it names found by their ids.
std::map<std::pair<std::wstring, WORD>, IconImages> icons_of(const std::set<Resource>& resources) {
  std::map<std::pair<std::wstring, WORD>, IconImages> icons;
  for (const Resource& group : resources) {
    if (group.type != kIconGroup) continue;
    IconImages& images = icons[{group.name, group.language}];
    for (size_t i = 0; i < u16(group.bytes, kCountAt); ++i) {
      size_t at = kDirectoryBytes + kGroupEntryBytes * i;
      images.push_back({group.bytes.substr(at, kDescriptionBytes), image_by_id(resources, u16(group.bytes, at + kDescriptionBytes))});
    }
  }
  return icons;
}

size_t count_of(const std::set<Resource>& resources, const std::wstring& type) {
  size_t count = 0;
  for (const Resource& resource : resources) count += resource.type == type;
  return count;
}

std::string manifest_of(const std::set<Resource>& resources) {
  for (const Resource& resource : resources) {
    if (resource.type == kManifest && resource.name == L"#1") return resource.bytes;
  }
  return {};
}

// The image Windows picks from a group for a size, as LoadImage would.
std::string picked_image(const std::wstring& file, const std::set<Resource>& resources, int size) {
  for (const Resource& group : resources) {
    if (group.type != kIconGroup) continue;
    int id = LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(const_cast<char*>(group.bytes.data())), TRUE, size, size,
                                         LR_DEFAULTCOLOR);
    EXPECT_NE(id, 0) << narrow(file);
    return image_by_id(resources, static_cast<uint16_t>(id));
  }
  return {};
}

struct Version {
  std::wstring product_name, file_version;
  DWORD file_version_ms = 0, file_version_ls = 0;
  bool operator==(const Version& other) const {
    return product_name == other.product_name && file_version == other.file_version &&
           file_version_ms == other.file_version_ms && file_version_ls == other.file_version_ls;
  }
};

// The version information as Explorer's properties show it; empty when the file has none.
Version version_of(const std::wstring& file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::string block(size, '\0');
  EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
  Version version;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT bytes = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &bytes) && bytes >= sizeof *fixed) {
    version.file_version_ms = fixed->dwFileVersionMS;
    version.file_version_ls = fixed->dwFileVersionLS;
  }
  WORD* translation = nullptr;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &bytes) || bytes < 4) {
    return version;  // the strings are found through the first translation
  }
  std::wostringstream table;
  table << L"\\StringFileInfo\\" << std::hex << std::setfill(L'0') << std::setw(4) << translation[0] << std::setw(4)
        << translation[1] << L"\\";
  for (auto [name, value] : {std::pair{L"ProductName", &version.product_name}, std::pair{L"FileVersion", &version.file_version}}) {
    wchar_t* text = nullptr;
    if (VerQueryValueW(block.data(), (table.str() + name).c_str(), reinterpret_cast<void**>(&text), &bytes)) *value = text;
  }
  return version;
}

class PackedIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = scratch_directory();
    app_ = join(scratch_, L"app");
    CreateDirectoryW(app_.c_str(), nullptr);
    main_ = join(app_, L"fixture.exe");
    ASSERT_TRUE(CopyFileW(built_file(kIdentityFixture).c_str(), main_.c_str(), FALSE));
  }

  // Packs `app` with the Windows packer; the packing must succeed.
  std::wstring pack(const std::wstring& output_name, const std::wstring& options = L"",
                    const std::wstring& app = L"", const std::wstring& main = L"fixture.exe") {
    std::wstring output = join(scratch_, output_name);
    RunOptions run_options;
    run_options.arguments =
        L"\"" + (app.empty() ? app_ : app) + L"\" --main " + main + L" -o \"" + output + L"\" --quiet " + options;
    RunResult packing = run_program(built_file(kWindowsPacker), run_options);
    EXPECT_EQ(packing.exit_code, 0u) << packing.err;
    return output;
  }

  // Runs the packed fixture, which ends with the code it is given.
  void expect_runs(const std::wstring& packed, DWORD exit_code) {
    RunOptions options = in_temp(join(scratch_, L"temp"));
    options.arguments = std::to_wstring(exit_code);
    EXPECT_EQ(run_program(packed, options).exit_code, exit_code) << narrow(packed);
  }

  std::wstring scratch_, app_, main_;
};

// With the build's stub, and with a stub that has an icon and version information of its
// own (the packer's own output with another icon and another program's version), which
// give way to the main program's.
TEST_F(PackedIdentity, CarriesTheMainProgramsIconsAndVersionWhateverTheStubHad) {
  std::wstring other_app = join(scratch_, L"other");
  CreateDirectoryW(other_app.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(built_file(kResourceFixture).c_str(), join(other_app, L"other.exe").c_str(), FALSE));
  std::wstring own_stub = pack(L"stub-with-identity.exe", L"--icon \"" + join(built_file(kFixtureFolder), L"other.ico") + L"\"",
                               other_app, L"other.exe");
  std::set<Resource> stub_resources = read_resources(own_stub);
  ASSERT_EQ(count_of(stub_resources, kIconImage), 3u);
  ASSERT_NE(version_of(own_stub).file_version_ms, 0u);

  std::set<Resource> main_resources = read_resources(main_);
  auto main_icons = icons_of(main_resources);
  ASSERT_EQ(main_icons.size(), 3u) << "groups 1 (neutral and German) and EXTRA";
  ASSERT_EQ(count_of(main_resources, kIconImage), 7u);
  Version main_version = version_of(main_);
  ASSERT_EQ(main_version.product_name, L"Identity Fixture");
  ASSERT_EQ(main_version.file_version, L"3.1.4.1");
  ASSERT_EQ(main_version.file_version_ms, 0x00030001u);

  for (const std::wstring& stub : {stub_path(), own_stub}) {
    SCOPED_TRACE(narrow(stub));
    std::wstring packed = pack(L"packed.exe", L"--stub \"" + stub + L"\"");
    std::set<Resource> resources = read_resources(packed);
    EXPECT_TRUE(icons_of(resources) == main_icons);
    EXPECT_EQ(count_of(resources, kIconImage), 7u) << "each image once, none of the stub's";
    EXPECT_TRUE(picked_image(packed, resources, 32) == picked_image(main_, main_resources, 32));
    EXPECT_TRUE(version_of(packed) == main_version);
    EXPECT_EQ(count_of(resources, L"#16"), 1u);
    EXPECT_EQ(manifest_of(resources), manifest_of(read_resources(stub_path()))) << "the stub's manifest stays";
    expect_runs(packed, 0x12345678);
  }
}

// Of the programs Wine ships, only GUI ones carry both icons and version information (the
// packer's own reader found regedit, msiexec, taskmgr and iexplore); regedit runs without
// a window when it exports a key, which shows that the packed copy ran it.
TEST_F(PackedIdentity, AProgramWineShipsKeepsItsIconsAndVersionAndRuns) {
  wchar_t windows[MAX_PATH];
  UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring regedit = join(std::wstring(windows, length), L"regedit.exe");
  std::wstring app = join(scratch_, L"regedit");
  CreateDirectoryW(app.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(regedit.c_str(), join(app, L"regedit.exe").c_str(), FALSE));
  std::set<Resource> original = read_resources(regedit);
  ASSERT_GT(count_of(original, kIconGroup), 0u);
  Version version = version_of(regedit);
  ASSERT_NE(version.product_name, L"");
  ASSERT_NE(version.file_version, L"");

  std::wstring packed = pack(L"packed-regedit.exe", L"", app, L"regedit.exe");
  std::set<Resource> resources = read_resources(packed);
  EXPECT_TRUE(icons_of(resources) == icons_of(original));
  EXPECT_EQ(count_of(resources, kIconImage), count_of(original, kIconImage));
  EXPECT_TRUE(version_of(packed) == version);

  std::wstring exported = join(scratch_, L"exported.reg");
  RunOptions options = in_temp(join(scratch_, L"temp"));
  options.arguments = L"/E \"" + exported + L"\" \"HKEY_CURRENT_USER\\Software\\Wine\"";
  EXPECT_EQ(run_program(packed, options).exit_code, 0u);
  const std::string header("\xFF\xFEW\0i\0n\0d\0o\0w\0s\0", 16);  // "Windows" in UTF-16, after its mark
  EXPECT_EQ(read_file(exported).substr(0, header.size()), header) << "the export of the packed regedit";
}

TEST_F(PackedIdentity, AnIconFileGivesTheIconAndTheVersionStaysTheMainPrograms) {
  std::wstring ico_path = join(built_file(kFixtureFolder), L"other.ico");
  std::string ico = read_file(ico_path);
  std::wstring packed = pack(L"packed.exe", L"--icon \"" + ico_path + L"\"");
  std::set<Resource> resources = read_resources(packed);
  auto icons = icons_of(resources);
  ASSERT_EQ(icons.size(), 1u);
  const IconImages& images = icons.begin()->second;
  ASSERT_EQ(images.size(), 3u);
  for (size_t i = 0; i < images.size(); ++i) {
    size_t entry = kDirectoryBytes + kFileEntryBytes * i;
    EXPECT_EQ(images[i].first, ico.substr(entry, kDescriptionBytes)) << "image " << i;
    EXPECT_TRUE(images[i].second == ico.substr(u32(ico, entry + kDescriptionBytes), u32(ico, entry + kImageBytesAt))) << "image " << i;
  }
  EXPECT_EQ(count_of(resources, kIconImage), 3u);
  EXPECT_TRUE(picked_image(packed, resources, 256).substr(0, 4) == "\x89PNG") << "Windows picks the PNG image at 256 pixels";
  EXPECT_TRUE(version_of(packed) == version_of(main_));
  expect_runs(packed, 7);
}

TEST_F(PackedIdentity, NoIdentityCopiesNeitherIconNorVersion) {
  std::wstring packed = pack(L"packed.exe", L"--no-identity");
  std::set<Resource> resources = read_resources(packed);
  EXPECT_EQ(count_of(resources, kIconGroup), 0u);
  EXPECT_EQ(count_of(resources, kIconImage), 0u);
  DWORD ignored = 0;
  EXPECT_EQ(GetFileVersionInfoSizeW(packed.c_str(), &ignored), 0u);
  EXPECT_EQ(manifest_of(resources), manifest_of(read_resources(stub_path())));
  expect_runs(packed, 3);
}

// The main program's manifest, put in by the packer's resource writer (Wine's own resource
// update API leaves resources past the end of their section when sections follow it),
// asks for a level;
// the output's manifest asks for the same, every other byte of the stub's kept. Wine does
// not enforce the level, so the packed program runs whatever it asks for.
TEST_F(PackedIdentity, TheManifestAsksForTheMainProgramsExecutionLevel) {
  const std::string stub_manifest = manifest_of(read_resources(stub_path()));
  const std::string asked = "level=\"asInvoker\"";
  ASSERT_NE(stub_manifest.find(asked), std::string::npos);
  struct Case {
    const char* level;  // nullptr: the main program's manifest asks for none
    const char* expected;
  };
  const Case cases[] = {{"requireAdministrator", "requireAdministrator"},
                        {"highestAvailable", "highestAvailable"},
                        {"asInvoker", "asInvoker"},
                        {nullptr, "asInvoker"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.level ? test.level : "none");
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
        "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\r\n" +
        (test.level ? "<requestedExecutionLevel level=\"" + std::string(test.level) + "\" uiAccess=\"false\"/>\r\n" : "") +
        "</requestedPrivileges></security></trustInfo></assembly>\r\n";
    std::ostringstream program;
    write_with_resource(read_file(built_file(kIdentityFixture)),
                        {win::kManifestType, win::kProgramManifestName, win::kNeutralLanguage}, manifest, program);
    write_file(main_, program.str());
    ASSERT_EQ(manifest_of(read_resources(main_)), manifest);

    std::wstring packed = pack(L"packed.exe");
    std::string expected = stub_manifest;
    expected.replace(expected.find(asked), asked.size(), "level=\"" + std::string(test.expected) + "\"");
    EXPECT_EQ(manifest_of(read_resources(packed)), expected);
    expect_runs(packed, 0x80000001);
  }
}

}  // namespace
}  // namespace onefile::test
