#include "config/packaged_config.h"

#include "config/asset_request.h"
#include "config/capability.h"
#include "config/default_icon.h"
#include "config/folders.h"
#include "config/identity.h"

namespace kelbrano::config {

shell::PackagedConfig build_packaged_configuration(const BuildSettings& settings) {
  shell::PackagedConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(version);
  config.identifier = std::string(settings.identifier);
  config.package = {std::string(product_name), std::string(version), std::string(package_authors),
                    std::string(package_description), std::string(package_name)};
  config.default_window_icon = [assets = settings.assets] { return load_default_window_icon(assets); };
  if (auto data = resolve_folder(FolderKind::local_data, settings.identifier)) config.webview_data_dir = *data;
  if (auto cache = resolve_folder(FolderKind::local_cache, settings.identifier)) config.webview_cache_dir = *cache;
  config.serve_asset = [source = AssetSource(settings.assets)](const shell::AssetRequest& request) {
    return serve_asset(source, request);
  };
  config.acl = permitted_commands();
  return config;
}

}  // namespace kelbrano::config
