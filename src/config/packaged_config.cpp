#include "config/packaged_config.h"

#include "config/asset_request.h"
#include "config/capability.h"
#include "config/default_icon.h"
#include "config/folders.h"
#include "config/identity.h"

namespace kelbrano::config {

shell::PackagedConfig build_packaged_configuration() {
  shell::PackagedConfig context;
  context.product_name = std::string(product_name);
  context.version = std::string(version);
  context.identifier = std::string(identifier());
  context.package = {std::string(product_name), std::string(version), std::string(package_authors),
                     std::string(package_description), std::string(package_name)};
  context.default_window_icon = &load_default_window_icon;
  if (auto data = resolve_folder(FolderKind::local_data)) context.webview_data_dir = *data;
  if (auto cache = resolve_folder(FolderKind::local_cache)) context.webview_cache_dir = *cache;
  context.serve_asset = [source = embedded_assets()](const shell::AssetRequest& request) {
    return serve_asset(source, request);
  };
  context.acl = permitted_commands();
  return context;
}

}  // namespace kelbrano::config
