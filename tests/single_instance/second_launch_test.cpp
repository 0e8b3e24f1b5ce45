// The first instance's answer to a second launch: bring "main" forward.

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "second_launch.h"
#include "single_instance/single_instance.h"

namespace {

TEST(SecondLaunch, UnminimisesShowsAndFocusesMainInThatOrder) {
  fake::FakeApp app;
  auto main = std::make_shared<fake::FakeWindow>("main");
  auto other = std::make_shared<fake::FakeWindow>("other");
  // Minimised and hidden at once, so that unminimize and show both have something to undo.
  main->minimized = true;
  main->visible = false;
  app.open_windows["main"] = main;
  app.open_windows["other"] = other;

  // Arguments and directory are arbitrary here: the requests expected are the same as for the
  // empty ones in the next test.
  kelbrano::on_second_launch(app, {"C:\\app.exe", "--anything"}, "C:\\somewhere");

  EXPECT_EQ(main->log, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(other->log.empty());
}

TEST(SecondLaunch, EachFailedRequestIsIgnoredAndTheNextStillMade) {
  // The requests fail one at a time and then together, so a step that depends on the success of an
  // earlier one would show up.
  const std::vector<std::set<std::string>> failures = {
      {"unminimize"}, {"show"}, {"set_focus"}, {"unminimize", "show", "set_focus"}};
  for (const auto& failing : failures) {
    fake::FakeApp app;
    auto main = std::make_shared<fake::FakeWindow>("main");
    main->failing = failing;
    app.open_windows["main"] = main;
    kelbrano::on_second_launch(app, {}, "");
    // The log holds failed requests too, so three entries mean that none was left out after a
    // failure.
    EXPECT_EQ(main->log, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  }
}

// The launch's activation reaches the window before the requests that use
// it; a launch without one hands nothing over.
TEST(SecondLaunch, HandsTheActivationToTheWindowFirst) {
  // Writes the activation into the same log as the other requests, which makes its place in the
  // order visible, and keeps the value for comparison.
  struct Window : fake::FakeWindow {
    using FakeWindow::FakeWindow;
    std::vector<shell::Activation> given;
    shell::Status set_activation(const shell::Activation& activation) override {
      log.push_back("set_activation");
      given.push_back(activation);
      return shell::Status::success();
    }
  };
  // A startup id alone, a token alone, and neither: the first two must be handed over, the last
  // must not cause a call.
  for (const shell::Activation& activation : {shell::Activation{"id_TIME7", ""}, shell::Activation{"", "tok"},
                                               shell::Activation{}}) {
    fake::FakeApp app;
    auto main = std::make_shared<Window>("main");
    app.open_windows["main"] = main;
    kelbrano::on_second_launch(app, {"app"}, "/", activation);
    if (activation.empty()) {
      EXPECT_EQ(main->log, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    } else {
      EXPECT_EQ(main->log, (std::vector<std::string>{"set_activation", "unminimize", "show", "set_focus"}));
      EXPECT_EQ(main->given, std::vector<shell::Activation>{activation});
    }
  }
}

TEST(SecondLaunch, DoesNothingWithoutAMainWindow) {
  fake::FakeApp app;
  auto other = std::make_shared<fake::FakeWindow>("settings");
  // A window is open, but under another label; it must not be brought forward in place of "main".
  app.open_windows["settings"] = other;
  kelbrano::on_second_launch(app, {"x"}, "/");
  EXPECT_TRUE(other->log.empty());
}

TEST(SecondLaunch, IsTheGuardsHandlerType) {
  // This compiles as long as on_second_launch fits the handler type that the guard's constructor
  // takes. The guard is built and named but not initialised.
  kelbrano::SingleInstance guard("com.kelbrano.desktop.test-si-handler", kelbrano::on_second_launch);
  EXPECT_EQ(guard.name(), "single-instance");
}

}  // namespace
