#pragma once
// Runs a job on a new thread with a stack of the given size and waits for it.

#include <cstddef>
#include <functional>
#include <string>

namespace kelbrano {

// Empty on success; the operating system's error text when the thread
// could not be started.
std::string run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job);

}  // namespace kelbrano
