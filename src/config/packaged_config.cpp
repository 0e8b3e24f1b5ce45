#include "config/packaged_config.h"

#include "config/asset_request.h"
#include "config/capability.h"
#include "config/default_icon.h"
#include "config/folders.h"
#include "config/identity.h"

namespace kelbrano::config {

shell::PackagedConfig build_packaged_configuration(const BuildSettings& settings) {
  shell::PackagedConfig context;
  context.product_name = std::string(product_name);
  context.version = std::string(version);
  context.identifier = std::string(settings.identifier);
  context.package = {std::string(product_name), std::string(version), std::string(package_authors),
                     std::string(package_description), std::string(package_name)};
  context.default_window_icon = [assets = settings.assets] { return load_default_window_icon(assets); };
  if (auto data = resolve_folder(FolderKind::local_data, settings.identifier)) context.webview_data_dir = *data;
  if (auto cache = resolve_folder(FolderKind::local_cache, settings.identifier)) context.webview_cache_dir = *cache;
  context.serve_asset = [source = AssetSource(settings.assets)](const shell::AssetRequest& request) {
    return serve_asset(source, request);
  };
  context.acl = permitted_commands();
  return context;
}

}  // namespace kelbrano::config
