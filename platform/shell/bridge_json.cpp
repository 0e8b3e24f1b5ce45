#include "shell/bridge_json.h"

#include "text/utf8.h"

namespace shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::size_t pos() const { return i_; }
  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // A string token; its decoded content is appended to *out unless out is null.
  bool string(std::string* out) {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      std::size_t length = 1;
      if (c >= 0x80) {
        const text::Utf8Step step = text::utf8_step(s_, i_);
        if (!step.valid) return false;
        length = step.length;
      }
      if (out) out->append(s_.substr(i_, length));
      i_ += length;
    }
    return false;
  }

  // One value with at most `depth_left` objects and arrays open at once.
  // Iterative: `open` holds the closing character of each open container.
  bool value(std::size_t depth_left) {
    std::string open;
    for (;;) {
      skip_space();
      const char c = peek();
      if (c == '{' || c == '[') {
        if (open.size() == depth_left) return false;
        ++i_;
        open.push_back(c == '{' ? '}' : ']');
        skip_space();
        if (!take(open.back())) {
          if (open.back() == '}' && !member_name()) return false;
          continue;  // the container's first element
        }
        open.pop_back();  // an empty container is a whole value
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number()) return false;
      } else if (!literal()) {
        return false;
      }
      // A value ended: close the containers that end here, or go on to the
      // next element of the innermost one.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        if (take(',')) {
          if (open.back() == '}' && !member_name()) return false;
          break;
        }
        if (!take(open.back())) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool hex4(std::uint32_t* cp) {
    if (s_.size() - i_ < 4) return false;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v <<= 4;
      if (is_digit(h)) v |= std::uint32_t(h - '0');
      else if (h >= 'a' && h <= 'f') v |= std::uint32_t(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= std::uint32_t(h - 'A' + 10);
      else return false;
    }
    *cp = v;
    return true;
  }

  // At a backslash inside a string.
  bool escape(std::string* out) {
    ++i_;
    if (i_ >= s_.size()) return false;
    const char e = s_[i_++];
    char plain;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (!take('\\') || !take('u') || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) text::append_utf8(*out, char32_t(cp));
        return true;
      }
      default: return false;
    }
    if (out) out->push_back(plain);
    return true;
  }

  bool digits() {
    if (!is_digit(peek())) return false;
    while (is_digit(peek())) ++i_;
    return true;
  }

  bool number() {
    take('-');
    if (!take('0') && !digits()) return false;
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return false;
  }

  // A member's name and its colon, inside an object.
  bool member_name() {
    skip_space();
    if (!string(nullptr)) return false;
    skip_space();
    return take(':');
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> json_object_members(std::string_view text) {
  Reader r(text);
  r.skip_space();
  if (!r.take('{')) return std::nullopt;
  std::vector<JsonMember> members;
  r.skip_space();
  if (!r.take('}')) {
    for (;;) {
      r.skip_space();
      JsonMember member;
      if (!r.string(&member.name)) return std::nullopt;
      r.skip_space();
      if (!r.take(':')) return std::nullopt;
      r.skip_space();
      const std::size_t start = r.pos();
      if (!r.value(json_max_depth - 1)) return std::nullopt;
      member.value = text.substr(start, r.pos() - start);
      members.push_back(std::move(member));
      r.skip_space();
      if (r.take(',')) continue;
      if (r.take('}')) break;
      return std::nullopt;
    }
  }
  r.skip_space();
  if (!r.at_end()) return std::nullopt;
  return members;
}

const JsonMember* json_find(const std::vector<JsonMember>& members, std::string_view name, bool* repeated) {
  const JsonMember* found = nullptr;
  for (const JsonMember& m : members) {
    if (m.name != name) continue;
    if (found) *repeated = true;
    found = &m;
  }
  return found;
}

std::optional<std::string> json_string_value(std::string_view value) {
  Reader r(value);
  std::string out;
  if (!r.string(&out) || !r.at_end()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> json_unsigned_value(std::string_view value) {
  if (value.empty() || (value.size() > 1 && value.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = std::uint64_t(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace shell
