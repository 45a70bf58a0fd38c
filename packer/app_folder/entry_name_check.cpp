/*
 * Decides whether a name can be given to an entry by splitting it at its backslashes and testing
 * the pieces. entry_name_problem checks the whole length first, then passes the components in
 * order to component_problem. The first objection found is returned as text for the user, and
 * nullopt means that no check objected.
 */
#include "packer/app_folder/entry_name_check.h"

#include "format/ascii_case.h"
#include "format/entry_name.h"
#include "format/payload_format.h"

namespace onefile {

std::u16string fold_ascii_case(std::u16string name) {
  for (char16_t& unit : name) unit = ascii_upper(unit);
  return name;
}

// A name with n backslashes gives n + 1 components: u"a\\" gives "a" and "", and an empty name
// gives one empty component. Keeping the empty ones is what lets component_problem refuse leading,
// trailing and doubled backslashes.
std::vector<std::u16string> name_components(const std::u16string& name) {
  std::vector<std::u16string> components;
  size_t start = 0;
  while (true) {
    size_t end = name.find(u'\\', start);
    components.push_back(name.substr(start, end == std::u16string::npos ? end : end - start));
    if (end == std::u16string::npos) return components;
    start = end + 1;
  }
}

std::optional<std::string> component_problem(const std::u16string& component) {
  // This check has to stay first, because back() further down needs a non-empty string.
  if (component.empty()) return "the name has an empty component";
  if (component == u"." || component == u"..") return "the name has a \".\" or \"..\" component";
  for (char16_t unit : component) {
    if (unit < 32) return "the name holds a control character";
    if (std::u16string_view(u"<>:\"/\\|?*").find(unit) != std::u16string_view::npos) {
      return "the name holds one of the characters < > : \" / \\ | ? * that Windows file names cannot hold";
    }
  }
  if (component.back() == u'.' || component.back() == u' ') return "a part of the name ends with a dot or a space, which Windows drops";
  if (is_device_name(component.data(), component.size())) {
    return "a part of the name is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$)";
  }
  return std::nullopt;
}

std::optional<std::string> entry_name_problem(const std::u16string& name) {
  if (name.size() > kNameBufferUnits - 1) {
    return "the name is " + std::to_string(name.size()) + " UTF-16 units long, over the " +
           std::to_string(kNameBufferUnits - 1) + " the launcher can read";
  }
  for (const std::u16string& component : name_components(name)) {
    if (auto problem = component_problem(component)) return problem;
  }
  // Implied by the checks above; kept so that no name the launcher refuses can slip through.
  if (!is_safe_entry_name(name.data(), name.size())) return "the launcher refuses the name as unsafe";
  return std::nullopt;
}

}  // namespace onefile
