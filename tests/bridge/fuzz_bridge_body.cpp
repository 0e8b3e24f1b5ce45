// libFuzzer target for the bridge's readers of what pages send: the request
// body, the message channel's message and the JSON object reader under both.
//
// The first byte chooses a nesting depth: the rest of the input is wrapped
// in that many arrays inside the arguments of a body (255 stands for
// 100,000), so that every run also goes deep. Besides crashes, stack
// exhaustion and undefined behaviour, it checks the reader against
// nlohmann's parser (whose accept() builds no tree): within the depth bound
// both take and refuse the same texts, and every member's value means what
// nlohmann reads there; beyond it the reader refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/bridge_json.h"
#include "shell/bridge_wire.h"

namespace {

using nlohmann::json;

void require(bool ok, const char* what, std::string_view subject) {
  if (ok) return;
  const int shown = static_cast<int>(subject.size() > 400 ? 400 : subject.size());
  std::fprintf(stderr, "violated: %s\nsubject: %.*s\n", what, shown, subject.data());
  std::abort();
}

// The deepest nesting nlohmann sees, through its iterative SAX parser; -1
// when it refuses the text, -2 when only for a number beyond a double's
// range (which the reader, like the grammar, takes).
class DepthCounter : public nlohmann::json_sax<json> {
 public:
  std::size_t depth = 0, deepest = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.id;
    return false;
  }
  int error = 0;

 private:
  bool open() {
    if (++depth > deepest) deepest = depth;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
};

long nlohmann_depth(std::string_view text) {
  DepthCounter counter;
  if (!json::sax_parse(text, &counter, json::input_format_t::json, /*strict=*/true))
    return counter.error == 406 ? -2 : -1;
  return long(counter.deepest);
}

void check_reader(std::string_view text) {
  const auto members = shell::json_object_members(text);
  // nlohmann stops at a NUL byte and skips a leading byte-order mark; the
  // reader takes neither. Texts with them, or with a number that nlohmann
  // finds too large, are not compared further.
  const bool nul_or_mark = text.find('\0') != std::string_view::npos || text.substr(0, 3) == "\xEF\xBB\xBF";
  require(!(members && nul_or_mark), "the reader takes no NUL byte and no byte-order mark", text);
  const long depth = nlohmann_depth(text);
  if (nul_or_mark || depth == -2) return;
  std::size_t start = text.find_first_not_of(" \t\r\n");
  const bool object = start != std::string_view::npos && text[start] == '{';

  if (members) {
    require(depth >= 1 && object, "what the reader takes, nlohmann takes as an object", text);
    require(std::size_t(depth) <= shell::json_max_depth, "what the reader takes is within the depth bound", text);
    const json whole = json::parse(text);
    std::size_t unique = 0;
    for (const auto& m : *members) {
      bool repeated = false;
      shell::json_find(*members, m.name, &repeated);
      if (repeated) continue;
      ++unique;
      const auto it = whole.find(m.name);
      require(it != whole.end(), "every member name is one nlohmann reads", text);
      require(json::parse(m.value) == *it, "every member value is the one nlohmann reads", text);
      if (it->is_string()) require(shell::json_string_value(m.value) == it->get<std::string>(), "strings decode alike", text);
      if (it->is_number_unsigned() && m.value.find_first_not_of("0123456789") == std::string_view::npos)
        require(shell::json_unsigned_value(m.value) == it->get<std::uint64_t>(), "unsigned integers read alike", text);
    }
    require(unique <= whole.size(), "no member appears that nlohmann does not see", text);
  } else if (depth >= 1 && object) {
    require(std::size_t(depth) > shell::json_max_depth, "the reader refuses an object only for its depth", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // The input as it is: the reader, and both transports' parsers.
  check_reader(rest);
  const auto body = shell::parse_bridge_body(rest);
  if (body) require(shell::json_object_members(body->args_json).has_value(), "arguments are an object", rest);
  const auto message = shell::parse_bridge_message(rest);
  if (message && message->body)
    require(shell::json_object_members(message->body->args_json).has_value(), "message arguments are an object", rest);

  // The input deep inside a body's arguments.
  const std::size_t depth = data[0] == 255 ? 100000 : data[0];
  std::string deep = "{\"key\":\"\",\"args\":{\"a\":";
  deep.append(depth, '[');
  deep += rest;
  deep.append(depth, ']');
  deep += "}}";
  const auto deep_body = shell::parse_bridge_body(deep);
  if (depth + 2 > shell::json_max_depth) require(!deep_body, "a body deeper than the bound is refused", deep);
  if (depth <= 255) check_reader(deep);
  return 0;
}
