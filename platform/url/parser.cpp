// The basic URL parser: the state machine of the URL Standard, run over the
// UTF-8 bytes of the input. Every character that the machine looks at is ASCII,
// so a multi-byte character passes through as its bytes; the percent-encode
// sets hold every byte above 0x7E, so encoding byte by byte is encoding the
// character. States that only collect text (authority, host, port, path,
// query, fragment) scan ahead instead of stepping one code point a turn.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "url/encode_sets.h"
#include "url/host.h"
#include "url/host_chars.h"
#include "url/percent_encoding.h"
#include "url/scheme.h"
#include "url/url.h"
#include "text/utf8.h"

namespace url {
namespace detail {

namespace {

constexpr int kEof = -1;

constexpr const char* kMissingScheme = "missing scheme";
constexpr const char* kMissingHost = "missing host";
constexpr const char* kInvalidPort = "invalid port";
constexpr const char* kPortOutOfRange = "port out of range";
constexpr const char* kTooLong = "input too long";

enum class State : uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
constexpr bool is_tab_or_newline(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// A Windows drive letter: an ASCII letter, then ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != lower[i]) return false;
  return true;
}
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_lower(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals_lower(s, ".%2e") || iequals_lower(s, "%2e.") || iequals_lower(s, "%2e%2e");
}

// The URL being built. Its parts are kept apart while parsing and joined into
// one serialisation at the end. One instance per thread is reused, so parsing
// allocates little beyond the result's own string.
struct Builder {
  std::string cleaned;  // the input without tabs and newlines, ill-formed UTF-8 replaced, when it had any
  std::string scheme;
  SchemeType type = SchemeType::other;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;  // none: the host is null
  std::string host;
  int port = -1;  // -1: null
  bool opaque_path = false;
  std::string path;  // serialised: "/seg/seg" for a list, the text itself when opaque
  uint32_t segments = 0;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  void reset() {
    for (std::string* part : {&cleaned, &scheme, &username, &password, &host, &path, &query, &fragment})
      release_or_clear(*part);
    type = SchemeType::other;
    host_kind = HostKind::none;
    port = -1;
    opaque_path = false;
    segments = 0;
    has_query = false;
    has_fragment = false;
  }

  // Scratch space is kept between parses, but not what one huge input needed.
  static void release_or_clear(std::string& s) {
    if (s.capacity() > (std::size_t{1} << 16))
      std::string().swap(s);
    else
      s.clear();
  }

  bool special() const { return is_special(type); }

  void set_scheme(std::string_view s) {
    scheme.assign(s);
    type = scheme_type(scheme);
  }

  void copy_authority(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    host_kind = base.host_kind();
    host.assign(base.host().value_or(std::string_view()));
    port = base.port() ? *base.port() : -1;
  }

  void copy_path(const Url& base) {
    opaque_path = base.has_opaque_path();
    path.assign(base.path());
    segments = 0;
    if (!opaque_path)
      for (char ch : path) segments += ch == '/';
  }

  void copy_query(const Url& base) {
    has_query = base.query().has_value();
    query.assign(base.query().value_or(std::string_view()));
  }

  void clear_query() {
    has_query = false;
    query.clear();
  }

  std::string_view first_segment() const {
    if (segments == 0) return {};
    const std::size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }

  void shorten_path() {
    if (type == SchemeType::file && segments == 1 && is_normalized_windows_drive_letter(first_segment())) return;
    if (segments == 0) return;
    path.erase(path.rfind('/'));
    --segments;
  }

  void append_segment(std::string_view s) {
    path.push_back('/');
    path.append(s);
    ++segments;
  }
};

Builder& builder() {
  thread_local Builder b;
  return b;
}

// Trims leading and trailing C0 controls and spaces, drops tabs and newlines
// and replaces ill-formed UTF-8 with U+FFFD. Returns the input itself when
// nothing changes, else a view of b.cleaned.
std::string_view clean_input(std::string_view input, Builder& b) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && is_c0_control_or_space(static_cast<unsigned char>(input[begin]))) ++begin;
  while (end > begin && is_c0_control_or_space(static_cast<unsigned char>(input[end - 1]))) --end;
  input = input.substr(begin, end - begin);
  // Most input is printable ASCII: skip it eight bytes at a time, stopping at
  // a word holding a byte below 0x0E (tab, newline) or above 0x7F.
  const char* const data = input.data();
  const std::size_t size = input.size();
  std::size_t i = 0;
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (((w | ((w - kOnes * 0x0E) & ~w)) & kHigh) != 0) break;
  }
  bool clean = true;
  while (i < size && clean) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      clean = !is_tab_or_newline(c);
      ++i;
    } else {
      const text::Utf8Step st = text::utf8_step(input, i);
      clean = st.valid;
      i += st.length;
    }
  }
  if (clean) return input;
  std::string& out = b.cleaned;
  out.reserve(input.size() + 8);
  // Each run between tabs and newlines, repaired. They are ASCII, so a
  // sequence that one of them cuts short ends at the run's end either way.
  for (std::size_t k = 0; k < size;) {
    std::size_t e = k;
    while (e < size && !is_tab_or_newline(static_cast<unsigned char>(data[e]))) ++e;
    text::append_utf8_lossy(out, input.substr(k, e - k));
    k = e + 1;
  }
  return out;
}

}  // namespace

