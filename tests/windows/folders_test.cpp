// The per-user folders on Windows: the user's known folder joined with the
// application identifier, kept in UTF-16 all the way. The identifier of this
// test has letters outside ASCII, which a path made from narrow text would
// turn into the ANSI code page's guesses.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/folders.h"

namespace {

using kelbrano::config::FolderKind;

// "com.kelbrano.desktop.test-folders-" + U+00FC U+00DF U+4E2D, in UTF-8.
constexpr std::string_view identifier = "com.kelbrano.desktop.test-folders-\xC3\xBC\xC3\x9F\xE4\xB8\xAD";

shell::Result<std::filesystem::path> resolve_folder(FolderKind kind) {
  return kelbrano::config::resolve_folder(kind, identifier);
}

const wchar_t* const identifier_utf16 = L"com.kelbrano.desktop.test-folders-\u00FC\u00DF\u4E2D";

std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(id, 0, nullptr, &path), S_OK);
  std::filesystem::path result(path ? path : L"");
  CoTaskMemFree(path);
  return result;
}

TEST(Folders, KnownFolderJoinedWithTheIdentifier) {
  const struct {
    FolderKind kind;
    const KNOWNFOLDERID& base;
  } cases[] = {
      {FolderKind::roaming_config, FOLDERID_RoamingAppData},
      {FolderKind::local_data, FOLDERID_LocalAppData},
      {FolderKind::local_cache, FOLDERID_LocalAppData},  // the cache lives with the profile
  };
  for (const auto& c : cases) {
    auto folder = resolve_folder(c.kind);
    ASSERT_TRUE(folder) << folder.message();
    EXPECT_EQ(folder->wstring(), (known_folder(c.base) / identifier_utf16).wstring());
    EXPECT_EQ(folder->filename().wstring(), identifier_utf16);
  }
  EXPECT_NE(resolve_folder(FolderKind::roaming_config)->wstring(),
            resolve_folder(FolderKind::local_data)->wstring());
}

TEST(Folders, ThePathNamesARealFolderOnDisk) {
  auto folder = resolve_folder(FolderKind::roaming_config);
  ASSERT_TRUE(folder);
  std::filesystem::remove_all(*folder);
  ASSERT_TRUE(std::filesystem::create_directories(*folder));
  { std::ofstream(*folder / L"probe.txt") << "x"; }

  // Found again by the system's own wide-character search, under its name.
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = (known_folder(FOLDERID_RoamingAppData) / L"com.kelbrano.desktop.test-folders-*").wstring();
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_STREQ(found.cFileName, identifier_utf16);
  EXPECT_TRUE(std::filesystem::exists(*folder / L"probe.txt"));
  std::filesystem::remove_all(*folder);
}

}  // namespace
