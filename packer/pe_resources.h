// Setting one resource of a Windows executable (a PE image) without a compiler or the
// Windows API: the resource tree is read, changed and written again as a new resource
// section, and the headers are brought up to date (section table, SizeOfImage, the
// resource and relocation directories, the checksum).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace onefile {

/// A stub this writer cannot or must not change; the message says what and where.
struct PeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A resource named by integer ids, as the payload is: type, name and language.
struct ResourceKey {
  uint16_t type = 0;
  uint16_t name = 0;
  uint16_t language = 0;
};

/// Writes to `out` a copy of the PE image `stub` in which resource `key` holds `data`.
/// Every language of key.type/key.name is replaced by the one given; every other
/// resource is kept as it was. The data of `key` starts on a 4096-byte boundary of the
/// resource section, so with page-aligned sections it is page-aligned in the file too.
/// Throws PeError for a stub that is no PE image, carries an Authenticode signature
/// (signing must come after packing), or whose layout cannot take a new resource
/// section, and for data over 2^32 - 1 bytes or an output over 4 GiB. Writes nothing
/// before every check has passed.
void write_with_resource(std::string_view stub, const ResourceKey& key, std::string_view data, std::ostream& out);

/// The bytes of resource `key` in the PE image `image`, as a view into it; nullopt when
/// the image has no such resource. Throws PeError when `image` is no PE image or its
/// resource tree is damaged.
std::optional<std::string_view> find_resource(std::string_view image, const ResourceKey& key);

/// True when `image` starts like a PE program: "MZ", a "PE\0\0" header, and the
/// executable-image flag without the DLL flag. The first 4096 bytes of a file suffice.
bool is_pe_program(std::string_view image);

/// The checksum Windows computes over a PE file, with its own 4-byte field taken as 0.
uint32_t pe_checksum(std::string_view image);

}  // namespace onefile
