// Whether the WebView2 runtime is installed, and the dialog shown when it is
// not.

#include "shell/win32/open_address.h"
#include "shell/win32/win32_backend.h"

#include <commctrl.h>

namespace shell::win32 {

namespace {

// The EdgeUpdate client of the WebView2 runtime: machine-wide (a 32-bit
// program's key on 64-bit Windows) and per-user.
constexpr const wchar_t* machine_client_key =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* user_client_key =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

bool has_version(HKEY root, const wchar_t* key) {
  wchar_t version[128] = {};
  DWORD bytes = sizeof(version);
  if (RegGetValueW(root, key, L"pv", RRF_RT_REG_SZ, nullptr, version, &bytes) != ERROR_SUCCESS)
    return false;
  return version[0] != L'\0' && std::wstring_view(version) != L"0.0.0.0";
}

// TaskDialogIndirect is in version 6 of the common controls only.
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

HRESULT CALLBACK dialog_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED && lparam != 0)
    (void)open_address(reinterpret_cast<const wchar_t*>(lparam));
  return S_OK;
}

}  // namespace

bool webview2_runtime_registered() {
  return has_version(HKEY_LOCAL_MACHINE, machine_client_key) ||
         has_version(HKEY_CURRENT_USER, user_client_key);
}

std::wstring missing_runtime_dialog_content() {
  const std::wstring link(runtime_download_address);
  return L"Could not find the WebView2 Runtime.\n\n"
         L"Make sure it is installed or download it from <a href=\"" +
         link + L"\">" + link +
         L"</a>\n\n"
         L"You may have it installed on another user account, but it is not available for this one.";
}

void show_missing_runtime_dialog() {
  // The version 6 controls, from the executable's own manifest, activated in
  // code so that the dialog does not depend on how the process was started.
  ACTCTXW actctx{};
  actctx.cbSize = sizeof(actctx);
  actctx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  actctx.hModule = GetModuleHandleW(nullptr);
  actctx.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&actctx);
  ULONG_PTR cookie = 0;
  const bool activated = context != INVALID_HANDLE_VALUE && ActivateActCtx(context, &cookie);

  if (HMODULE comctl = LoadLibraryW(L"comctl32.dll")) {
    auto task_dialog = reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
    if (task_dialog) {
      const std::wstring content = missing_runtime_dialog_content();
      TASKDIALOGCONFIG config{};
      config.cbSize = sizeof(config);
      config.hwndParent = nullptr;
      config.hInstance = GetModuleHandleW(nullptr);
      config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
      config.dwCommonButtons = TDCBF_OK_BUTTON;
      config.pszWindowTitle = L"Error";
      config.pszMainIcon = TD_ERROR_ICON;
      config.pszContent = content.c_str();
      config.pfCallback = &dialog_callback;
      int button = 0;
      (void)task_dialog(&config, &button, nullptr, nullptr);
    }
    FreeLibrary(comctl);
  }

  if (activated) DeactivateActCtx(0, cookie);
  if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);
}

}  // namespace shell::win32
