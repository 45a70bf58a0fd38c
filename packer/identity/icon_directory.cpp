#include "packer/identity/icon_directory.h"

#include <cstddef>

#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

using Header = pe::IconDirectoryHeader;
using Description = pe::IconImageDescription;

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// What a bitmap image starts with: the size of its header, one of the header versions
// Windows knows (BITMAPCOREHEADER, BITMAPINFOHEADER, V4, V5).
constexpr uint32_t kBitmapHeaderSizes[] = {12, 40, 108, 124};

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
  if (directory.size() < sizeof(Header)) throw PeError("truncated " + std::string(what) + " (no header)");
  if (get16(directory, offsetof(Header, reserved)) != 0 ||
      get16(directory, offsetof(Header, type)) != pe::kIconDirectoryIcons) {
    throw PeError("bad " + std::string(what) + " header (not an icon directory)");
  }
  uint16_t count = get16(directory, offsetof(Header, count));
  if (count == 0) throw PeError(std::string(what) + " holds no images");
  if (sizeof(Header) + entry_bytes * count > directory.size()) {
    throw PeError("truncated " + std::string(what) + " (" + std::to_string(count) + " images, entries for " +
                  std::to_string((directory.size() - sizeof(Header)) / entry_bytes) + ")");
  }
  return count;
}

}  // namespace

std::vector<IconFileImage> read_icon_file(std::string_view file) {
  using Entry = pe::IconFileEntry;
  uint16_t count = checked_count(file, sizeof(Entry), "icon file");
  std::vector<IconFileImage> images;
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t at = sizeof(Header) + sizeof(Entry) * i;
    uint64_t image_bytes = get32(file, at + offsetof(Entry, description) + offsetof(Description, bytes_in_resource));
    uint64_t image_offset = get32(file, at + offsetof(Entry, image_offset));
    std::string label = "image " + std::to_string(i + 1);
    if (image_bytes == 0) throw PeError(label + " of the icon file is empty");
    if (image_offset + image_bytes > file.size()) {
      throw PeError(label + " lies outside the icon file (bytes " + std::to_string(image_offset) + " to " +
                    std::to_string(image_offset + image_bytes) + " of " + std::to_string(file.size()) + ")");
    }
    std::string_view bytes = file.substr(image_offset, image_bytes);
    if (!is_image(bytes)) throw PeError(label + " of the icon file is neither a PNG image nor a bitmap");
    images.push_back({file.substr(at + offsetof(Entry, description), sizeof(Description)), bytes});
  }
  return images;
}

std::vector<IconGroupImage> read_icon_group(std::string_view group) {
  using Entry = pe::IconGroupEntry;
  uint16_t count = checked_count(group, sizeof(Entry), "icon group");
  std::vector<IconGroupImage> images;
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t at = sizeof(Header) + sizeof(Entry) * i;
    images.push_back({group.substr(at + offsetof(Entry, description), sizeof(Description)), get16(group, at + offsetof(Entry, id))});
  }
  return images;
}

std::string write_icon_group(const std::vector<IconGroupImage>& images) {
  std::string group(sizeof(Header) + sizeof(pe::IconGroupEntry) * images.size(), '\0');
  put16(group, offsetof(Header, type), pe::kIconDirectoryIcons);
  put16(group, offsetof(Header, count), static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    uint64_t at = sizeof(Header) + sizeof(pe::IconGroupEntry) * i;
    group.replace(at + offsetof(pe::IconGroupEntry, description), sizeof(Description), images[i].description);
    put16(group, at + offsetof(pe::IconGroupEntry, id), images[i].id);
  }
  return group;
}

}  // namespace onefile
