#include "sim_app.hpp"

#include <fmt/format.h>

#include "base/socket.hpp"
#include "http/client.hpp"
#include "testkit/raw_http.hpp"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The simulated iPhone starts within its own ready limit; generating its keys takes a moment.
constexpr Millis kStartLimit = 15s;
constexpr Millis kCallLimit = 5s;

}  // namespace

StateStream::StateStream(int port) {
  auto fd = connectTcp(fmt::format("127.0.0.1:{}", port), Clock::now() + kCallLimit);
  if (!fd) return;
  fd_ = std::move(*fd);
  (void)writeAll(fd_.get(), getRequest(port, "/events"), Clock::now() + kCallLimit);
}

bool StateStream::readMore(Clock::time_point deadline) {
  char buf[16384];
  auto n = readSome(fd_.get(), buf, sizeof buf, deadline);
  if (!n) return false;
  raw_.append(buf, *n);
  if (!headersDone_) {
    const size_t end = raw_.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    chunked_ = raw_.substr(0, end).find("chunked") != std::string::npos;
    raw_.erase(0, end + 4);
    headersDone_ = true;
  }
  if (!chunked_) {
    body_ += raw_;
    raw_.clear();
    return true;
  }
  for (;;) {  // "<hex size>\r\n<bytes>\r\n", as many whole chunks as have arrived
    const size_t line = raw_.find("\r\n");
    if (line == std::string::npos) return true;
    const size_t size = std::stoul(raw_.substr(0, line), nullptr, 16);
    if (raw_.size() < line + 2 + size + 2) return true;
    body_.append(raw_, line + 2, size);
    raw_.erase(0, line + 2 + size + 2);
  }
}

std::optional<Json> StateStream::nextEvent() {
  for (;;) {
    const size_t end = body_.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    const std::string event = body_.substr(0, end);
    body_.erase(0, end + 2);
    if (event.starts_with("data: ")) return Json::parse(event.substr(6), nullptr, false);
    // Keep-alive comments carry no State.
  }
}

std::optional<Json> StateStream::waitFor(const std::function<bool(const Json&)>& wanted, Millis limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    while (auto state = nextEvent()) {
      if (!state->is_discarded() && wanted(*state)) return state;
    }
    if (!fd_.valid() || !readMore(deadline)) return std::nullopt;
  }
}

SimApp::SimApp(int port, std::vector<std::string> env, std::string program, std::vector<std::string> flags)
    : port_(port) {
  std::vector<std::string> argv{std::move(program), "-sim", "-no-open", "-v", "-port", std::to_string(port)};
  argv.insert(argv.end(), flags.begin(), flags.end());
  process_ = std::make_unique<Child>(std::move(argv), std::move(env));
  if (!process_->waitForLine("msg=\"iPhone simulado listo\"", kStartLimit)) return;
  // No std::regex here: cases start apps on several threads at once, and compiling a regex
  // fills libstdc++'s shared character cache without a lock (a report under TSan).
  const std::string line = process_->lineWith("msg=\"iPhone simulado listo\"");
  const std::string prefix = " url=http://";
  const size_t at = line.find(prefix);
  if (at == std::string::npos) return;
  const size_t begin = at + prefix.size(), end = line.find('/', begin);
  if (end == std::string::npos) return;
  control_ = line.substr(begin, end - begin);
  meetDevice();
}

SimApp::SimApp(int port, std::vector<std::string> env, const RunningDevsim& devsim) : port_(port) {
  env.push_back("USBMUXD_SOCKET_ADDRESS=" + devsim.usbmux);
  process_ = std::make_unique<Child>(
      std::vector<std::string>{"morvane", "-usb-only", "-no-open", "-v", "-port", std::to_string(port)},
      std::move(env));
  if (!process_->waitForLine("msg=\"interfaz disponible\"", kStartLimit)) return;
  control_ = devsim.control;
  meetDevice();
}

void SimApp::meetDevice() {
  const Json devices = devsim("GET", "/devices");
  if (!devices.is_array() || devices.empty()) {
    control_.clear();
    return;
  }
  udid_ = devices[0]["udid"];
  // The interface listens before the simulated iPhone starts, or once it says it is available.
  states_ = std::make_unique<StateStream>(port_);
}

Json SimApp::devsim(const std::string& method, const std::string& path, const Json& body) {
  return call(method, path, body, kCallLimit);
}

Json SimApp::records(const std::string& kind, size_t count, Millis limit) {
  const std::string path = fmt::format("/devices/{}/{}?count={}&wait_ms={}", udid_, kind, count, limit.count());
  return call("GET", path, nullptr, limit + kCallLimit);
}

Json SimApp::call(const std::string& method, const std::string& path, const Json& body, Millis limit) {
  auto r = http::request(method, control_, path, body.is_null() ? "" : body.dump(), limit);
  if (!r || r->status != 200) return nullptr;
  return Json::parse(r->body, nullptr, false);
}

Json SimApp::status() {
  auto r = http::request("GET", fmt::format("127.0.0.1:{}", port_), "/api/status", "", kCallLimit);
  if (!r || r->status != 200) return nullptr;
  return Json::parse(r->body, nullptr, false);
}

std::optional<Json> SimApp::waitForState(const std::function<bool(const Json&)>& wanted, Millis limit) {
  if (!states_) return std::nullopt;
  return states_->waitFor(wanted, limit);
}

}  // namespace morvane
