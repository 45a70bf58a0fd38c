/*
 * Reads the two forms of an icon directory, the one in an icon file and the one in a program's
 * icon group, and writes the group form. Both readers go through read_entries, which has
 * checked_count prove that the header and all the entries lie within the bytes before a callback
 * reads any entry. The file form locates each image by offset and size, so its reader also checks
 * the image's range and first bytes; the group form carries an id instead. Input that breaks a
 * rule ends in a WindowsFormatError.
 */
#include "packer/identity/icon_directory.h"

#include <cstddef>

#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

using Header = win::IconDirectoryHeader;
using Description = win::IconImageDescription;

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// What a bitmap image starts with: the size of its header, one of the header versions
// Windows knows (BITMAPCOREHEADER, BITMAPINFOHEADER, V4, V5).
constexpr uint32_t kBitmapHeaderSizes[] = {12, 40, 108, 124};

// Judges by the opening bytes alone: a PNG signature, or a known bitmap header size with at least
// that many bytes present. The pixels are not checked.
bool is_image(std::string_view bytes) {
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) return true;
  if (bytes.size() < sizeof(uint32_t)) return false;
  uint32_t header_bytes = get32(bytes, 0);
  for (uint32_t known : kBitmapHeaderSizes) {
    if (header_bytes == known) return bytes.size() >= header_bytes;
  }
  return false;
}

// The image count of a directory whose header is an icon's, checked against the bytes
// its entries need.
uint16_t checked_count(std::string_view directory, uint64_t entry_bytes, const char* what) {
  if (directory.size() < sizeof(Header)) throw WindowsFormatError("truncated " + std::string(what) + " (no header)");
  if (get16(directory, offsetof(Header, reserved)) != 0 ||
      get16(directory, offsetof(Header, type)) != win::kIconDirectoryIcons) {
    throw WindowsFormatError("bad " + std::string(what) + " header (not an icon directory)");
  }
  uint16_t count = get16(directory, offsetof(Header, count));
  if (count == 0) throw WindowsFormatError(std::string(what) + " holds no images");
  // The 64-bit entry size keeps the product from overflowing. With the format's 6-byte header and
  // 16-byte file entries, 3 images need 54 bytes; a file of 40 is refused as having entries for 2.
  if (sizeof(Header) + entry_bytes * count > directory.size()) {
    throw WindowsFormatError("truncated " + std::string(what) + " (" + std::to_string(count) + " images, entries for " +
                             std::to_string((directory.size() - sizeof(Header)) / entry_bytes) + ")");
  }
  return count;
}

// What `read(at, index)` makes of each entry of `directory`, whose entries are `Entry`s,
// given the entry's offset and index.
template <typename Entry, typename Read>
auto read_entries(std::string_view directory, const char* what, Read read) {
  // Must come before the loop, as the callbacks read at their offsets without checking that the
  // entry is there.
  uint16_t count = checked_count(directory, sizeof(Entry), what);
  std::vector<decltype(read(uint64_t{}, uint16_t{}))> entries;
  for (uint16_t i = 0; i < count; ++i) entries.push_back(read(sizeof(Header) + sizeof(Entry) * i, i));
  return entries;
}

}  // namespace

std::vector<IconFileImage> read_icon_file(std::string_view file) {
  using Entry = win::IconFileEntry;
  return read_entries<Entry>(file, "icon file", [&](uint64_t at, uint16_t i) {
    // Both 32-bit fields are widened to 64 bits, so their sum below cannot wrap round and slip
    // under the file's size.
    uint64_t image_bytes = get32(file, at + offsetof(Entry, description) + offsetof(Description, bytes_in_resource));
    uint64_t image_offset = get32(file, at + offsetof(Entry, image_offset));
    // Messages count images from 1, while the index starts at 0.
    std::string label = "image " + std::to_string(i + 1);
    if (image_bytes == 0) throw WindowsFormatError(label + " of the icon file is empty");
    if (image_offset + image_bytes > file.size()) {
      throw WindowsFormatError(label + " lies outside the icon file (bytes " + std::to_string(image_offset) + " to " +
                               std::to_string(image_offset + image_bytes) + " of " + std::to_string(file.size()) + ")");
    }
    std::string_view bytes = file.substr(image_offset, image_bytes);
    if (!is_image(bytes)) throw WindowsFormatError(label + " of the icon file is neither a PNG image nor a bitmap");
    return IconFileImage{file.substr(at + offsetof(Entry, description), sizeof(Description)), bytes};
  });
}

std::vector<IconGroupImage> read_icon_group(std::string_view group) {
  using Entry = win::IconGroupEntry;
  return read_entries<Entry>(group, "icon group", [&](uint64_t at, uint16_t) {
    return IconGroupImage{group.substr(at + offsetof(Entry, description), sizeof(Description)),
                          get16(group, at + offsetof(Entry, id))};
  });
}

std::string write_icon_group(const std::vector<IconGroupImage>& images) {
  // Filling with zeros also sets the header's reserved field, which checked_count requires to be
  // 0.
  std::string group(sizeof(Header) + sizeof(win::IconGroupEntry) * images.size(), '\0');
  put16(group, offsetof(Header, type), win::kIconDirectoryIcons);
  put16(group, offsetof(Header, count), static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    uint64_t at = sizeof(Header) + sizeof(win::IconGroupEntry) * i;
    // Each description must be exactly sizeof(Description) bytes, as those cut by the two readers
    // are; another length would resize the string and shift all that follows.
    group.replace(at + offsetof(win::IconGroupEntry, description), sizeof(Description), images[i].description);
    put16(group, at + offsetof(win::IconGroupEntry, id), images[i].id);
  }
  return group;
}

}  // namespace onefile
