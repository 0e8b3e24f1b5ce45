// What the installer left behind, read back through Windows' own interfaces,
// and a way to wait for an uninstaller (which hands its work to a copy of
// itself and returns at once).
//
//   package_probe shortcut <file.lnk>
//     prints "target <path>" and "appid <AppUserModelID>" ("appid -" when
//     the shortcut has none); exits 1 when the shortcut cannot be read.
//   package_probe set-appid <file.lnk> <AppUserModelID>
//     sets a shortcut's AppUserModelID as the installer does, so that a test
//     can learn whether this system keeps one at all.
//   package_probe wait <program> [arguments...]
//     runs the program in a job and waits until it and every process it
//     started have ended; exits with the program's own status.

#include <windows.h>
#include <objidl.h>
#include <propkey.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

int shortcut(const wchar_t* file) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    std::printf("error no shell link object\n");
    return 1;
  }
  IPersistFile* persist = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) ||
      FAILED(persist->Load(file, STGM_READ))) {
    std::printf("error cannot load the shortcut\n");
    return 1;
  }
  wchar_t target[MAX_PATH] = {};
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) target[0] = L'\0';
  std::printf("target %s\n", utf8(target).c_str());
  IPropertyStore* store = nullptr;
  std::string appid = "-";
  if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR)
      appid = utf8(value.pwszVal);
    PropVariantClear(&value);
    store->Release();
  } else {
    appid = "- (no property store)";
  }
  std::printf("appid %s\n", appid.c_str());
  persist->Release();
  link->Release();
  return 0;
}

int set_appid(const wchar_t* file, const wchar_t* appid) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  IPropertyStore* store = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) ||
      FAILED(persist->Load(file, STGM_READWRITE)) ||
      FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))))
    return 1;
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  value.pwszVal = const_cast<wchar_t*>(appid);
  const bool ok = SUCCEEDED(store->SetValue(PKEY_AppUserModel_ID, value)) &&
                  SUCCEEDED(store->Commit()) && SUCCEEDED(persist->Save(nullptr, TRUE));
  return ok ? 0 : 1;
}

// An argument of the command line, quoted only when it has to be: NSIS
// programs take "_?=" and "/D=" only unquoted.
std::wstring quoted(const wchar_t* arg) {
  std::wstring text = arg;
  if (!text.empty() && text.find_first_of(L" \t\"") == std::wstring::npos) return text;
  return L"\"" + text + L"\"";
}

int wait(int argc, wchar_t** argv) {
  std::wstring command;
  for (int i = 0; i < argc; ++i) {
    if (i) command += L' ';
    command += quoted(argv[i]);
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{job, port};
  if (!job || !port ||
      !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link, sizeof(link))) {
    std::fprintf(stderr, "package_probe: no job object\n");
    return 125;
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      nullptr, &si, &pi)) {
    std::fprintf(stderr, "package_probe: cannot start the program (%lu)\n", GetLastError());
    return 126;
  }
  AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    if (!GetQueuedCompletionStatus(port, &message, &key, &overlapped, INFINITE)) break;
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
  }
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  return int(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"shortcut") return shortcut(argv[2]);
  if (argc == 4 && std::wstring(argv[1]) == L"set-appid") return set_appid(argv[2], argv[3]);
  if (argc >= 3 && std::wstring(argv[1]) == L"wait") return wait(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: package_probe shortcut <file.lnk> | set-appid <file.lnk> <id> | wait <program> [arguments...]\n");
  return 2;
}
