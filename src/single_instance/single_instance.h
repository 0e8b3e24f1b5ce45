#pragma once
// The single-instance guard: only one instance runs in a log-on session.
//
// The first instance to start claims a lock named after the application
// identifier and opens a local channel; a later launch finds the lock taken,
// hands its working directory and command line to the first instance over
// that channel and ends the process with status 0, before any window exists.
// The first instance answers each launch message by calling the handler.
//
// Windows: the named mutex "<identifier>-sim", the hidden message window of
// class "<identifier>-sic" and title "<identifier>-siw", WM_COPYDATA.
// POSIX: one instance per graphical session, that is per display the
// window would show on: an flock() lock on the file "<identifier>-sim-<display>"
// and a Unix-domain stream socket "<identifier>-sic-<display>" in the user's
// runtime folder (or, without one, a folder of the user's own in the user's
// cache folder). The launch message also carries the launch's startup id or
// activation token.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace kelbrano {

// Runs in the first instance, on the main thread, once per launch message,
// with the activation the launch carried (empty when it carried none).
using SecondLaunchHandler = std::function<void(shell::App&, std::vector<std::string> args, std::string cwd,
                                               shell::Activation activation)>;

class SingleInstance final : public shell::Extension {
 public:
  SingleInstance(std::string identifier, SecondLaunchHandler handler);
  ~SingleInstance() override;

  std::string_view name() const override { return "single-instance"; }
  // First instance: claims the lock, opens the channel and returns success
  // (also when the lock or the channel could not be had). Second instance:
  // sends its launch message and ends the process through exit_process(0).
  shell::Status initialize(shell::App& app) override;
  // Releases the lock and closes the channel.
  void cleanup() override;

 private:
  struct State;  // the platform's half
  std::string identifier_;
  SecondLaunchHandler handler_;
  std::unique_ptr<State> state_;
};

}  // namespace kelbrano
