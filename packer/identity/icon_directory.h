// The icon directory as an .ico file and an icon group resource (RT_GROUP_ICON) hold it:
// a header, then one entry per image that describes it (size, colours, byte count). In a
// file the entry ends with the image's offset in the file; in a resource, with the id of
// the RT_ICON resource that holds the image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace onefile {

namespace pe {
struct IconDirectoryHeader {
  uint16_t reserved, type, count;
};
constexpr uint16_t kIconDirectoryIcons = 1;  // in IconDirectoryHeader::type; 2 is a cursor

/// The fields of an entry that both forms share, first in each.
struct IconImageDescription {
  uint8_t width, height, color_count, reserved;
  uint16_t planes, bit_count;
  uint32_t bytes_in_resource;
};
/// After the description, in an .ico file: the image's offset from the file's start.
struct IconFileEntry {
  IconImageDescription description;
  uint32_t image_offset;
};
/// After the description, in an icon group resource: the image's RT_ICON id.
#pragma pack(push, 2)
struct IconGroupEntry {
  IconImageDescription description;
  uint16_t id;
};
#pragma pack(pop)
static_assert(sizeof(IconDirectoryHeader) == 6 && sizeof(IconImageDescription) == 12 && sizeof(IconFileEntry) == 16 &&
              sizeof(IconGroupEntry) == 14);
}  // namespace pe

/// One image of an .ico file: its description as stored, and its bytes (a PNG file, or a
/// bitmap header followed by the pixels and the mask).
struct IconFileImage {
  std::string_view description;  // sizeof(pe::IconImageDescription) bytes
  std::string_view bytes;
};

/// One entry of an icon group resource: the image's description as stored, and the id of
/// the RT_ICON resource that holds it.
struct IconGroupImage {
  std::string_view description;
  uint16_t id;
};

/// The images of an .ico file, in file order, viewing into `file`. Throws PeError when
/// the file is truncated, its header is no icon's, it holds no images, or an image is
/// empty, lies outside the file, or is neither a PNG file nor a bitmap.
std::vector<IconFileImage> read_icon_file(std::string_view file);

/// The entries of an icon group resource, viewing into `group`. Throws PeError when its
/// header is no icon group's, it names no images, or it is shorter than its count says.
std::vector<IconGroupImage> read_icon_group(std::string_view group);

/// The bytes of an icon group resource with these entries, in this order.
std::string write_icon_group(const std::vector<IconGroupImage>& images);

}  // namespace onefile
