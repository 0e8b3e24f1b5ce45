#include "external_handoff.h"

#include <algorithm>

#include "external_opener.h"

namespace kelbrano {

void hand_off(shell::App* app, const url::Url& address) {
  if (std::find(handoff_schemes.begin(), handoff_schemes.end(), address.scheme()) ==
      handoff_schemes.end())
    return;
  if (app == nullptr) return;
  if (const auto* opener = app->extension<ExternalOpener>()) (void)opener->open_url(address.href());
}

}  // namespace kelbrano
