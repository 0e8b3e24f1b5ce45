#include "lib/extensions.h"

#include "external_opener.h"

namespace kelbrano {

std::vector<std::unique_ptr<shell::Extension>> registered_extensions() {
  std::vector<std::unique_ptr<shell::Extension>> extensions;
  extensions.push_back(std::make_unique<ExternalOpener>());
  return extensions;
}

}  // namespace kelbrano