struct UrlFactory {
  static Url build(const Builder& b) {
    Url u;
    std::string& h = u.href_;
    const bool has_host = b.host_kind != HostKind::none;
    const bool credentials = !b.username.empty() || !b.password.empty();
    // Keeps a path that starts with an empty segment from reading as a host.
    const bool dot_prefix = !has_host && !b.opaque_path && b.segments > 1 && b.path.size() >= 2 && b.path[1] == '/';
    int port_digits = 0;
    if (has_host && b.port >= 0) port_digits = b.port >= 10000 ? 5 : b.port >= 1000 ? 4 : b.port >= 100 ? 3 : b.port >= 10 ? 2 : 1;
    h.reserve(b.scheme.size() + 1 +
              (has_host ? 2 + b.username.size() + (b.password.empty() ? 0 : 1 + b.password.size()) + credentials +
                              b.host.size() + (port_digits ? 1 + port_digits : 0)
                        : 0) +
              (dot_prefix ? 2 : 0) + b.path.size() + (b.has_query ? 1 + b.query.size() : 0) +
              (b.has_fragment ? 1 + b.fragment.size() : 0));
    h.append(b.scheme);
    u.scheme_end_ = static_cast<uint32_t>(h.size());
    h.push_back(':');
    u.scheme_type_ = static_cast<uint8_t>(b.type);
    u.host_kind_ = b.host_kind;
    if (has_host) {
      h.append("//");
      u.username_begin_ = static_cast<uint32_t>(h.size());
      h.append(b.username);
      u.username_end_ = static_cast<uint32_t>(h.size());
      if (!b.password.empty()) {
        h.push_back(':');
        u.password_begin_ = static_cast<uint32_t>(h.size());
        h.append(b.password);
        u.password_end_ = static_cast<uint32_t>(h.size());
      } else {
        u.password_begin_ = u.password_end_ = u.username_end_;
      }
      if (credentials) h.push_back('@');
      u.host_begin_ = static_cast<uint32_t>(h.size());
      h.append(b.host);
      u.host_end_ = static_cast<uint32_t>(h.size());
      if (b.port >= 0) {
        u.has_port_ = true;
        u.port_ = static_cast<uint16_t>(b.port);
        h.push_back(':');
        char digits[6];
        int n = 0;
        unsigned v = u.port_;
        do {
          digits[n++] = static_cast<char>('0' + v % 10);
          v /= 10;
        } while (v != 0);
        while (n > 0) h.push_back(digits[--n]);
      }
    } else {
      u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = u.scheme_end_ + 1;
      u.host_begin_ = u.host_end_ = u.scheme_end_ + 1;
      if (dot_prefix) h.append("/.");
    }
    u.opaque_path_ = b.opaque_path;
    u.path_begin_ = static_cast<uint32_t>(h.size());
    h.append(b.path);
    u.path_end_ = static_cast<uint32_t>(h.size());
    if (b.has_query) {
      u.has_query_ = true;
      h.push_back('?');
      u.query_begin_ = static_cast<uint32_t>(h.size());
      h.append(b.query);
      u.query_end_ = static_cast<uint32_t>(h.size());
    } else {
      u.query_begin_ = u.query_end_ = u.path_end_;
    }
    if (b.has_fragment) {
      u.has_fragment_ = true;
      h.push_back('#');
      u.fragment_begin_ = static_cast<uint32_t>(h.size());
      h.append(b.fragment);
      u.fragment_end_ = static_cast<uint32_t>(h.size());
    } else {
      u.fragment_begin_ = u.fragment_end_ = static_cast<uint32_t>(h.size());
    }
    return u;
  }
};

}  // namespace detail

