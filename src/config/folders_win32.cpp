// The per-user folders on Windows: a known folder of the user joined with
// the application identifier. Paths stay UTF-16 from end to end; a path made
// from narrow text would be read in the ANSI code page.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "config/folders.h"
#include "text/utf8.h"

namespace kelbrano::config {

shell::Result<std::filesystem::path> resolve_folder(FolderKind kind, std::string_view identifier) {
  using R = shell::Result<std::filesystem::path>;
  const KNOWNFOLDERID& id =
      kind == FolderKind::roaming_config ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &base);
  if (FAILED(hr) || base == nullptr || *base == L'\0') {
    CoTaskMemFree(base);
    char text[64];
    wsprintfA(text, "no such user folder (0x%08lX)", static_cast<unsigned long>(hr));
    return R::failure(text);
  }
  std::filesystem::path folder(base);
  CoTaskMemFree(base);
  return folder / text::wide_from_utf8(identifier);
}

}  // namespace kelbrano::config
