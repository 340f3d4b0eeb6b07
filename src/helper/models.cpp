// The fixed model table and the probe of the models folder, made anew for every request.
#include "helper/models.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "helper/lockfile.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

struct KnownModel {
  // Serves both as the id given to clients and as the file name looked up in the models folder.
  std::string_view file;
  std::string_view name;
  // A listed figure only; it is not compared with the size on disk.
  std::uint64_t size_mb;
};

// Clients get the models in this order. The array length must grow with the table, or a further
// entry does not compile.
constexpr std::array<KnownModel, 4> kModels{{
    {"whisper-tiny.bin", "Whisper Tiny (Multi-language)", 75},
    {"whisper-base.bin", "Whisper Base (Recommended for speed)", 142},
    {"whisper-small.bin", "Whisper Small (High accuracy)", 466},
    {"birefnet-general-epoch_244.onnx", "BiRefNet Person Matting", 180},
}};

// A smaller file is a placeholder or an interrupted download, not a model.
constexpr off_t kMinModelBytes = 1048576;

}  // namespace

std::filesystem::path models_dir() { return get_helper_dir() / "models"; }

std::vector<ModelInfo> list_available_models() {
  const auto dir = models_dir();
  std::vector<ModelInfo> out;
  for (const auto& known : kModels) {
    ModelInfo info{std::string(known.file), std::string(known.name), known.size_mb, false, std::nullopt};
    const auto path = dir / known.file;
    struct stat st {};
    // Any stat failure counts as not downloaded. The limit itself is excluded: 1048576 bytes is
    // too small, 1048577 is enough. Links are followed, so a link to a large enough file counts.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kMinModelBytes) {
      info.is_downloaded = true;
      info.local_path = utf8_lossy(path.string());
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::string models_json(const std::vector<ModelInfo>& models) {
  // Created as an array explicitly, so an empty list gives [] and not null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& m : models) {
    nlohmann::ordered_json record;
    record["id"] = m.id;
    record["name"] = m.name;
    record["size_mb"] = m.size_mb;
    record["is_downloaded"] = m.is_downloaded;
    // The key is present even without a file, with null as its value.
    record["local_path"] = m.local_path ? nlohmann::ordered_json(*m.local_path) : nlohmann::ordered_json(nullptr);
    array.push_back(std::move(record));
  }
  return array.dump();
}

}  // namespace zamrel
