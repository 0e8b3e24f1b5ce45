// Reading and writing the text of the window-state file.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "window_state/state_file.h"

namespace ws = kelbrano::window_state;

namespace {

// The ten members of a valid record, in file order.
std::vector<std::pair<std::string, std::string>> valid_members() {
  return {{"width", "800"},    {"height", "600"},    {"x", "10"},           {"y", "20"},
          {"prev_x", "1"},     {"prev_y", "2"},      {"maximized", "false"}, {"visible", "true"},
          {"decorated", "true"}, {"fullscreen", "false"}};
}

std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + members[i].first + "\": " + members[i].second;
  }
  return text + "}";
}

std::string file_of(const std::string& record) { return "{\"main\": " + record + "}"; }

std::string with_value(const std::string& name, const std::string& value) {
  auto members = valid_members();
  for (auto& m : members)
    if (m.first == name) m.second = value;
  return file_of(object_of(members));
}

std::string without(const std::string& name) {
  auto members = valid_members();
  std::erase_if(members, [&](const auto& m) { return m.first == name; });
  return file_of(object_of(members));
}

const ws::WindowRecord valid_record{800, 600, 10, 20, 1, 2, false, true, true, false};

bool is_integer_member(const std::string& name) {
  return name == "width" || name == "height" || name == "x" || name == "y" || name == "prev_x" ||
         name == "prev_y";
}

struct Case {
  std::string what;
  std::string text;
};

std::vector<Case> malformed_files() {
  std::vector<Case> cases;
  for (const auto& [name, _] : valid_members()) {
    cases.push_back({"missing " + name, without(name)});
    // A value of every other JSON type than the member's own.
    std::vector<std::string> wrong = is_integer_member(name)
                                         ? std::vector<std::string>{"true", "null", "\"1\"", "1.5", "1.0",
                                                                    "1e2", "[1]", "{}"}
                                         : std::vector<std::string>{"1", "0", "null", "\"true\"", "[]", "{}"};
    for (const auto& value : wrong) cases.push_back({name + " = " + value, with_value(name, value)});
  }
  // Out of range.
  cases.push_back({"width -1", with_value("width", "-1")});
  cases.push_back({"width 2^32", with_value("width", "4294967296")});
  cases.push_back({"height 2^64", with_value("height", "18446744073709551616")});
  cases.push_back({"x 2^31", with_value("x", "2147483648")});
  cases.push_back({"y -2^31-1", with_value("y", "-2147483649")});
  cases.push_back({"prev_x 2^32", with_value("prev_x", "4294967296")});
  cases.push_back({"prev_y -2^63", with_value("prev_y", "-9223372036854775808")});
  // Names given twice.
  {
    auto members = valid_members();
    members.push_back({"width", "800"});
    cases.push_back({"width twice, same value", file_of(object_of(members))});
  }
  {
    auto members = valid_members();
    members.insert(members.begin(), {"maximized", "true"});
    cases.push_back({"maximized twice", file_of(object_of(members))});
  }
  {
    auto members = valid_members();
    members.push_back({"extra", "1"});
    members.push_back({"extra", "2"});
    cases.push_back({"an extra member twice", file_of(object_of(members))});
  }
  const std::string record = object_of(valid_members());
  cases.push_back({"a label twice", "{\"main\": " + record + ", \"main\": " + record + "}"});
  // Text after the object.
  cases.push_back({"a second object", file_of(record) + "{}"});
  cases.push_back({"a comma after", file_of(record) + ","});
  cases.push_back({"a word after", "{} x"});
  cases.push_back({"a NUL after", std::string("{}\0", 3)});
  cases.push_back({"a comment after", "{} // end"});
  // Not an object of records.
  cases.push_back({"empty file", ""});
  cases.push_back({"whitespace only", " \n\t "});
  cases.push_back({"an array", "[]"});
  cases.push_back({"an array of a record", "[" + record + "]"});
  cases.push_back({"a string", "\"main\""});
  cases.push_back({"null", "null"});
  cases.push_back({"a number", "7"});
  cases.push_back({"a record that is an array", "{\"main\": []}"});
  cases.push_back({"a record that is a number", "{\"main\": 1}"});
  cases.push_back({"a record that is null", "{\"main\": null}"});
  cases.push_back({"an empty record", "{\"main\": {}}"});
  cases.push_back({"a bare record", record});
  // Not JSON.
  cases.push_back({"single quotes", "{'main': " + record + "}"});
  cases.push_back({"a trailing comma in a record",
                   file_of(record.substr(0, record.size() - 1) + ", }")});
  cases.push_back({"a label that is not UTF-8", "{\"\xff\": " + record + "}"});
  return cases;
}

