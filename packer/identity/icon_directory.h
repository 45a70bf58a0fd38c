// The icon directory as an .ico file and an icon group resource (RT_GROUP_ICON) hold it:
// a header, then one entry per image that describes it (size, colours, byte count). In a
// file the entry ends with the image's offset in the file; in a resource, with the id of
// the RT_ICON resource that holds the image (the records are in packer/pe/records.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pe/records.h"

namespace onefile {

/// One image of an .ico file: its description as stored, and its bytes (a PNG file, or a
/// bitmap header followed by the pixels and the mask).
struct IconFileImage {
  std::string_view description;  // sizeof(win::IconImageDescription) bytes
  std::string_view bytes;
};

/// One entry of an icon group resource: the image's description as stored, and the id of
/// the RT_ICON resource that holds it.
struct IconGroupImage {
  std::string_view description;
  uint16_t id;
};

/// The images of an .ico file, in file order, viewing into `file`. Throws
/// WindowsFormatError when the file is truncated, its header is no icon's, it holds no
/// images, or an image is empty, lies outside the file, or is neither a PNG file nor a
/// bitmap.
std::vector<IconFileImage> read_icon_file(std::string_view file);

/// The entries of an icon group resource, viewing into `group`. Throws WindowsFormatError
/// when its header is no icon group's, it names no images, or it is shorter than its
/// count says.
std::vector<IconGroupImage> read_icon_group(std::string_view group);

/// The bytes of an icon group resource with these entries, in this order.
std::string write_icon_group(const std::vector<IconGroupImage>& images);

}  // namespace onefile
