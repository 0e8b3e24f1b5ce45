// The Windows resources of the built program, read back from its file:
// version block, icon group 32512, manifest.
//
//   windows_resources_test <program.exe> <icon.ico> [gtest options]

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/identity.h"
#include "text/utf8.h"

namespace {

std::wstring g_program;
std::string g_icon_file;


std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The program loaded as a data file, for its resources.
struct Module {
  HMODULE handle = LoadLibraryExW(g_program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
  std::vector<uint8_t> resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(handle, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(handle, found);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    return {data, data + SizeofResource(handle, found)};
  }
  std::vector<uintptr_t> names(LPCWSTR type) const {
    std::vector<uintptr_t> ids;
    EnumResourceNamesW(
        handle, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
          reinterpret_cast<std::vector<uintptr_t>*>(list)->push_back(
              IS_INTRESOURCE(name) ? reinterpret_cast<uintptr_t>(name) : ~uintptr_t{0});
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&ids));
    return ids;
  }
};

// ----- version block --------------------------------------------------------

// One node of the version resource: key, value bytes, children.
struct VersionNode {
  std::wstring key;
  std::vector<uint8_t> value;
  uint16_t type = 0;
  std::vector<VersionNode> children;
};

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Parses the node at data[at, at + its wLength).
VersionNode parse_node(const uint8_t* data, size_t at, size_t end) {
  VersionNode node;
  uint16_t length, value_length;
  std::memcpy(&length, data + at, 2);
  std::memcpy(&value_length, data + at + 2, 2);
  std::memcpy(&node.type, data + at + 4, 2);
  const size_t node_end = std::min(end, at + length);
  size_t p = at + 6;
  while (p + 1 < node_end) {
    wchar_t c;
    std::memcpy(&c, data + p, 2);
    p += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  p = at + align4(p - at);
  // Text values count their length in characters, binary ones in bytes.
  const size_t value_bytes = node.type == 1 ? size_t(value_length) * 2 : value_length;
  node.value.assign(data + p, data + std::min(node_end, p + value_bytes));
  p = at + align4(p + value_bytes - at);
  while (p + 6 <= node_end) {
    uint16_t child_length;
    std::memcpy(&child_length, data + p, 2);
    if (child_length == 0) break;
    node.children.push_back(parse_node(data, p, node_end));
    p = at + align4(p + child_length - at);
  }
  return node;
}

std::wstring text_value(const VersionNode& node) {
  std::wstring text(node.value.size() / 2, L'\0');
  std::memcpy(text.data(), node.value.data(), text.size() * 2);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

class VersionBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(g_program.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    block.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(g_program.c_str(), 0, size, block.data()));
  }
  std::vector<uint8_t> block;
};

TEST_F(VersionBlock, FixedPart) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // major.minor.patch.0 of the project's version
  constexpr DWORD version_ms = (DWORD(KELBRANO_TEST_VERSION_MAJOR) << 16) | DWORD(KELBRANO_TEST_VERSION_MINOR);
  constexpr DWORD version_ls = DWORD(KELBRANO_TEST_VERSION_PATCH) << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, version_ms);
  EXPECT_EQ(fixed->dwFileVersionLS, version_ls);
  EXPECT_EQ(fixed->dwProductVersionMS, version_ms);
  EXPECT_EQ(fixed->dwProductVersionLS, version_ls);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
}

TEST_F(VersionBlock, OneNeutralUnicodeTranslation) {
  WORD* translations = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translations), &length));
  ASSERT_EQ(length, 4u) << "exactly one language / code page pair";
  EXPECT_EQ(translations[0], 0x0000);
  EXPECT_EQ(translations[1], 0x04b0);
}

TEST_F(VersionBlock, TheSixStringsAndNoOthers) {
  const std::map<std::wstring, std::wstring> expected = {
      {L"CompanyName", L"Kelbrano"},
      {L"FileDescription", text::wide_from_utf8(kelbrano::config::product_name)},
      {L"FileVersion", text::wide_from_utf8(kelbrano::config::version)},
      {L"LegalCopyright", text::wide_from_utf8(KELBRANO_TEST_LEGAL_NOTICE)},
      {L"ProductName", text::wide_from_utf8(kelbrano::config::product_name)},
      {L"ProductVersion", text::wide_from_utf8(kelbrano::config::version)},
  };
  // Through the system's own look-up...
  for (const auto& [key, value] : expected) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring path = L"\\StringFileInfo\\000004b0\\" + key;
    ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
        << text::utf8_from_wide(key);
    EXPECT_EQ(std::wstring(text), value) << text::utf8_from_wide(key);
  }
  // ...and by walking the block: one string table, with these six entries only.
  const VersionNode root = parse_node(block.data(), 0, block.size());
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  const VersionNode* strings = nullptr;
  for (const auto& child : root.children)
    if (child.key == L"StringFileInfo") strings = &child;
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, L"000004b0");
  std::map<std::wstring, std::wstring> found;
  for (const auto& entry : table.children) found[entry.key] = text_value(entry);
  EXPECT_EQ(found, expected);
}

