// kelbrano-asset-dump [--headers] <request-url>
// Prints what the program's asset handler answers for one request: the body,
// or with --headers first "HTTP <status>", the headers and an empty line.

#include <iostream>
#include <string_view>

#include "config/asset_request.h"
#include "config/generated_settings.h"

int main(int argc, char** argv) {
  bool headers = false;
  std::string_view address;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headers") headers = true;
    else address = arg;
  }
  if (address.empty()) {
    std::cerr << "usage: kelbrano-asset-dump [--headers] <request-url>\n";
    return 2;
  }
  const auto response = kelbrano::config::serve_asset(
      kelbrano::config::AssetSource(kelbrano::generated::asset_table()),
      {std::string(address), std::string(shell::app_asset_custom_origin)});
  if (headers) {
    std::cout << "HTTP " << response.status << "\n";
    for (const auto& h : response.headers) std::cout << h.name << ": " << h.value << "\n";
    std::cout << "\n";
  }
  std::cout << response.body;
  return std::cout.good() ? 0 : 1;
}
