// The model list: four known model files and whether each is present in the helper's models folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zamrel {

struct ModelInfo {
  std::string id;
  std::string name;
  std::uint64_t size_mb = 0;
  bool is_downloaded = false;
  std::optional<std::string> local_path;
};

// "models" in the helper folder; looked into, never created.
std::filesystem::path models_dir();

std::vector<ModelInfo> list_available_models();

// A JSON array of records with their keys in declared order.
std::string models_json(const std::vector<ModelInfo>& models);

}  // namespace zamrel
