// How the entry index a packed executable carries stands against the payload beside it,
// in the words list and verify show. The launcher uses an index only when it is well
// formed and bound to its payload; verify also holds its entries against the payload's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/payload_writing/payload_layout.h"

namespace onefile {

enum class IndexStanding { none, malformed, unbound, bound };

struct EntryIndexFinding {
  IndexStanding standing = IndexStanding::none;
  std::string_view bytes;  // the index resource, empty when there is none
};

/// The index that the executable `image` carries as RT_RCDATA 28 beside `payload` (its
/// resource 27), and how it stands. Throws WindowsFormatError as find_resource does.
EntryIndexFinding find_entry_index(std::string_view image, std::string_view payload);

/// The line list shows, "index: " and then how the index stands: none; its entries and
/// bytes, bound to the payload; or why the launcher ignores it.
std::string index_summary(const EntryIndexFinding& finding);

/// What verify reports of an index, nullopt when there is none or it agrees with the
/// payload: malformed, bound to another payload (size or hash), or bound with a count of
/// entries or an entry (name, size, checksum) other than the payload's `entries`; of the
/// entries, the first that differs is named.
std::optional<std::string> index_problem(const EntryIndexFinding& finding, std::string_view payload,
                                         const std::vector<EntryHeader>& entries);

}  // namespace onefile
