#include "url/host.h"

#include "url/host_chars.h"
#include "url/idna.h"
#include "url/percent_encoding.h"
#include "text/utf8.h"

namespace url::detail {
namespace {

constexpr const char* kInvalidHost = "invalid host";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";

// Values above 2^32 are all alike to the IPv4 parser: they fail it.
constexpr uint64_t kTooBig = (uint64_t{1} << 32) + 1;

struct Ipv4Number {
  bool ok;
  uint64_t value;
};

Ipv4Number parse_ipv4_number(std::string_view input) {
  if (input.empty()) return {false, 0};
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return {true, 0};
  uint64_t value = 0;
  for (char ch : input) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(ch)) return {false, 0};
      digit = static_cast<unsigned>(hex_digit_value(ch));
    } else {
      if (ch < '0' || ch >= static_cast<char>('0' + radix)) return {false, 0};
      digit = static_cast<unsigned>(ch - '0');
    }
    value = value * radix + digit;
    if (value > kTooBig) value = kTooBig;
  }
  return {true, value};
}

const char* parse_opaque_host(std::string_view input, std::string& out, HostKind& kind) {
  for (char ch : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) return kInvalidHost;
  out.clear();
  percent_encode_append(out, input, EncodeSet::c0_control);
  kind = out.empty() ? HostKind::empty : HostKind::opaque;
  return nullptr;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  // A number ends in a digit, a hex digit or the 'x' of a bare "0x".
  if (domain.empty() || !(is_ascii_hex(domain.back()) || domain.back() == 'x' || domain.back() == 'X')) return false;
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char ch : last) digits = digits && is_ascii_digit(ch);
  return digits || parse_ipv4_number(last).ok;
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  // Strictly split on ".", dropping one empty last part.
  std::string_view parts[4];
  std::size_t count = 0;
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  for (std::size_t start = 0;;) {
    const std::size_t dot = input.find('.', start);
    if (count == 4) return std::nullopt;  // more than four parts
    parts[count++] = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  uint64_t numbers[4];
  for (std::size_t i = 0; i < count; ++i) {
    const Ipv4Number n = parse_ipv4_number(parts[i]);
    if (!n.ok) return std::nullopt;
    numbers[i] = n.value;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv4(std::string& out, uint32_t address) {
  char buf[16];
  int len = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (address >> shift) & 0xFF;
    if (part >= 100) buf[len++] = static_cast<char>('0' + part / 100);
    if (part >= 10) buf[len++] = static_cast<char>('0' + part / 10 % 10);
    buf[len++] = static_cast<char>('0' + part % 10);
    if (shift != 0) buf[len++] = '.';
  }
  out.append(buf, static_cast<std::size_t>(len));
}

void serialize_ipv6(std::string& out, const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexLower[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

const char* parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return kInvalidIpv6;
    out.push_back('[');
    serialize_ipv6(out, *address);
    out.push_back(']');
    kind = HostKind::ipv6;
    return nullptr;
  }
  if (is_opaque) return parse_opaque_host(input, out, kind);

  // The common case, an ASCII domain without percent-encoding: the domain
  // parser only lower-cases it and checks for forbidden code points.
  bool plain = true;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == '%') {
      plain = false;
      break;
    }
  }
  if (plain) {
    if (input.empty()) return kInvalidHost;
    out.resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      const char ch = input[i];
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return kInvalidHost;
      out[i] = ascii_lower(ch);
    }
  } else {
    std::string_view domain = input;
    thread_local std::string decoded;
    if (input.find('%') != std::string_view::npos) {
      if (decoded.capacity() > (std::size_t{1} << 16)) std::string().swap(decoded);
      decoded.clear();
      percent_decode_append(decoded, input);
      domain = decoded;
    }
    // Bytes that are not UTF-8 decode to U+FFFD, which the domain parser rejects.
    if (!text::is_valid_utf8(domain)) return kInvalidHost;
    if (!domain_to_ascii(domain, false, out)) return kInvalidHost;
  }
  if (ends_in_a_number(out)) {
    const auto address = parse_ipv4(out);
    if (!address) return kInvalidIpv4;
    out.clear();
    serialize_ipv4(out, *address);
    kind = HostKind::ipv4;
    return nullptr;
  }
  kind = HostKind::domain;
  return nullptr;
}

}  // namespace url::detail
