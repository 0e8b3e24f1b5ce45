#pragma once
// A user's own action on a page (a click, a key press, a touch), as the
// window counts them: each one a new number. A request that the engine says
// the user asked for names the action it came from; one without a gesture
// names none. A number is spent once per kind of request, so that one click
// opens one thing, not a burst of them.

#include <cstdint>
#include <optional>

namespace shell {

using UserAction = std::optional<uint64_t>;

}  // namespace shell
