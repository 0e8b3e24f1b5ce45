/*
 * Builds the launcher's address, percent-encoding the return address so that an "&" or "%" of its
 * own cannot split or alter the fragment's fields.
 */
#include "shell/launcher_address.h"

namespace shell {

namespace {

// As the page's encodeURIComponent: what URLSearchParams decodes back to
// the same text ("+" and "&" included).
std::string encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned keeps both hex indexes within 0 to 15: byte 0xE9 gives "%E9", where a negative char
  // would index before the table.
  for (const unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                       c == '\'' || c == '(' || c == ')';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string launcher_address(std::string_view app_origin, std::string_view app_path,
                             const LauncherReturn& what) {
  std::string address = std::string(app_origin) + "/" + std::string(app_path);
  std::string fragment;
  if (!what.return_to.empty()) fragment = "return=" + encode_component(what.return_to);
  // Without a return address the fragment is just "held"; with neither field, the address gets no
  // "#".
  if (what.held) fragment += fragment.empty() ? "held" : "&held";
  if (!fragment.empty()) address += "#" + fragment;
  return address;
}

}  // namespace shell
