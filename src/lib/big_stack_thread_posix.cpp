#include <pthread.h>

#include <cstring>

#include "lib/big_stack_thread.h"

namespace kelbrano {

std::string run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::strerror(e);
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (e == 0)
    e = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          (*static_cast<std::function<void()>*>(p))();
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return std::strerror(e);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kelbrano
