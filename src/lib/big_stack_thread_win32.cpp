#include <windows.h>

#include <string>

#include "lib/big_stack_thread.h"

namespace kelbrano {

std::string run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job) {
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](LPVOID p) -> DWORD {
        (*static_cast<std::function<void()>*>(p))();
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return "OS error " + std::to_string(GetLastError());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace kelbrano
