// The PE resource writer on a fuzzed stub (the seeds are real programs, so mutations reach
// their resources too). The writer must either refuse with a message, or write an image
// that reads back with the payload present, every other resource kept and a valid checksum.
// The check a pack makes before its payload exists must refuse the same stubs, with the
// same message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/reading_commands.h"
#include "packer/payload_writing/payload_resource.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_tree.h"
#include "packer/pe/resource_writer.h"

namespace {

using onefile::ResourceLeaf;
using onefile::ResourceNode;

// A leaf as its path of names (text or id) and its data entry's fields.
using Name = std::pair<std::u16string, uint32_t>;
using LeafRecord = std::tuple<std::vector<Name>, std::string_view, uint32_t, uint32_t>;

bool is_payload_path(const std::vector<Name>& path) {
  const onefile::ResourceKey& key = onefile::kPayloadResourceKey;
  return path.size() >= 2 && path[0] == Name{u"", key.type} && path[1] == Name{u"", key.name};
}

// Every leaf outside the payload's type and name, in a fixed order.
void collect(const ResourceNode& node, std::vector<Name>& path, std::vector<LeafRecord>& leaves) {
  for (const ResourceNode& child : node.children) {
    path.push_back({child.name.text, child.name.id});
    collect(child, path, leaves);
    path.pop_back();
  }
  if (is_payload_path(path)) return;
  for (const ResourceLeaf& leaf : node.leaves) {
    std::vector<Name> leaf_path = path;
    leaf_path.push_back({u"", leaf.language});
    leaves.emplace_back(leaf_path, leaf.data, leaf.code_page, leaf.reserved);
  }
}

std::vector<LeafRecord> other_leaves(const ResourceNode& root) {
  std::vector<Name> path;
  std::vector<LeafRecord> leaves;
  collect(root, path, leaves);
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace onefile;
  std::string_view stub(reinterpret_cast<const char*>(data), size);
  const std::string payload = "QFZ" + std::string(61, '\x5A');
  std::string check_refusal;
  try {
    check_takes_resources(stub, kPayloadResourceKey, {});
  } catch (const WindowsFormatError& error) {
    check_refusal = error.what();
  }
  std::ostringstream out;
  try {
    write_with_resource(stub, kPayloadResourceKey, payload, out);
  } catch (const WindowsFormatError& error) {
    if (std::string_view(error.what()).empty()) fuzz::fail("the writer refused without a message");
    if (check_refusal.empty()) fuzz::fail("the check before packing takes a stub that the writer refuses");
    if (check_refusal != error.what()) fuzz::fail("the check before packing and the writer refuse with different messages");
    return 0;
  }
  if (!check_refusal.empty()) fuzz::fail("the check before packing refuses a stub that the writer takes");
  std::string image = std::move(out).str();
  try {
    PeLayout layout = read_layout(image);
    ResourceNode written = read_resource_tree(image, layout);
    const ResourceLeaf* leaf = find_leaf(written, kPayloadResourceKey);
    if (leaf == nullptr || leaf->data != payload) fuzz::fail("the written image does not carry the payload");
    PeLayout stub_layout = read_layout(stub);
    if (other_leaves(written) != other_leaves(read_resource_tree(stub, stub_layout))) {
      fuzz::fail("the written image lost or changed a resource of the stub");
    }
    if (pe_checksum(image) != get32(image, layout.optional_field(offsetof(win::OptionalHeaderStart, check_sum)))) {
      fuzz::fail("the written image's checksum is wrong");
    }
  } catch (const WindowsFormatError& error) {
    std::fprintf(stderr, "reading the written image back: %s\n", error.what());
    fuzz::fail("the written image cannot be read back");
  }
  return 0;
}
