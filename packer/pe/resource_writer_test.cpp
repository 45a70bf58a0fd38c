// The PE resource writer on the launcher stub the build made: what it keeps, what it
// changes, and what it refuses. (Reading the result back with Windows' own resource API
// is tests/pe_writer_test.cpp, under Wine.)
#include "packer/pe/resource_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "packer/payload_writing/payload_resource.h"

namespace onefile {
namespace {

constexpr ResourceKey kPayload = kPayloadResourceKey;
constexpr uint16_t kEnglish = 1033;
// The stub's manifest stands in these tests for a resource that setting the payload must leave
// alone.
constexpr ResourceKey kManifest{win::kManifestType, win::kProgramManifestName, win::kNeutralLanguage};

// Opens in binary mode so that no byte is translated on the way in. Each caller gets its own copy
// and can change it without touching the file or another test.
std::string read_stub() {
  std::ifstream stream(ONEFILE_TEST_STUB, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// Collects the writer's output in memory. A refusal passes through as the writer's exception, so a
// returned string is a complete image.
std::string with_resource(std::string_view stub, std::string_view data, ResourceKey key = kPayload) {
  std::ostringstream out;
  write_with_resource(stub, key, data, out);
  return out.str();
}

// Reads little-endian from the highest byte down, so bytes 78 56 34 12 give 0x12345678. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended. The caller must pass an
// offset with four bytes behind it.
uint32_t u32(std::string_view image, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
  return value;
}
uint16_t u16(std::string_view image, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(image[at]) | static_cast<unsigned char>(image[at + 1]) << 8);
}

// The header fields the writer must keep consistent, read the way a loader reads them.
struct Headers {
  // These are values copied out of the image, so a Headers stays usable after the image string is
  // gone.
  uint32_t checksum, size_of_image, section_alignment, file_alignment;
  uint32_t resource_rva, resource_size, relocation_rva;
  struct Section {
    std::string name;
    uint32_t virtual_size, virtual_address, raw_size, raw_offset;
  };
  std::vector<Section> sections;
};

// Takes fixed PE32+ offsets: the data directories start 112 bytes into the optional header, so
// entry 2 (resources) is at 112 + 16 and entry 5 (relocations) at 112 + 40. A PE32 stub would need
// 96 instead of 112.
Headers read_headers(std::string_view image) {
  size_t pe = u32(image, 0x3C), optional = pe + 24;
  Headers headers{u32(image, optional + 64), u32(image, optional + 56), u32(image, optional + 32), u32(image, optional + 36),
                  u32(image, optional + 112 + 16), u32(image, optional + 112 + 20), u32(image, optional + 112 + 40), {}};
  // The section table starts where SizeOfOptionalHeader says the optional header ends. That field
  // is 16 bytes into the COFF header, hence 20 from the signature.
  size_t table = optional + u16(image, pe + 20);
  for (size_t i = 0; i < u16(image, pe + 6); ++i) {
    size_t at = table + 40 * i;
    headers.sections.push_back({std::string(image.substr(at, 8).data()), u32(image, at + 8), u32(image, at + 12),
                                u32(image, at + 16), u32(image, at + 20)});
  }
  return headers;
}

// The linker's stored value is an independent reference for pe_checksum. A zero field would mean
// that the linker stored none, and the comparison would then prove nothing.
TEST(PeResources, ChecksumMatchesTheLinkersOwn) {
  std::string stub = read_stub();
  ASSERT_NE(read_headers(stub).checksum, 0u);
  EXPECT_EQ(pe_checksum(stub), read_headers(stub).checksum);
}

TEST(PeResources, AddsThePayloadAndKeepsTheImageConsistent) {
  std::string stub = read_stub();
  // 100003 bytes span more than 24 pages, so the resource section has to grow and the sections
  // after it have to move.
  std::string payload = "QFZ" + std::string(100000, 'x');
  std::string packed = with_resource(stub, payload);

  std::optional<std::string_view> found = find_resource(packed, kPayload);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, payload);
  // The view points into `packed`, so the pointer difference is the data's file offset.
  EXPECT_EQ((found->data() - packed.data()) % 4096, 0) << "the payload starts on a page of the file";
  EXPECT_EQ(find_resource(packed, kManifest), find_resource(stub, kManifest)) << "the manifest is kept";

  Headers before = read_headers(stub), after = read_headers(packed);
  EXPECT_EQ(after.checksum, pe_checksum(packed));
  // The stub already has a resource section, which is replaced rather than joined by a second one,
  // so the count stays the same.
  ASSERT_EQ(after.sections.size(), before.sections.size());
  uint32_t image_end = 0;
  for (size_t i = 0; i < after.sections.size(); ++i) {
    const Headers::Section& section = after.sections[i];
    SCOPED_TRACE(section.name);
    EXPECT_EQ(section.name, before.sections[i].name);
    EXPECT_EQ(section.virtual_address % after.section_alignment, 0u);
    EXPECT_EQ(section.raw_offset % after.file_alignment, 0u);
    // Widened to 64 bits so that the sum of offset and size cannot wrap and pass by accident.
    EXPECT_LE(uint64_t{section.raw_offset} + section.raw_size, packed.size());
    if (i > 0) EXPECT_GE(section.virtual_address, image_end) << "sections do not overlap";
    // Rounds the section's end up to the section alignment: with 0x1000, a section at 0x5000 of
    // 0x1234 bytes ends at 0x7000. The next section must start there or later.
    image_end = (section.virtual_address + section.virtual_size + after.section_alignment - 1) / after.section_alignment *
                after.section_alignment;
    if (section.name == ".rsrc") {
      EXPECT_EQ(after.resource_rva, section.virtual_address);
      EXPECT_EQ(after.resource_size, section.virtual_size);
    }
    if (section.name == ".reloc") {
      EXPECT_EQ(after.relocation_rva, section.virtual_address);
      // The relocation section may move, but its bytes must not change, because the addresses it
      // lists belong to sections that stay in place.
      EXPECT_EQ(packed.substr(section.raw_offset, section.virtual_size),
                stub.substr(before.sections[i].raw_offset, before.sections[i].virtual_size));
    } else if (section.name != ".rsrc") {
      EXPECT_EQ(section.virtual_address, before.sections[i].virtual_address);
      // Uses the new offset in both files on purpose: a section in front of the resources must
      // keep its file position as well as its bytes.
      EXPECT_EQ(packed.substr(section.raw_offset, section.raw_size), stub.substr(section.raw_offset, section.raw_size));
    }
  }
  // After the loop image_end is the aligned end of the last section, which is what SizeOfImage has
  // to hold.
  EXPECT_EQ(after.size_of_image, image_end);
}

// Goes from 70003 bytes down to 10. Byte equality with a direct write shows that nothing of the
// larger payload, its padding or its moved offsets survives a second pass.
TEST(PeResources, ReplacingGivesWhatAddingWouldHaveGiven) {
  std::string stub = read_stub();
  std::string first = with_resource(stub, "QFZ" + std::string(70000, 'a'));
  std::string second = with_resource(first, "QFZ-second");
  EXPECT_EQ(find_resource(second, kPayload), std::string_view("QFZ-second"));
  EXPECT_TRUE(second == with_resource(stub, "QFZ-second"));
}

TEST(PeResources, ReplacesEveryLanguageOfTheResourceWithTheOneGiven) {
  std::string stub = read_stub();
  // Puts the English entry in first, so that the second write meets the same type and name under
  // another language.
  std::string english = with_resource(stub, "english", {kPayload.type, kPayload.name, kEnglish});
  std::string packed = with_resource(english, "neutral");
  EXPECT_EQ(find_resource(packed, kPayload), std::string_view("neutral"));
  EXPECT_FALSE(find_resource(packed, {kPayload.type, kPayload.name, kEnglish}).has_value());
}

// An empty resource must be found with size 0, which is different from std::nullopt for a resource
// that does not exist.
TEST(PeResources, CarriesAnEmptyResource) {
  std::string packed = with_resource(read_stub(), "");
  std::optional<std::string_view> found = find_resource(packed, kPayload);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 0u);
  EXPECT_EQ(read_headers(packed).checksum, pe_checksum(packed));
}

TEST(PeResources, RecognisesPrograms) {
  std::string stub = read_stub();
  EXPECT_TRUE(is_pe_program(stub));
  // The head of the file alone must be enough, since callers may sniff a program without reading
  // all of it.
  EXPECT_TRUE(is_pe_program(std::string_view(stub).substr(0, 4096)));
  std::string dll = stub;
  // Skips the 4-byte signature, then 18 bytes of the COFF header to its Characteristics field. The
  // flag 0x2000 sits in the high byte, hence + 1 and 0x20 below.
  size_t characteristics = u32(stub, 0x3C) + 4 + 18;
  dll[characteristics + 1] |= 0x20;  // IMAGE_FILE_DLL
  EXPECT_FALSE(is_pe_program(dll));
  EXPECT_FALSE(is_pe_program("MZ"));
  EXPECT_FALSE(is_pe_program("#!/bin/sh\necho not a program\n"));
}

// A sparse file mapped into memory stands for data over the limits without taking the
// memory; the writer refuses it before it reads a byte of it.
TEST(PeResources, RefusesDataOrOutputOverTheLimitsOfAPeFile) {
  std::string stub = read_stub();
  std::string path = std::string(ONEFILE_TEST_SCRATCH) + "/sparse.bin";
  std::filesystem::create_directories(ONEFILE_TEST_SCRATCH);
  struct Limit {
    uint64_t data_bytes;
    const char* message;
  };
  // The first size is one byte more than a 32-bit size field can hold. The second, 4294963200,
  // fits such a field, but the stub's own bytes push the whole output over the limit, so a
  // different check has to refuse it.
  for (Limit limit : {Limit{uint64_t{1} << 32, "a resource holds at most 4294967295"},
                      Limit{(uint64_t{1} << 32) - 4096, "a PE file holds at most 4294967295"}}) {
    int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Extending an empty file this way gives it the length without writing data, so the test needs
    // neither gigabytes of disk nor of memory.
    ASSERT_EQ(ftruncate(file, static_cast<off_t>(limit.data_bytes)), 0);
    void* map = mmap(nullptr, limit.data_bytes, PROT_READ, MAP_PRIVATE, file, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::ostringstream out;
    // A plain try block instead of EXPECT_THROW, because the message has to show which of the two
    // limits refused the data.
    try {
      write_with_resource(stub, kPayload, std::string_view(static_cast<const char*>(map), limit.data_bytes), out);
      ADD_FAILURE() << "no refusal for " << limit.data_bytes << " bytes";
    } catch (const WindowsFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(limit.message), std::string::npos) << error.what();
    }
    // A refusal must come before the first output byte, or the caller would be left with part of
    // an executable.
    EXPECT_EQ(out.str(), "");
    munmap(map, limit.data_bytes);
    close(file);
    std::filesystem::remove(path);
  }
}

TEST(PeResources, RefusesWhatIsNoPeImage) {
  // The three inputs fail differently: one is too short for a DOS header, one is long enough but
  // all zeros, and one is long enough but starts with other letters.
  for (std::string bytes : {std::string("MZ"), std::string(4096, '\0'), std::string("QFZ") + std::string(100, 'x')}) {
    std::ostringstream out;
    EXPECT_THROW(write_with_resource(bytes, kPayload, "x", out), WindowsFormatError);
    EXPECT_THROW(find_resource(bytes, kPayload), WindowsFormatError);
  }
}

}  // namespace
}  // namespace onefile
