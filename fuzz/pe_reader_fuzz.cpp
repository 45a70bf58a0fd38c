// A PE image and its resource tree, read as list and verify read a downloaded file; every
// leaf's bytes are touched, so a view past the image shows under the address sanitizer.
#include <cstddef>
#include <cstdint>

#include "fuzz/reading_commands.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_tree.h"

namespace {

uint32_t touch(const onefile::ResourceNode& node) {
  uint32_t sum = static_cast<uint32_t>(node.name.text.size());
  for (const onefile::ResourceNode& child : node.children) sum += touch(child);
  for (const onefile::ResourceLeaf& leaf : node.leaves) {
    for (char byte : leaf.data) sum += static_cast<unsigned char>(byte);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view image(reinterpret_cast<const char*>(data), size);
  onefile::fuzz::run_reading_commands(image);
  onefile::is_pe_program(image);
  try {
    onefile::PeLayout layout = onefile::read_layout(image);
    onefile::pe_checksum(image);
    volatile uint32_t sum = touch(onefile::read_resource_tree(image, layout));
    (void)sum;
  } catch (const onefile::WindowsFormatError&) {
  }
  return 0;
}
