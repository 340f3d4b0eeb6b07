// The process-wide HTTP clients: one slot per client, built under the slot's lock by the first
// caller; a failed build leaves the slot empty so that the next caller tries again.
#include "http/shared-clients.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace zamrel {
namespace {

struct Slot {
  const char* failure_text;
  const char* missing_text;
  ClientSettings settings;
  std::mutex build_mutex;
  std::atomic<bool> built{false};
  std::shared_ptr<const Client> client;  // written once, before `built` turns true
};

ClientSettings with_read_timeout(std::chrono::milliseconds read_timeout) {
  ClientSettings settings;
  settings.read_timeout = read_timeout;
  return settings;
}

// Media bodies are read a mebibyte at a time: a quarter of the reads of the default, and of the
// copies and wake-ups each one costs.
ClientSettings download_settings() {
  ClientSettings settings = with_read_timeout(std::chrono::seconds(120));
  settings.receive_buffer_bytes = 1024 * 1024;
  return settings;
}

// Never destroyed: tasks may still hold the clients while the process ends.
Slot& slot(SharedClient which) {
  static auto* slots = new std::array<Slot, 3>{
      Slot{"Failed to create HTTP client", "HTTP client not initialized", with_read_timeout(std::chrono::seconds(120))},
      Slot{"Failed to create B2 HTTP client", "B2 HTTP client not initialized",
           with_read_timeout(std::chrono::seconds(300))},
      Slot{"Failed to create download HTTP client", "Download HTTP client not initialized", download_settings()},
  };
  return (*slots)[static_cast<std::size_t>(which)];
}

std::mutex& hook_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::function<std::optional<std::string>(SharedClient)>& build_hook() {
  static auto* hook = new std::function<std::optional<std::string>(SharedClient)>();
  return *hook;
}

std::expected<std::shared_ptr<const Client>, std::string> get_shared(SharedClient which) {
  Slot& s = slot(which);
  if (s.built.load(std::memory_order_acquire)) return s.client;
  std::lock_guard guard(s.build_mutex);
  if (!s.built.load(std::memory_order_acquire)) {
    std::optional<std::string> failure;
    {
      std::function<std::optional<std::string>(SharedClient)> hook;
      {
        std::lock_guard hook_guard(hook_mutex());
        hook = build_hook();
      }
      if (hook) failure = hook(which);
    }
    if (!failure) {
      try {
        s.client = std::make_shared<const Client>(s.settings);
        s.built.store(true, std::memory_order_release);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (failure) {
      std::string text = fmt::format("{}: {}", s.failure_text, *failure);
      std::fprintf(stderr, "%s\n", text.c_str());
      return std::unexpected(std::move(text));
    }
  }
  if (!s.client) return std::unexpected(std::string(s.missing_text));
  return s.client;
}

}  // namespace

std::expected<std::shared_ptr<const Client>, std::string> get_http_client() { return get_shared(SharedClient::Http); }
std::expected<std::shared_ptr<const Client>, std::string> get_b2_http_client() { return get_shared(SharedClient::B2); }
std::expected<std::shared_ptr<const Client>, std::string> get_download_http_client() {
  return get_shared(SharedClient::Download);
}

ClientSettings shared_client_settings(SharedClient which) {
  Slot& s = slot(which);
  std::lock_guard guard(s.build_mutex);
  return s.settings;
}

bool set_shared_client_settings(SharedClient which, ClientSettings settings) {
  Slot& s = slot(which);
  std::lock_guard guard(s.build_mutex);
  if (s.built.load(std::memory_order_acquire)) return false;
  s.settings = settings;
  return true;
}

void set_shared_client_build_hook(std::function<std::optional<std::string>(SharedClient)> hook) {
  std::lock_guard guard(hook_mutex());
  build_hook() = std::move(hook);
}

bool is_b2_url(std::string_view url) {
  return url.find(kB2HostMarkers[0]) != std::string_view::npos || url.find(kB2HostMarkers[1]) != std::string_view::npos;
}

}  // namespace zamrel
