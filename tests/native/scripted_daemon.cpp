/*
 * Plays the daemon's side of the XPC stub. The free functions build events and replies; a
 * ScriptedDaemon attaches itself to the stub and answers messages from a script keyed by type
 * name, recording what it receives. mu_ guards script and records, and calls into the stub are
 * made after it is released. Objects passed to dict(), reportOnBrowse(), answer() and post()
 * become the callee's to release.
 */
#include "scripted_daemon.hpp"

namespace morvane::nativetest {

// Takes over the caller's reference to each value, so calls can be nested without cleanup. A value
// needed afterwards must be retained first.
qz_obj dict(std::initializer_list<std::pair<const char*, qz_obj>> entries) {
  qz_obj d = qz_dict_new();
  for (const auto& [key, value] : entries) {
    qz_dict_set_value(d, key, value);
    qz_release(value);
  }
  return d;
}

qz_obj deviceFoundEvent(const FoundDevice& device) {
  qz_obj info = qz_dict_new();
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"udid", &device.udid}, {"identifier", &device.identifier}, {"name", &device.name}, {"model", &device.model}};
  // A field that is not set leaves its key out, while an empty string is stored as such. The
  // registry tests need both cases.
  for (const auto& [key, value] : fields)
    if (*value) xpcstub::setString(info, key, **value);
  qz_obj found = qz_dict_new();
  if (!device.endpoint.empty()) {
    qz_obj endpoint = xpcstub::makeEndpoint(device.endpoint);
    qz_dict_set_value(device.endpointInInfo ? info : found, "endpoint", endpoint);
    qz_release(endpoint);
  }
  if (!device.withoutInfo) qz_dict_set_value(found, "deviceInfo", info);
  // Released whether or not it was attached: the event keeps its own reference, and with
  // withoutInfo this was the last one.
  qz_release(info);
  return dict({{"value", dict({{"deviceFound", dict({{"_0", found}})}})}});
}

qz_obj assertionReply(const char* identifier, const char* address) {
  qz_obj info = qz_dict_new();
  // An empty address or identifier means that the key is left out, not that it holds an empty
  // string.
  if (*address != '\0') xpcstub::setString(info, "tunnelIPAddress", address);
  qz_obj response = dict({{"info", info}});
  if (*identifier != '\0') {
    qz_obj id = xpcstub::makeString(identifier);
    qz_dict_set_value(response, "assertionIdentifier", id);
    qz_release(id);
  }
  return dict({{"response", response}});
}

ScriptedDaemon::ScriptedDaemon() { xpcstub::attach(this); }

ScriptedDaemon::~ScriptedDaemon() {
  // Detached before the releases below, because onMessage() reads both containers.
  xpcstub::attach(nullptr);
  for (qz_obj e : browseEvents_) qz_release(e);
  for (auto& [type, step] : script_) qz_release(step.second);
}

// The event is kept until destruction and goes out again on each browse.
void ScriptedDaemon::reportOnBrowse(qz_obj event) {
  std::lock_guard lock(mu_);
  browseEvents_.push_back(event);
}

void ScriptedDaemon::post(qz_obj event) {
  std::uint64_t conn = 0;
  {
    std::lock_guard lock(mu_);
    conn = lastBrowse_;
  }
  xpcstub::postEvent(conn, event);
  qz_release(event);
}

void ScriptedDaemon::answer(const std::string& type, qz_obj reply) {
  std::lock_guard lock(mu_);
  // The exchange stores the new step and returns the old one, whose reply is then released. A type
  // without a step starts with a null reply. The stored reply stays with the script and can be
  // sent many times.
  qz_release(std::exchange(script_[type], {Mode::Reply, reply}).second);
}

void ScriptedDaemon::hold(const std::string& type) {
  std::lock_guard lock(mu_);
  qz_release(std::exchange(script_[type], {Mode::Hold, nullptr}).second);
}

void ScriptedDaemon::interrupt(const std::string& type) {
  std::lock_guard lock(mu_);
  qz_release(std::exchange(script_[type], {Mode::Interrupt, nullptr}).second);
}

// Answers the held messages once, since the swap empties the list. The caller's reference to reply
// is not released here.
void ScriptedDaemon::sendHeld(qz_obj reply) {
  std::vector<xpcstub::Reply> held;
  {
    std::lock_guard lock(mu_);
    held.swap(held_);
  }
  for (xpcstub::Reply& r : held) r.send(reply);
}

std::vector<std::string> ScriptedDaemon::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<std::string> ScriptedDaemon::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::vector<std::string> ScriptedDaemon::cancels() const {
  std::lock_guard lock(mu_);
  return cancels_;
}

bool ScriptedDaemon::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    // done() usually calls messages() or a similar reader, which locks mu_ itself. The mutex is
    // not recursive, so it has to be free during that call.
    lock.unlock();
    bool ok = done();
    lock.lock();
    return ok;
  });
}

bool ScriptedDaemon::acceptService(std::string_view) { return !refuseService; }

bool ScriptedDaemon::acceptEndpoint(std::string_view tag) { return !refusedEndpoints.contains(std::string(tag)); }

void ScriptedDaemon::onMessage(const xpcstub::Connection& conn, qz_obj message, xpcstub::Reply reply) {
  const char* type = qz_dict_string(message, "mangledTypeName");
  const std::string typeName = type != nullptr ? type : "";
  std::vector<qz_obj> events;
  // The default for types without a script entry: the message is recorded and left unanswered.
  Mode mode = Mode::Hold;
  qz_obj answer = nullptr;
  {
    std::lock_guard lock(mu_);
    // A connection with a service name is taken as a browse, one without as a device connection.
    // Only the latter adds to commands().
    const bool browse = !conn.service.empty();
    messages_.push_back((browse ? conn.service : conn.endpoint) + " " + xpcstub::describe(message));
    if (browse) {
      lastBrowse_ = conn.id;
      events = browseEvents_;
    } else {
      commands_.push_back(typeName);
    }
    if (auto it = script_.find(typeName); it != script_.end()) std::tie(mode, answer) = it->second;
    // Once the lock is gone, answer() on another thread may replace this step and release its
    // reply, so sending needs a reference of its own.
    if (mode == Mode::Reply) qz_retain(answer);
    if (mode == Mode::Hold) held_.push_back(reply);
  }
  changed_.notify_all();
  // Events go out before the reply, in the order in which they were added.
  for (qz_obj e : events) xpcstub::postEvent(conn.id, e);
  if (mode == Mode::Reply) {
    reply.send(answer);
    qz_release(answer);
  }
  if (mode == Mode::Interrupt) reply.interrupt();
}

void ScriptedDaemon::onCancel(const xpcstub::Connection& conn) {
  {
    std::lock_guard lock(mu_);
    // Records the same name that prefixes the connection's messages, so tests can compare the two
    // lists.
    cancels_.push_back(conn.service.empty() ? conn.endpoint : conn.service);
  }
  changed_.notify_all();
}

}  // namespace morvane::nativetest
