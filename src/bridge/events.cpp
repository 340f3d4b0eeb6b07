/*
 * Holds one process-wide sink behind a mutex; each emit calls the sink current at that moment.
 */
#include "bridge/events.h"

#include <memory>
#include <mutex>

namespace zamrel {
namespace {

std::mutex& sink_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::shared_ptr<EventSink>& current_sink() {
  static auto* sink = new std::shared_ptr<EventSink>();
  return *sink;
}

}  // namespace

void emit_to_windows(std::string_view event, const nlohmann::ordered_json& payload) {
  std::shared_ptr<EventSink> sink;
  {
    // Only the pointer is copied under the lock. The call runs outside it, so a sink may emit or
    // be replaced meanwhile without deadlock.
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink && *sink) (*sink)(event, payload);
}

void set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::make_shared<EventSink>(std::move(sink));
}

}  // namespace zamrel
