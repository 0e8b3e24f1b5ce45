#include "external_handoff.h"

#include <algorithm>

namespace kelbrano {

void hand_off(const AddressOpener& open, const url::Url& address) {
  if (std::find(handoff_schemes.begin(), handoff_schemes.end(), address.scheme()) ==
      handoff_schemes.end())
    return;
  if (open) open(address);
}

}  // namespace kelbrano