// ----- icon -----------------------------------------------------------------

// Resource types, wide: RT_GROUP_ICON 14, RT_ICON 3, RT_MANIFEST 24.

#pragma pack(push, 2)
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct FileEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes, offset;
};
#pragma pack(pop)

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(ApplicationIcon, GroupOfSixRgbaPngImagesFromTheIcoFile) {
  Module program;
  ASSERT_NE(program.handle, nullptr);
  EXPECT_EQ(program.names(MAKEINTRESOURCEW(14)), std::vector<uintptr_t>{32512}) << "one icon group, ID 32512";

  const std::vector<uint8_t> group = program.resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(group.size(), 6 + size_t(count) * sizeof(GroupEntry));

  const std::vector<uint8_t> ico = read_file(g_icon_file);
  ASSERT_GE(ico.size(), 6 + 6 * sizeof(FileEntry)) << g_icon_file;

  static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::set<uint32_t> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof(entry));
    const uint32_t side = entry.width == 0 ? 256 : entry.width;
    SCOPED_TRACE("image " + std::to_string(side));
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_count, 32);

    const std::vector<uint8_t> image = program.resource(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    ASSERT_GE(image.size(), 33u);
    ASSERT_EQ(std::memcmp(image.data(), png_signature, 8), 0) << "a PNG image";
    ASSERT_EQ(std::memcmp(image.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(big_endian32(image.data() + 16), side);
    EXPECT_EQ(big_endian32(image.data() + 20), side);
    EXPECT_EQ(image[24], 8) << "8 bits a sample";
    EXPECT_EQ(image[25], 6) << "colour type 6: RGB with alpha";
    sizes.insert(side);

    // The same bytes as the ICO file's image of that size.
    FileEntry file_entry;
    std::memcpy(&file_entry, ico.data() + 6 + i * sizeof(FileEntry), sizeof(file_entry));
    ASSERT_LE(size_t(file_entry.offset) + file_entry.bytes, ico.size());
    EXPECT_EQ(std::vector<uint8_t>(ico.begin() + file_entry.offset,
                                   ico.begin() + file_entry.offset + file_entry.bytes),
              image);
  }
  EXPECT_EQ(sizes, (std::set<uint32_t>{16, 24, 32, 48, 64, 256}));
}

// ----- manifest -------------------------------------------------------------

// The element names of an XML text, in order (declarations left out).
std::vector<std::string> element_names(const std::string& xml) {
  std::vector<std::string> names;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const char next = at + 1 < xml.size() ? xml[at + 1] : '\0';
    if (next == '/' || next == '?' || next == '!') continue;
    size_t end = at + 1;
    while (end < xml.size() && !std::isspace(static_cast<unsigned char>(xml[end])) && xml[end] != '>' &&
           xml[end] != '/')
      ++end;
    names.push_back(xml.substr(at + 1, end - at - 1));
  }
  return names;
}

TEST(Manifest, CommonControlsSixAndNothingElse) {
  Module program;
  ASSERT_NE(program.handle, nullptr);
  EXPECT_EQ(program.names(MAKEINTRESOURCEW(24)), std::vector<uintptr_t>{1}) << "one manifest, ID 1";
  const std::vector<uint8_t> bytes = program.resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_FALSE(text.empty());

  EXPECT_EQ(element_names(text),
            (std::vector<std::string>{"assembly", "dependency", "dependentAssembly", "assemblyIdentity"}));
  for (const char* attribute :
       {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    EXPECT_NE(text.find(attribute), std::string::npos) << attribute;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program.exe> <icon.ico>\n", argv[0]);
    return 2;
  }
  g_program = text::wide_from_utf8(argv[1]);
  g_icon_file = argv[2];
  return RUN_ALL_TESTS();
}
