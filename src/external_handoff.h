#pragma once
// Hands an address the window will not show to the system's default handler.

#include <array>
#include <string_view>

#include "external_opener.h"
#include "url/url.h"

namespace kelbrano {

inline constexpr std::array<std::string_view, 4> handoff_schemes = {"http", "https", "mailto", "tel"};

// Web, mail and telephone addresses go to open; anything else is dropped,
// and so is everything when there is no opener. Reports nothing.
void hand_off(const AddressOpener& open, const url::Url& address);

}  // namespace kelbrano
