#pragma once
// The text of the window-state file: a JSON object mapping window labels to
// records of ten members.
//
//   {
//     "main": {
//       "width": 1280,
//       "height": 800,
//       "x": 100,
//       "y": 60,
//       "prev_x": 100,
//       "prev_y": 60,
//       "maximized": false,
//       "visible": true,
//       "decorated": true,
//       "fullscreen": false
//     }
//   }

#include <optional>
#include <string>
#include <string_view>

#include "window_state/window_record.h"

namespace kelbrano::window_state {

// Reads the file's text strictly: the top level is one object whose members
// are records; every record holds all ten members, integers in their 32-bit
// range and booleans; a name that occurs twice in the top-level object or in
// a record is an error; members with other names are skipped; only
// whitespace may follow the object. nullopt on any error, so that a file cut
// short or damaged counts as empty as a whole.
std::optional<StateMap> parse_state(std::string_view text);

// The text to write: two-space indentation, ": " after keys, "{}" for an
// empty map, no newline at the end; records in map order, members in the
// fixed order above. A record whose label is not valid UTF-8 (no window
// label read from a file can be) is left out.
std::string serialize_state(const StateMap& map);

}  // namespace kelbrano::window_state