ParseResult parse(std::string_view raw, const Url* base) {
  using namespace detail;
  auto fail = [](const char* why) {
    ParseResult r;
    r.error = why;
    return r;
  };
  // Positions are kept in 32 bits; anything near that size is no URL.
  if (raw.size() > std::numeric_limits<uint32_t>::max() / 4) return fail(kTooLong);

  Builder& b = builder();
  b.reset();
  const std::string_view in = clean_input(raw, b);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };

  State state = State::scheme_start;
  bool segment_open = false;  // the path state's current segment is already in b.path
  std::size_t segment_begin = 0;
  std::ptrdiff_t p = 0;

  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          b.scheme.push_back(ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme: {
        std::ptrdiff_t e = p;
        while (e < n && (is_ascii_alnum(in[e]) || in[e] == '+' || in[e] == '-' || in[e] == '.')) ++e;
        const std::size_t first = b.scheme.size();
        b.scheme.append(in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p)));
        for (std::size_t i = first; i < b.scheme.size(); ++i) b.scheme[i] = ascii_lower(b.scheme[i]);
        if (at(e) != ':') {
          // Not a scheme after all: start over without one.
          b.scheme.clear();
          state = State::no_scheme;
          p = -1;
          break;
        }
        p = e;
        b.type = scheme_type(b.scheme);
        if (b.type == SchemeType::file) {
          state = State::file;
        } else if (b.special() && base != nullptr && base->scheme() == b.scheme) {
          state = State::special_relative_or_authority;
        } else if (b.special()) {
          state = State::special_authority_slashes;
        } else if (at(p + 1) == '/') {
          state = State::path_or_authority;
          ++p;
        } else {
          b.opaque_path = true;
          state = State::opaque_path;
        }
        break;
      }

      case State::no_scheme:
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return fail(kMissingScheme);
        if (base->has_opaque_path()) {
          b.set_scheme(base->scheme());
          b.copy_path(*base);
          b.copy_query(*base);
          b.has_fragment = true;
          state = State::fragment;
        } else if (base->scheme() != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        b.set_scheme(base->scheme());
        if (c == '/' || (b.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          b.copy_authority(*base);
          b.copy_path(*base);
          b.copy_query(*base);
          if (c == '?') {
            b.has_query = true;
            b.query.clear();
            state = State::query;
          } else if (c == '#') {
            b.has_fragment = true;
            state = State::fragment;
          } else if (c != kEof) {
            b.clear_query();
            b.shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (b.special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          b.copy_authority(*base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority: {
        // The authority runs to the first '/', '?', '#' (or '\' when special);
        // credentials end at its last '@'. Earlier '@'s belong to them as
        // "%40", and the first ':' in them starts the password.
        std::ptrdiff_t e = p;
        std::ptrdiff_t last_at = -1;
        const bool special = b.special();
        for (; e < n; ++e) {
          const char ch = in[e];
          if (ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\')) break;
          if (ch == '@') last_at = e;
        }
        if (last_at >= 0) {
          // Inner '@'s and later ':'s are in the userinfo set: "%40", "%3A".
          const std::string_view userinfo = in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(last_at - p));
          const std::size_t colon = userinfo.find(':');
          append_encoded(b.username, userinfo.substr(0, colon), EncodeSet::userinfo);
          if (colon != std::string_view::npos)
            append_encoded(b.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
          if (last_at + 1 == e) return fail(kMissingHost);
          p = last_at;  // the host starts after the '@'
        } else {
          --p;
        }
        state = State::host;
        break;
      }

      case State::host: {
        std::ptrdiff_t e = p;
        bool inside_brackets = false;
        const bool special = b.special();
        for (; e < n; ++e) {
          const char ch = in[e];
          if (ch == ':' && !inside_brackets) break;
          if (ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\')) break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
        }
        const std::string_view text = in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p));
        if (at(e) == ':') {
          if (text.empty()) return fail(kMissingHost);
          if (const char* why = parse_host(text, !special, b.host, b.host_kind)) return fail(why);
          state = State::port;
          p = e;
        } else {
          if (special && text.empty()) return fail(kMissingHost);
          if (const char* why = parse_host(text, !special, b.host, b.host_kind)) return fail(why);
          state = State::path_start;
          p = e - 1;
        }
        break;
      }

      case State::port: {
        std::ptrdiff_t e = p;
        long value = 0;
        for (; e < n && is_ascii_digit(in[e]); ++e) {
          value = value * 10 + (in[e] - '0');
          if (value > 65535) value = 65536;
        }
        const int stop = at(e);
        if (stop == kEof || stop == '/' || stop == '?' || stop == '#' || (b.special() && stop == '\\')) {
          if (e > p) {
            if (value > 65535) return fail(kPortOutOfRange);
            b.port = value == default_port(b.type) ? -1 : static_cast<int>(value);
          }
          state = State::path_start;
          p = e - 1;
        } else {
          return fail(kInvalidPort);
        }
        break;
      }

      case State::file:
        b.set_scheme("file");
        b.host_kind = HostKind::empty;
        b.host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme() == "file") {
          b.host_kind = base->host_kind();
          b.host.assign(base->host().value_or(std::string_view()));
          b.copy_path(*base);
          b.copy_query(*base);
          if (c == '?') {
            b.has_query = true;
            b.query.clear();
            state = State::query;
          } else if (c == '#') {
            b.has_fragment = true;
            state = State::fragment;
          } else if (c != kEof) {
            b.clear_query();
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              b.shorten_path();
            } else {
              b.path.clear();
              b.segments = 0;
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            b.host_kind = base->host_kind();
            b.host.assign(base->host().value_or(std::string_view()));
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) && !base->has_opaque_path()) {
              const std::string_view base_path = base->path();
              const std::size_t end = base_path.find('/', 1);
              const std::string_view first =
                  base_path.empty() ? std::string_view()
                                    : base_path.substr(1, end == std::string_view::npos ? end : end - 1);
              if (is_normalized_windows_drive_letter(first)) b.append_segment(first);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host: {
        std::ptrdiff_t e = p;
        for (; e < n; ++e) {
          const char ch = in[e];
          if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
        }
        const std::string_view text = in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p));
        p = e - 1;
        if (is_windows_drive_letter(text)) {
          // Not a host but the first path segment.
          segment_begin = b.path.size();
          b.path.push_back('/');
          b.path.append(text);
          segment_open = true;
          state = State::path;
        } else if (text.empty()) {
          b.host_kind = HostKind::empty;
          b.host.clear();
          state = State::path_start;
        } else {
          if (const char* why = parse_host(text, false, b.host, b.host_kind)) return fail(why);
          if (b.host == "localhost") {
            b.host.clear();
            b.host_kind = HostKind::empty;
          }
          state = State::path_start;
        }
        break;
      }

      case State::path_start:
        if (b.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          b.has_query = true;
          state = State::query;
        } else if (c == '#') {
          b.has_fragment = true;
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path: {
        // One segment, written into b.path as it is read.
        if (!segment_open) {
          segment_begin = b.path.size();
          b.path.push_back('/');
        }
        segment_open = false;
        const bool special = b.special();
        std::ptrdiff_t e = p;
        while (e < n && in[e] != '/' && in[e] != '?' && in[e] != '#' && !(special && in[e] == '\\')) ++e;
        append_encoded(b.path, in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p)), EncodeSet::path);
        p = e;
        const int stop = at(e);
        const bool slash_follows = stop == '/' || (special && stop == '\\');
        const std::string_view segment = std::string_view(b.path).substr(segment_begin + 1);
        if (is_double_dot_segment(segment)) {
          b.path.resize(segment_begin);
          b.shorten_path();
          if (!slash_follows) b.append_segment({});
        } else if (is_single_dot_segment(segment)) {
          b.path.resize(segment_begin);
          if (!slash_follows) b.append_segment({});
        } else {
          if (b.type == SchemeType::file && b.segments == 0 && is_windows_drive_letter(segment))
            b.path[segment_begin + 2] = ':';
          ++b.segments;
        }
        if (stop == '?') {
          b.has_query = true;
          state = State::query;
        } else if (stop == '#') {
          b.has_fragment = true;
          state = State::fragment;
        }
        break;
      }

      case State::opaque_path: {
        std::ptrdiff_t e = p;
        while (e < n && in[e] != '?' && in[e] != '#') ++e;
        append_encoded(b.path, in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p)),
                       EncodeSet::c0_control);
        // A space is kept, except right before the query or fragment.
        if (e < n && e > p && in[e - 1] == ' ') {
          b.path.pop_back();
          b.path.append("%20");
        }
        p = e;
        if (at(e) == '?') {
          b.has_query = true;
          state = State::query;
        } else if (at(e) == '#') {
          b.has_fragment = true;
          state = State::fragment;
        }
        break;
      }

      case State::query: {
        const EncodeSet set = b.special() ? EncodeSet::special_query : EncodeSet::query;
        std::ptrdiff_t e = p;
        while (e < n && in[e] != '#') ++e;
        append_encoded(b.query, in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p)), set);
        p = e;
        if (e < n) {
          b.has_fragment = true;
          state = State::fragment;
        }
        break;
      }

      case State::fragment:
        append_encoded(b.fragment, in.substr(static_cast<std::size_t>(p)), EncodeSet::fragment);
        p = n;
        break;
    }
    if (p >= n) break;
    ++p;
  }

  ParseResult result;
  result.url = UrlFactory::build(b);
  return result;
}

}  // namespace url
