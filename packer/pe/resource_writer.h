// Setting resources of a Windows executable without a compiler or the Windows API (the
// payload, and whole types such as the icons): the resource tree is read, changed and
// laid out as a new resource section, placed after
// the sections that stay, with the sections after it moved along, and the headers are
// brought up to date (section table, SizeOfImage, the resource and relocation directories,
// the symbol table's offset, the checksum).
#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "packer/pe/pe_image.h"
#include "packer/pe/resource_tree.h"

namespace onefile {

/// Writes to `out` a copy of the PE image `stub` in which resource `key` holds `data`.
/// Every language of key.type/key.name is replaced by the one given; every other resource
/// is kept as it was. The data of `key` starts on a 4096-byte boundary of the resource
/// section, so with page-aligned sections it is page-aligned in the file too. Throws
/// WindowsFormatError for a stub that is no PE image, carries an Authenticode signature
/// (signing must come after packing), or whose layout cannot take a new resource section,
/// and for data over 2^32 - 1 bytes or an output over 4 GiB. Writes nothing before every
/// check has passed.
void write_with_resource(std::string_view stub, const ResourceKey& key, std::string_view data, std::ostream& out);

/// A resource set by its key, among the stub's others: the entry index beside the payload.
struct KeyedResource {
  ResourceKey key;
  std::string_view data;
};

/// The same, and in the same pass every type that occurs among `replacing` loses every
/// resource the stub had of it and holds the entries of `replacing` instead
/// (replace_type), as the icons, version information and manifest of a packed program
/// replace the stub's; and each of `beside` becomes the only language of its type and
/// name, as `key` does, its data placed among the other resources' before that of `key`.
void write_with_resources(std::string_view stub, const ResourceKey& key, std::string_view data,
                          const std::vector<KeyedResource>& beside, const std::vector<ResourceEntry>& replacing,
                          std::ostream& out);

/// Throws what write_with_resources throws for this stub and these resources with empty
/// data, and makes nothing: a stub is checked before the payload is made.
void check_takes_resources(std::string_view stub, const ResourceKey& key, const std::vector<ResourceEntry>& replacing);

}  // namespace onefile
