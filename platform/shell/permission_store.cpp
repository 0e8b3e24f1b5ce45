#include "shell/permission_store.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace shell {

namespace {

constexpr std::string_view answer_text(PermissionAnswer a) {
  return a == PermissionAnswer::allow ? "allow" : "block";
}

}  // namespace

PermissionStore::PermissionStore(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) return;
  for (const auto& [origin, permissions] : doc.items()) {
    if (!permissions.is_object()) continue;
    for (const auto& [permission, answer] : permissions.items()) {
      if (answer == "allow") answers_[origin][permission] = PermissionAnswer::allow;
      else if (answer == "block") answers_[origin][permission] = PermissionAnswer::block;
    }
  }
}

std::optional<PermissionAnswer> PermissionStore::find(std::string_view origin,
                                                      std::string_view permission) const {
  auto o = answers_.find(origin);
  if (o == answers_.end()) return std::nullopt;
  auto p = o->second.find(permission);
  if (p == o->second.end()) return std::nullopt;
  return p->second;
}

bool PermissionStore::remember(std::string_view origin, std::string_view permission,
                               PermissionAnswer answer) {
  answers_[std::string(origin)][std::string(permission)] = answer;
  if (file_.empty()) return true;

  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [o, permissions] : answers_)
    for (const auto& [p, a] : permissions) doc[o][p] = answer_text(a);
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::filesystem::path temp = file_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << '\n';
    if (!out.flush()) {
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::filesystem::rename(temp, file_, ec);
  if (!ec) return true;
  std::filesystem::remove(temp, ec);
  return false;
}

std::vector<std::string> PermissionStore::origins(std::string_view permission,
                                                  PermissionAnswer answer) const {
  std::vector<std::string> out;
  for (const auto& [origin, permissions] : answers_) {
    auto p = permissions.find(permission);
    if (p != permissions.end() && p->second == answer) out.push_back(origin);
  }
  return out;
}

}  // namespace shell
