// Loads the module of the build's backend (backends.cmake names its file)
// and attaches its backend to the core.

#include "shell/linux/loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/linux/startup_files.h"
#include "shell/module.h"

namespace shell::linux_shell {

namespace {

constexpr char module_file_name[] = KELBRANO_SHELL_MODULE_FILE;

// Next to the program (the build tree), then where installation puts it
// relative to the program.
std::vector<std::filesystem::path> module_candidates() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {module_file_name};
  const std::filesystem::path dir = program.parent_path();
  return {dir / module_file_name, dir / KELBRANO_SHELL_MODULE_FROM_PROGRAM / module_file_name};
}

Result<ModuleEntry> load_module() {
  std::string errors;
  std::string looked;
  for (const auto& candidate : module_candidates()) {
    looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
    std::error_code missing;
    if (candidate.has_parent_path() && !std::filesystem::exists(candidate, missing)) continue;
    // Global, as if the program had been linked with the window system: the
    // engine and GTK look some of their own symbols up in the global scope.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      errors = why ? why : candidate.string();
      continue;
    }
    if (void* entry = ::dlsym(module, module_entry_name)) return reinterpret_cast<ModuleEntry>(entry);
    errors = candidate.string() + " has no entry";
  }
  return Result<ModuleEntry>::failure("cannot load the window system module " + std::string(module_file_name) +
                                      (errors.empty() ? ": not found (looked for " + looked + ")" : ": " + errors));
}

}  // namespace

// How long after a start what it has read is listed for the next one: the
// engine and its display driver are loaded by then, and the first page is
// up unless the site is slow.
constexpr std::chrono::seconds list_startup_files_after{1};

Result<std::unique_ptr<Backend>> start_module_backend(Core& core) {
  using R = Result<std::unique_ptr<Backend>>;
  // What the last start read is read ahead while the module and the
  // engine load; the list lives in the configured cache folder (when the
  // engine has to fall back to another one, there is no list).
  if (const auto& cache = core.config().webview_cache_dir; !cache.empty())
    read_ahead_startup_files(cache / startup_files_name, list_startup_files_after);
  Result<ModuleEntry> entry = load_module();
  if (!entry) return R::failure(entry.status());
  ModuleStarted started;
  (*entry)(core, started);
  if (!started.backend) return R::failure(started.error);
  return std::move(started.backend);
}

}  // namespace shell::linux_shell

namespace shell {
NativeParts native_parts() {
  NativeParts parts;
  parts.start_backend = &linux_shell::start_module_backend;
  parts.watches_descriptors = true;
  return parts;
}
}  // namespace shell