TEST(StateFileRead, MalformedFilesAreReadAsEmpty) {
  for (const auto& c : malformed_files())
    EXPECT_FALSE(ws::parse_state(c.text).has_value()) << c.what << ":\n" << c.text;
}

TEST(StateFileRead, EveryCutOfAValidFileIsMalformed) {
  ws::StateMap two{{"main", valid_record}, {"other", ws::WindowRecord{}}};
  const std::string text = ws::serialize_state(two);
  ASSERT_TRUE(ws::parse_state(text).has_value());
  for (size_t n = 0; n < text.size(); ++n)
    EXPECT_FALSE(ws::parse_state(text.substr(0, n)).has_value()) << "cut after " << n << " bytes";
}

TEST(StateFileRead, AcceptedFiles) {
  struct Accepted {
    std::string what;
    std::string text;
    ws::StateMap expected;
  };
  auto extra = valid_members();
  extra.insert(extra.begin() + 3, {"zoom", "1.5"});
  extra.push_back({"nested", R"({"width": "not this one", "list": [1, {"x": null}], "deep": [[[]]]})"});
  extra.push_back({"note", "\"text\""});

  auto negative = valid_members();
  negative[2].second = "-1920";
  negative[3].second = "-8";
  negative[4].second = "-2147483648";
  negative[5].second = "2147483647";
  negative[0].second = "4294967295";
  negative[1].second = "0";
  ws::WindowRecord negative_record{4294967295u, 0, -1920, -8, INT32_MIN, INT32_MAX, false, true, true, false};

  auto reordered = valid_members();
  std::reverse(reordered.begin(), reordered.end());

  const std::string record = object_of(valid_members());
  std::string compact = record;
  std::erase(compact, ' ');

  const std::vector<Accepted> accepted = {
      {"empty object", "{}", {}},
      {"extra members", file_of(object_of(extra)), {{"main", valid_record}}},
      {"negative positions and range limits", file_of(object_of(negative)), {{"main", negative_record}}},
      {"members in another order", file_of(object_of(reordered)), {{"main", valid_record}}},
      {"no whitespace", "{\"main\":" + compact + "}", {{"main", valid_record}}},
      {"any JSON whitespace", " \r\n\t{\t\"main\"\r\n:\n" + record + " \r\n}\n\n\t ", {{"main", valid_record}}},
      {"negative zero", with_value("x", "-0"), {{"main", {800, 600, 0, 20, 1, 2, false, true, true, false}}}},
      {"several records",
       "{\"main\": " + record + ", \"second window\": " + record + ", \"\\u00e9\": " + record + "}",
       {{"main", valid_record}, {"second window", valid_record}, {"\xc3\xa9", valid_record}}},
  };
  for (auto& c : accepted) {
    auto parsed = ws::parse_state(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.what << ":\n" << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.what;
  }
}

TEST(StateFileWrite, ExactTextOfTwoRecords) {
  ws::StateMap map{
      {"main", {1280, 800, -8, 120, 300, 200, true, true, false, false}},
      {"settings", {640, 480, -1920, -30, -1900, -20, false, false, true, true}},
  };
  EXPECT_EQ(ws::serialize_state(map),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 800,\n"
            "    \"x\": -8,\n"
            "    \"y\": 120,\n"
            "    \"prev_x\": 300,\n"
            "    \"prev_y\": 200,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false\n"
            "  },\n"
            "  \"settings\": {\n"
            "    \"width\": 640,\n"
            "    \"height\": 480,\n"
            "    \"x\": -1920,\n"
            "    \"y\": -30,\n"
            "    \"prev_x\": -1900,\n"
            "    \"prev_y\": -20,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(ws::parse_state(ws::serialize_state(map)), map);
}

TEST(StateFileWrite, EmptyMapAndSpecialLabels) {
  EXPECT_EQ(ws::serialize_state({}), "{}");

  ws::StateMap map{{"quote \" and \\ and \n", {}}, {"\xc3\xa9t\xc3\xa9", {}}, {"bad \xff", {}}};
  const std::string text = ws::serialize_state(map);
  auto back = ws::parse_state(text);
  ASSERT_TRUE(back.has_value()) << text;
  map.erase("bad \xff");  // not UTF-8: left out rather than written unreadable
  EXPECT_EQ(*back, map);
}

}  // namespace
