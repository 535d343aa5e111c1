/*
 * A detached reader thread splits the input into lines, waits for backlog room and posts each line
 * to the shell's main loop, which parses, dispatches and answers it as one JSON line. The
 * outstanding count and input_ended change only in posted work, and serve returns once input has
 * ended with no call unanswered.
 */
#include "headless/host.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "headless/backlog.hpp"
#include "headless/line_reader.hpp"
#include "headless/request.hpp"
#include "platform/process.hpp"

namespace kavelo::headless {

platform::Status HeadlessShell::emit(std::string_view event, const Json& payload) {
  Json line = Json::object();
  line["event"] = event;
  line["payload"] = payload;
  auto bytes = json::compact(line);
  if (!bytes) return tl::unexpected(bytes.error());
  // Posted so the line is written on the main-loop thread, in order with the other posted work.
  post([this, text = std::move(*bytes)] { write_line(text); });
  return {};
}

void HeadlessShell::restart(const std::vector<std::string>& args) {
  std::fflush(out_);
  platform::replace_process(executable_, args);
  exit(1);  // execv returned: the restart failed, so end as a failure
}

void HeadlessShell::write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

int serve(HeadlessShell& shell, app::Dispatcher& dispatcher, int in_fd) {
  std::size_t outstanding = 0;
  bool input_ended = false;
  // Shared with the reader thread, which may outlive this function.
  auto backlog = std::make_shared<Backlog>(max_backlog_lines, max_backlog_bytes);

  auto answer = [&shell](const Json& id, const command::Reply& reply) {
    auto wire = command::serialise(reply);
    // The id goes back as dumped JSON, so 7 returns as 7 and "7" as "7"; the reply sits under "ok"
    // or "err".
    shell.write_line("{\"id\":" + id.dump() + ",\"" + (wire.ok ? "ok" : "err") + "\":" + wire.json +
                     "}");
  };

  auto on_line = [&](const std::string& line) {
    const std::size_t size = line.size();
    auto request = parse_request(line);
    if (!request) {
      // A line that is not a request is answered with a null id and frees its backlog room at
      // once.
      answer(nullptr, tl::unexpected(Json(request.error())));
      backlog->release(size);
      return;
    }
    ++outstanding;
    app::handle_call(
        dispatcher, request->window, std::move(request->call),
        [&outstanding, &answer, backlog, size, id = request->id](command::Reply reply) {
          answer(id, reply);
          --outstanding;
          backlog->release(size);
        });
  };

  // The reader thread blocks in read() and may outlive this function; it reaches the loop
  // only through the inbox, which is closed before the loop goes away.
  struct Inbox {
    std::mutex mutex;
    std::function<void(std::function<void()>)> post;
  };
  auto inbox = std::make_shared<Inbox>();
  inbox->post = [&shell](std::function<void()> fn) { shell.post(std::move(fn)); };
  auto deliver = [inbox](std::function<void()> fn) {
    std::lock_guard lock(inbox->mutex);
    // Once serve clears post, late deliveries are dropped rather than posted to a loop that has
    // stopped.
    if (inbox->post) inbox->post(std::move(fn));
  };
  std::thread([in_fd, deliver, backlog, &on_line, &input_ended] {
    read_lines(in_fd, max_request_bytes, [&](std::string line) {
      if (!backlog->admit(line.size())) return;
      deliver([&on_line, line = std::move(line)] { on_line(line); });
    });
    // Delivered last, so input_ended is set only after every line's handler has run.
    deliver([&input_ended] { input_ended = true; });
  }).detach();

  int code = shell.run([&] { return input_ended && outstanding == 0; });
  // Closing first wakes a reader blocked in admit; the inbox lock then waits out any delivery in
  // progress before post is cleared.
  backlog->close();
  std::lock_guard lock(inbox->mutex);
  inbox->post = nullptr;
  return code;
}

}  // namespace kavelo::headless
