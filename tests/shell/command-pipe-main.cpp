// The real command dispatcher behind a line protocol, for front-end tests that need the native commands:
// one request per line on standard input, {"id":n,"cmd":"...","args":{...}}; one line per answer,
// {"id":n,"ok":true,"value":...} or {"id":n,"ok":false,"error":"text"}, in the order the commands end;
// one line {"event":"...","payload":{...}} per native event. Ends at the end of its input once every
// pending answer is written. Two requests look at the dispatcher's table and run nothing:
// {"id":n,"commands":true} answers every command's name, {"id":n,"known":"..."} answers null for a name
// the dispatcher would run and the dispatcher's own "not found" text for any other.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "bridge/events.h"
#include "runtime/logging.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

struct Pipe {
  FILE* out = nullptr;
  std::mutex mutex;  // one line at a time, and the count of calls not yet answered
  std::condition_variable settled;
  std::size_t pending = 0;
};

// Never destroyed: answers may still be written by command tasks while the process ends.
Pipe& pipe_state() {
  static auto* p = new Pipe();
  return *p;
}

void write_line_locked(Pipe& p, const OrderedJson& line) {
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
  std::fwrite(text.data(), 1, text.size(), p.out);
  std::fflush(p.out);
}

void write_event(std::string_view event, const OrderedJson& payload) {
  OrderedJson line;
  line["event"] = std::string(event);
  line["payload"] = payload;
  auto& p = pipe_state();
  std::lock_guard lock(p.mutex);
  write_line_locked(p, line);
}

// Writes the answer of a call counted as pending and settles it.
void write_answer(const Json& id, const CommandResult& result) {
  OrderedJson line;
  line["id"] = id;
  line["ok"] = result.has_value();
  if (result) {
    // A result of JSON text goes out as the value it holds, as the page's bridge reads it.
    auto text = json_text_of(*result);
    line["value"] = text ? OrderedJson::parse(*text) : *result;
  } else {
    line["error"] = result.error();
  }
  auto& p = pipe_state();
  std::lock_guard lock(p.mutex);
  write_line_locked(p, line);
  --p.pending;
  p.settled.notify_all();
}

// Answers a look at the table, or false when the request is not one.
bool answer_table_request(const Json& request, const Json& id) {
  if (!request.is_object() || !request.contains("id") || request.contains("cmd")) return false;
  if (request.contains("commands")) {
    Json names = Json::array();
    for (const auto& entry : command_table()) names.push_back(std::string(entry.name));
    write_answer(id, OrderedJson(names));
    return true;
  }
  if (request.contains("known") && request["known"].is_string()) {
    const std::string name = request["known"].get<std::string>();
    if (find_command(name)) write_answer(id, OrderedJson(nullptr));
    else write_answer(id, std::unexpected(fmt::format("Command {} not found", name)));
    return true;
  }
  return false;
}

void handle_request(const std::string& text) {
  const Json request = Json::parse(text, nullptr, false);
  const bool is_request = request.is_object() && request.contains("id") && request.contains("cmd") &&
                          request["cmd"].is_string() && (!request.contains("args") || request["args"].is_object());
  const Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
  {
    std::lock_guard lock(pipe_state().mutex);
    ++pipe_state().pending;
  }
  if (answer_table_request(request, id)) return;
  if (!is_request) {
    write_answer(id, std::unexpected(std::string("a request is {\"id\":…,\"cmd\":\"…\",\"args\":{…}}")));
    return;
  }
  const std::string cmd = request["cmd"].get<std::string>();
  Json args = request.contains("args") ? request["args"] : Json::object();
  if (!command_dispatcher(cmd, std::move(args), [id](CommandResult result) { write_answer(id, result); }))
    write_answer(id, std::unexpected(fmt::format("Command {} not found", cmd)));
}

}  // namespace
}  // namespace zamrel

int main() {
  auto& p = zamrel::pipe_state();
  // The protocol keeps the standard output this process was given; the native log, which writes to
  // standard output until a log file is opened, goes to standard error instead.
  const int protocol_fd = ::dup(STDOUT_FILENO);
  p.out = protocol_fd >= 0 ? ::fdopen(protocol_fd, "w") : nullptr;
  if (!p.out || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("zamrel-command-pipe: cannot set up standard output");
    return 1;
  }
  zamrel::set_event_sink(&zamrel::write_event);

  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) zamrel::handle_request(line);

  {
    std::unique_lock lock(p.mutex);
    p.settled.wait(lock, [&] { return p.pending == 0; });
    std::fflush(p.out);
  }
  // Command tasks are detached; static destructors must not run under them.
  zamrel::flush_logs();
  std::_Exit(0);
}
