#include "url/percent_encoding.h"

#include <array>

#include "url/utf8.h"

namespace url {
namespace {

using Table = std::array<uint8_t, 256>;

// One bit per set, indexed by EncodeSet.
constexpr uint8_t bit(EncodeSet s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }

constexpr Table make_table() {
  Table t{};
  auto add = [&t](uint8_t sets, std::string_view chars) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= sets;
  };
  for (unsigned c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7E) t[c] = 0xFF;  // the C0 control set is in every set
  const uint8_t form = bit(EncodeSet::form_urlencoded);
  const uint8_t component = form | bit(EncodeSet::component);
  const uint8_t userinfo = component | bit(EncodeSet::userinfo);
  const uint8_t path = userinfo | bit(EncodeSet::path);
  const uint8_t query = path | bit(EncodeSet::query) | bit(EncodeSet::special_query);
  add(bit(EncodeSet::fragment), " \"<>`");
  add(query, " \"#<>");
  add(bit(EncodeSet::special_query) | form, "'");
  add(path, "?^`{}");
  add(userinfo, "/:;=@[\\]|");
  add(component, "$%&+,");
  add(form, "!()~");
  return t;
}

constexpr Table kTable = make_table();
constexpr char kHex[] = "0123456789ABCDEF";

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void append_encoded_byte(std::string& out, unsigned char b) {
  const char buf[3] = {'%', kHex[b >> 4], kHex[b & 15]};
  out.append(buf, 3);
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kTable[byte] & bit(set)) != 0; }

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set, bool space_as_plus) {
  const uint8_t mask = bit(set);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      if (space_as_plus && b == ' ')
        out.push_back('+');
      else if (kTable[b] & mask)
        append_encoded_byte(out, b);
      else
        out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const detail::Utf8Step st = detail::utf8_step(utf8, i);
    const std::string_view bytes = st.valid ? utf8.substr(i, st.length) : detail::kReplacementUtf8;
    for (char ch : bytes) append_encoded_byte(out, static_cast<unsigned char>(ch));
    i += st.length;
  }
}

std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_append(out, utf8, set, space_as_plus);
  return out;
}

void percent_decode_append(std::string& out, std::string_view input) {
  const std::size_t n = input.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (input[i] == '%' && i + 2 < n) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  percent_decode_append(out, input);
  return out;
}

}  // namespace url
