#pragma once
// Answers the web view's requests to the app asset origin from the asset table.

#include <string>
#include <string_view>

#include "config/asset_source.h"
#include "shell/shell.h"

namespace kelbrano::config {

// Always answers: the asset the address names, else the launcher page.
shell::AssetResponse serve_asset(const AssetSource& source, const shell::AssetRequest& request);

// The content type for a served body and the decoded path it was asked for.
std::string content_type_for(std::string_view decoded_path, std::string_view body);

}  // namespace kelbrano::config
