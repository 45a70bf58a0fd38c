/*
 * Finds the one target spec record in a launcher image by its magic bytes and reads or overwrites
 * the text area behind it. That area is a fixed number of 16-bit units: the spec, a NUL, then the
 * build settings. Readers and the stamper all go through find_record, so they agree on the place
 * and the capacity. Stamping changes bytes in place and keeps the image's size.
 */
#include "packer/pe/target_spec_stamp.h"

#include <algorithm>
#include <cstdint>

#include "format/target_spec_record.h"
#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

// `offset` is the file position of the magic; `capacity` counts 16-bit units of text, not bytes.
struct RecordPlace {
  uint64_t offset;
  uint32_t capacity;
};

// Searches the file data of every section but the resources', where a payload may hold
// any bytes, the stub's own copy of the launcher included.
RecordPlace find_record(std::string_view image) {
  PeLayout layout = read_layout(image);
  uint32_t resources = layout.directory(image, win::kResourceDirectory).rva;
  const std::string_view magic(ONEFILE_TARGET_SPEC_MAGIC, kTargetSpecMagicBytes);
  size_t found = 0;
  uint64_t offset = 0;
  for (const Section& section : layout.sections) {
    // An RVA of 0 means the image has no resources, and then no section is skipped.
    if (resources != 0 && section.holds(resources)) continue;
    if (section.raw_offset > image.size()) continue;
    std::string_view data = image.substr(section.raw_offset, section.raw_size);
    // Goes on one byte after each hit, so all matches are counted. Two make the choice ambiguous
    // and are refused like none at all.
    for (size_t at = data.find(magic); at != std::string_view::npos; at = data.find(magic, at + 1)) {
      ++found;
      offset = section.raw_offset + at;
    }
  }
  if (found != 1) {
    throw WindowsFormatError(found == 0 ? "no target spec record (not a launcher of this version)"
                             : "more than one target spec record");
  }
  uint32_t capacity = get32(image, offset + kTargetSpecCapacityOffset);
  // Two bytes per unit, computed in 64 bits so that a huge capacity cannot wrap. Once this passes,
  // every unit below `capacity` lies inside the image.
  if (offset + kTargetSpecTextOffset + 2 * static_cast<uint64_t>(capacity) > image.size() || capacity == 0) {
    throw WindowsFormatError("the target spec record is damaged");
  }
  return {offset, capacity};
}

uint16_t text_unit(std::string_view image, const RecordPlace& record, uint32_t unit) {
  return get16(image, record.offset + kTargetSpecTextOffset + 2 * uint64_t{unit});
}

}  // namespace

std::u16string read_target_spec(std::string_view image) {
  RecordPlace record = find_record(image);
  std::u16string spec;
  // Stops one unit before the capacity, so the spec has at most capacity - 1 units even when no
  // NUL is found.
  for (uint32_t unit = 0; unit + 1 < record.capacity; ++unit) {
    char16_t value = text_unit(image, record, unit);
    if (value == u'\0') break;
    spec.push_back(value);
  }
  return spec;
}

BuildSettings read_stamped_settings(std::string_view image, SettingsRecord* how) {
  RecordPlace record = find_record(image);
  // The settings start after the spec's NUL: with capacity 100 and a spec of 9 units they start at
  // unit 10 and have 90 units. A spec that fills the record leaves 0.
  uint32_t after_spec = static_cast<uint32_t>(read_target_spec(image).size()) + 1;
  BuildSettings settings;
  SettingsRecord read = read_build_settings([&](size_t unit) { return text_unit(image, record, after_spec + static_cast<uint32_t>(unit)); },
                                            record.capacity - std::min(after_spec, record.capacity), settings);
  if (how != nullptr) *how = read;
  return settings;
}

std::string_view error_dialog_name(ErrorDialog dialog) { return dialog == ErrorDialog::kNever ? "never" : "auto"; }

std::string_view reuse_check_name(ReuseCheck check) { return check == ReuseCheck::kMetadata ? "metadata" : "content"; }

void stamp_target_spec(std::string& image, const std::u16string& spec, const BuildSettings& settings) {
  RecordPlace record = find_record(image);
  // The longest spec the launcher expands, where the record leaves room for its NUL and
  // the settings.
  size_t needed = write_build_settings(settings, [](size_t, uint16_t) {}, SIZE_MAX);
  // With capacity 100 and 20 units of settings, 79 remain for the spec: 79 + 1 + 20 = 100.
  size_t longest = std::min<size_t>(kPathBufferUnits - 1, record.capacity > needed ? record.capacity - 1 - needed : 0);
  if (spec.size() > longest) {
    throw WindowsFormatError("the target spec has " + std::to_string(spec.size()) + " characters; the stub holds at most " +
                             std::to_string(longest));
  }
  std::u16string text(record.capacity, u'\0');
  text.replace(0, spec.size(), spec);
  write_build_settings(settings, [&](size_t unit, uint16_t value) { text[spec.size() + 1 + unit] = value; },
                       record.capacity - (spec.size() + 1));
  // Writes the whole capacity, zeros included, so that nothing of a longer spec stamped earlier
  // remains.
  for (uint32_t unit = 0; unit < record.capacity; ++unit) {
    put16(image, record.offset + kTargetSpecTextOffset + 2 * uint64_t{unit}, text[unit]);
  }
}

}  // namespace onefile
