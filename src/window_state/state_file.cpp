#include "window_state/state_file.h"

#include <array>
#include <cstdint>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace kelbrano::window_state {
namespace {

using Json = nlohmann::json;

enum class Member { width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen, other };

constexpr std::array<std::string_view, 10> member_names = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr unsigned all_members = (1u << member_names.size()) - 1;

Member member_named(std::string_view name) {
  for (size_t i = 0; i < member_names.size(); ++i)
    if (member_names[i] == name) return static_cast<Member>(i);
  return Member::other;
}

// Builds the map from the parser's events, refusing as early as possible.
// Depth 0: before the document; 1: inside the top-level object; 2: inside a
// record; 3 and more: inside the value of a member that is skipped.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  StateMap map;
  bool complete = false;

  bool null() override { return scalar_other(); }
  bool boolean(bool value) override {
    if (depth_ != 2 || pending_ == Member::other) return scalar_other();
    bool* target = nullptr;
    switch (pending_) {
      case Member::maximized: target = &record_.maximized; break;
      case Member::visible: target = &record_.visible; break;
      case Member::decorated: target = &record_.decorated; break;
      case Member::fullscreen: target = &record_.fullscreen; break;
      default: return false;  // an integer member
    }
    *target = value;
    return take();
  }
  bool number_integer(number_integer_t value) override { return integer(value < 0, value); }
  bool number_unsigned(number_unsigned_t value) override { return integer(false, value); }
  bool number_float(number_float_t, const string_t&) override { return scalar_other(); }
  bool string(string_t&) override { return scalar_other(); }
  bool binary(binary_t&) override { return scalar_other(); }

  bool start_object(std::size_t) override {
    switch (depth_) {
      case 0: break;
      case 1:
        record_ = WindowRecord{};
        seen_ = 0;
        names_.clear();
        break;
      case 2:
        if (pending_ != Member::other) return false;
        break;
      default: break;
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    if (depth_ == 2) {
      if (seen_ != all_members) return false;
      map.emplace(label_, record_);
    }
    if (--depth_ == 0) complete = true;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ < 2 || (depth_ == 2 && pending_ != Member::other)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      if (map.count(name)) return false;  // a label given twice
      label_ = name;
    } else if (depth_ == 2) {
      if (!names_.insert(name).second) return false;  // a member given twice
      pending_ = member_named(name);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value that is not one of the ten members' values: allowed only inside
  // a member that is skipped.
  bool scalar_other() {
    if (depth_ >= 3) return true;
    if (depth_ == 2 && pending_ == Member::other) return true;
    return false;
  }

  template <class T>
  bool integer(bool negative, T value) {
    if (depth_ != 2 || pending_ == Member::other) return scalar_other();
    // value is an int64_t when negative, else a uint64_t or a non-negative int64_t.
    const auto as_i64 = static_cast<int64_t>(value);
    uint32_t* unsigned_target = nullptr;
    int32_t* signed_target = nullptr;
    switch (pending_) {
      case Member::width: unsigned_target = &record_.width; break;
      case Member::height: unsigned_target = &record_.height; break;
      case Member::x: signed_target = &record_.x; break;
      case Member::y: signed_target = &record_.y; break;
      case Member::prev_x: signed_target = &record_.prev_x; break;
      case Member::prev_y: signed_target = &record_.prev_y; break;
      default: return false;  // a boolean member
    }
    if (unsigned_target) {
      if (negative) return false;
      if (static_cast<uint64_t>(value) > std::numeric_limits<uint32_t>::max()) return false;
      *unsigned_target = static_cast<uint32_t>(value);
    } else if (negative) {
      if (as_i64 < std::numeric_limits<int32_t>::min()) return false;
      *signed_target = static_cast<int32_t>(as_i64);
    } else {
      if (static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return false;
      *signed_target = static_cast<int32_t>(value);
    }
    return take();
  }

  // The pending member has been given its value.
  bool take() {
    seen_ |= 1u << static_cast<unsigned>(pending_);
    pending_ = Member::other;
    return true;
  }

  int depth_ = 0;
  std::string label_;
  WindowRecord record_;
  unsigned seen_ = 0;
  std::set<std::string, std::less<>> names_;
  Member pending_ = Member::other;
};

}  // namespace

std::optional<StateMap> parse_state(std::string_view text) {
  // No valid JSON text holds a raw NUL, and the parser would take one for
  // the end of the input, accepting whatever follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Reader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !reader.complete) return std::nullopt;
  return std::move(reader.map);
}

std::string serialize_state(const StateMap& map) {
  if (map.empty()) return "{}";
  // Written out directly, in one pass: each record costs the same however
  // many there are.
  std::string out = "{";
  bool first = true;
  for (const auto& [label, r] : map) {
    std::string key;
    try {
      key = Json(label).dump();  // throws on text that is not UTF-8
    } catch (const nlohmann::json::exception&) {
      continue;
    }
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += key;
    out += ": {\n    \"width\": ";
    out += std::to_string(r.width);
    out += ",\n    \"height\": ";
    out += std::to_string(r.height);
    out += ",\n    \"x\": ";
    out += std::to_string(r.x);
    out += ",\n    \"y\": ";
    out += std::to_string(r.y);
    out += ",\n    \"prev_x\": ";
    out += std::to_string(r.prev_x);
    out += ",\n    \"prev_y\": ";
    out += std::to_string(r.prev_y);
    out += ",\n    \"maximized\": ";
    out += r.maximized ? "true" : "false";
    out += ",\n    \"visible\": ";
    out += r.visible ? "true" : "false";
    out += ",\n    \"decorated\": ";
    out += r.decorated ? "true" : "false";
    out += ",\n    \"fullscreen\": ";
    out += r.fullscreen ? "true" : "false";
    out += "\n  }";
  }
  out += first ? "}" : "\n}";
  return out;
}

}  // namespace kelbrano::window_state
