#pragma once
// Hands an address the window will not show to the system's default handler.

#include <array>
#include <string_view>

#include "shell/shell.h"
#include "url/url.h"

namespace kelbrano {

inline constexpr std::array<std::string_view, 4> handoff_schemes = {"http", "https", "mailto", "tel"};

// Web, mail and telephone addresses go to the external opener as the
// parser serialised them; anything else is dropped. Reports nothing.
void hand_off(shell::App* app, const url::Url& address);

}  // namespace kelbrano
