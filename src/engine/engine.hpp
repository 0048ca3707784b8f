#pragma once
// The one object that owns the session with the iPhone: the published State, its subscribers,
// the saved location (desired.json in the state directory), the open location service, the
// supervisor that keeps it open and the movements: route playback and walks. One exists per process.
//
// Locks: connMu (a whole connection attempt) before mu (state and session handles), connMu before
// subsMu (subscribers), saveMu (desired.json) before mu. mu and subsMu are never held together,
// and nothing under mu touches the device, a file or emit.

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/lifeline.hpp"
#include "base/timing.hpp"
#include "device/services.hpp"
#include "device/usb/pair_record_manager.hpp"
#include "engine/connect_attempt.hpp"
#include "engine/locsim.hpp"
#include "engine/native_session.hpp"
#include "engine/rebuild_pacing.hpp"
#include "engine/state.hpp"
#include "engine/state_queue.hpp"
#include "engine/tunnel_wakeups.hpp"
#include "route/playback.hpp"

namespace morvane {

struct latLon {
  double lat = 0;
  double lon = 0;
};

class Readiness;

// Every limit and period of the engine; tests shorten them.
struct EngineTiming {
  Millis handshakeLimit{6000};  // one service-discovery handshake
  Millis handshakePause{500};   // between two rounds of native ports
  int nativeAttempts = 5;
  Millis callLimit{15000};  // one device call
  Millis tunnelUpdatePeriod{1000};  // when the multiplexer offers no device events
  Millis supervisorPeriod{10000};
  Millis firstRebuildPause{1000};  // before rebuilding a session lost young; doubles up to the period
  Millis sessionProven{30000};     // a session that lived this long resets those pauses
  Millis heartbeatPeriod{8000};
  Millis healthWindow{300000};
  Millis routeStopWait{3000};
  Millis routeSavePeriod{10000};  // during a route, how old the saved point may grow
  RouteTiming route;
};

// What the engine reaches beyond itself. Start-up gives the real ones; tests script them.
struct EngineLinks {
  // The multiplexer, lockdown, discovery and the library's tunnel manager.
  std::shared_ptr<device::DeviceServices> devices;
  std::shared_ptr<Readiness> readiness;             // diagnosis and the Wi-Fi nudge over `devices`
  NativeOpener openNative;                          // unused when useNative is false
  std::function<Result<std::unique_ptr<LocationSimulation>>(const HubEndpoint&)> openLocation =
      NewLocationSimulation;
  std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
  RouteClock* routeClock = &realRouteClock();
  EngineTiming timing;
};

// The real device-services library and diagnostics, and the pairing daemon.
EngineLinks realEngineLinks();

using RoutePoint = std::array<double, 2>;  // latitude, longitude

// "lat/lon fuera de rango": a point off the globe (see validLatLon), refused before anything is sent.
extern const Error& kErrOutOfRange;
// Pausing or resuming with no route playing.
extern const Error& kErrNoRoute;
// A walk with nowhere to start: no point on the phone and none saved.
extern const Error& kErrNoStart;
// A walk faster than kFastestWalkKmh.
extern const Error& kErrWalkTooFast;

// A route to play. RouteRepeat (route/playback.hpp) says what follows its last point.
struct RoutePlan {
  std::vector<RoutePoint> points;  // lat, lon
  double speedKmh = 5;
  RouteRepeat repeat = RouteRepeat::once;
  double variation = 0;       // 0..kMaxSpeedVariation: the speed wanders smoothly ± this fraction
  std::vector<double> times;  // empty, or one per point: seconds from the first point, non-decreasing
  double timeScale = 1;       // with times: 2 plays twice as fast
};

// What PlayRoute refuses, in the order it looks: the points (checkRoutePoints), a speed that is
// not a number, a variation or time scale out of its range, times that cannot pace the points
// (checkRouteTimes), and times with a variation.
Status checkRoutePlan(const RoutePlan& plan);

class Engine {
 public:
  static constexpr size_t kMaxSubscribers = 32;
  static constexpr size_t kQueueCapacity = 16;

  explicit Engine(std::string stateDir, EngineLinks links = {}) : stateDir_(std::move(stateDir)), links_(std::move(links)) {}
  ~Engine();  // stops a movement still going and waits for its task, which uses the engine
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A new queue that receives a copy of every later State, or nullptr when kMaxSubscribers are
  // registered. No initial State: the caller takes a Snapshot itself.
  std::shared_ptr<StateQueue> Subscribe();
  // Removes and closes the queue if it is registered; otherwise nothing.
  void Unsubscribe(const std::shared_ptr<StateQueue>& q);
  // Offers the current State to every subscriber without waiting; a full queue drops it.
  void emit();
  // A deep copy of the State (the Setup record is shared: it is never modified).
  State Snapshot() const;
  // The last connection attempts, whoever started them, newest first and step by step.
  std::vector<ConnectAttempt> RecentAttempts() const { return attemptHistory.recent(); }
  // What the engine reaches the device through, for the diagnostics report to read as well.
  std::shared_ptr<device::DeviceServices> deviceServices() const { return links_.devices; }

  // Reads desired.json into the saved location; a missing, malformed or out-of-range file leaves
  // it unset and logs nothing. Removes the temporary files of a write that a crash interrupted.
  void LoadDesired();
  std::optional<latLon> desired() const;
  const std::string& stateDir() const { return stateDir_; }
  std::string desiredPath() const;

  // Sets up the pair-record directory and its identity, then refreshes the tunnels until `stop`
  // is requested: at once, at every device event of the multiplexer and tunnel death, when a
  // failed start's wait is over, and on nothing else; every tunnelUpdatePeriod instead when the
  // multiplexer offers no events. A refresh after an event starts a supervisor pass at once.
  Status StartTunnelManager(std::stop_token stop);
  // A connection attempt for the user: a failure is diagnosed and published.
  Status Connect(bool force);
  // Forgets the saved location and closes the session; the device keeps its last point.
  void Disconnect();

  // With `route` off the point is the user's choice: it stops any movement and becomes the saved
  // location. With it on the point is transient (a route step, a re-application). A point off the
  // globe is refused with kErrOutOfRange and changes nothing.
  Status SetLocation(bool route, double lat, double lon);
  // Gives the real GPS back and forgets the saved location.
  Status ClearLocation();

  // One movement at a time: a route or a walk replaces the one that was moving (a walk starts
  // where the route was), and SetLocation(false, …), ClearLocation and Disconnect stop it. When a
  // movement ends (stopped, replaced, or by itself) its last point sent becomes the saved
  // location, and while it moves the point reached is saved every routeSavePeriod, so a crash
  // does not take the phone back to where it was before it.

  // Starts playing the plan, replacing any movement. The plan is checked (checkRoutePlan) before
  // anything else, with or without a device.
  Status PlayRoute(const RoutePlan& plan);
  // The points at speedKmh, back and forth with `loop`.
  Status PlayRoute(const std::vector<RoutePoint>& points, bool loop, double speedKmh);
  // Stops the route, waiting for its end up to the stop wait. A walk is left alone.
  void StopRoute();
  // Holds the route still where it is, which becomes the saved location, until ResumeRoute; the
  // heartbeat re-sends it meanwhile. Returns once no step is under way. kErrNoRoute when no route
  // plays; pausing a paused route is fine.
  Status PauseRoute();
  // Goes on from where the route was paused. kErrNoRoute when no route plays.
  Status ResumeRoute();
  // Walks from the phone's point (else the saved one; else kErrNoStart) along headingDeg (0 north,
  // clockwise, brought into [0, 360)) at speedKmh (raised to kSlowestSpeedKmh, refused above
  // kFastestWalkKmh). A running walk turns and changes pace in place.
  Status Walk(double headingDeg, double speedKmh);
  // Stops a walk as StopRoute stops a route; no walk: nothing happens.
  void StopWalk();

  // Keeps a session open until `stop`: a pass at once and then every period, and the heartbeat.
  // A device event starts a pass at once; so does a lost session, unless sessions keep dying
  // young: then the pass waits its pause (RebuildPacing) and the State says `recovering`.
  void RunSupervisor(std::stop_token stop);

  // Set by start-up before any task sees the engine, never changed: whether the pairing daemon's
  // tunnel is tried, and otherwise the flag that turned it off (named in failure texts).
  bool useNative = true;
  std::string nativeOffFlag = "-usb-only";
  // Set the same way when the program starts its own multiplexer (-sim): what the user reads while
  // it cannot be reached, in place of the advice about the system's usbmuxd.
  std::function<std::string()> muxUnreachableText;

 private:
  using DeviceCall = std::function<Status(LocationSimulation&)>;
  struct Handshake;
  // A session taken out of the engine, closed once mu is released.
  struct Detached {
    std::shared_ptr<LocationSimulation> service;
    std::unique_ptr<NativeSession> native;
    void close();
  };

  Status connect(bool force);
  // The attempt itself, each step recorded in `trace`; connMu is held.
  Status openSession(AttemptTrace& trace);
  // Whether the host holds the device's pair record.
  void tracePairing(AttemptTrace& trace, const std::string& udid);
  // The device's values over lockdown once its tunnel is up or has failed to start; none while
  // the tunnel is still starting.
  std::optional<Result<device::DeviceValues>> traceLockdown(AttemptTrace& trace, const std::string& udid,
                                                            bool tunnelTried);
  void noteFailure(const Error& err);
  // userText, or muxUnreachableText for an unreachable multiplexer when start-up set one.
  std::string failureText(const Error& err) const;
  void teardown();
  // Under mu: takes the session out and marks the engine disconnected; the caller closes what it
  // returns once mu is released.
  Detached detachLocked();
  // Registers the new session's end: a connection that ends by itself (the device closed it, the
  // tunnel died) marks the engine disconnected at once and starts a supervisor pass.
  void watchSession(const std::shared_ptr<LocationSimulation>& service);
  void sessionLost(const std::weak_ptr<LocationSimulation>& ended, const Error& why);
  // After a tunnel refresh: a session over the library's tunnel whose tunnel is gone is lost.
  void checkSessionTunnel();
  // proxyPort: the library tunnel's local proxy, or 0 for a tunnel address reached directly.
  Result<rsd::RsdInfo> handshakeWithTimeout(const std::string& address, int port, Millis limit, uint16_t proxyPort);
  bool usbAttached(const std::string& udid);
  // The failure of a device that has no tunnel, with the reason the user can act on.
  // `why` is the tunnel manager's last start failure for it, `values` the device's as the attempt
  // read them.
  Error noTunnel(const device::DeviceEntry& entry, const std::optional<Error>& why,
                 const std::optional<Result<device::DeviceValues>>& values, std::string text);
  Result<Handshake> handshakeLoop(const std::string& address, uint16_t proxyPort,
                                  const std::function<Result<std::vector<int>>()>& ports,
                                  int attempts, std::vector<std::string>& tried);
  // `values` are those the attempt read over the cable; none over the native tunnel.
  Device describeDevice(const std::string& udid, const NativeSession* native,
                        const std::optional<Result<device::DeviceValues>>& values);

  Status guarded(const DeviceCall& call);
  Status callWithTimeout(std::shared_ptr<LocationSimulation> service, const DeviceCall& call);
  // Sends one point through guarded; a point off the globe is refused before anything is sent.
  // `until`, once stop is requested, turns the write into nothing, checked on the call's own task.
  Status sendPoint(double lat, double lon, std::stop_token until = {});
  // A call succeeded on `service`: if it is still the engine's session, the engine is connected
  // and without error (a failed beat may have said otherwise). True when the State changed.
  bool sessionProved(const std::shared_ptr<LocationSimulation>& service);
  // A call failed on `service`: it is closed if it is still the engine's session. False when the
  // rebuild has to wait its pause, which the supervisor then does.
  bool sessionFailed(const std::shared_ptr<LocationSimulation>& service);
  void setRebuilding(bool on);

  // Under mu: a session was lost; sets or clears the pause before its rebuild.
  void pauseRebuildLocked();
  // Ends a rebuild pause that is over by `over` (any pause by default); emits if `recovering` changes.
  void endRebuildPause(SteadyTime over = SteadyTime::max());
  // How long the pending rebuild pause still lasts; zero when there is none.
  Millis rebuildPauseLeft() const;
  // Under mu: `recovering` is on while a guarded rebuild runs or a rebuild pause lasts. True when
  // it changed.
  bool syncRecoveringLocked();

  struct Playback;
  enum class Movement { any, route, walk };
  struct Halted {
    bool any = false;            // a movement was stopped
    std::optional<latLon> last;  // the last point it sent
  };
  // Registers `playback` (the caller holds routeMu and has halted the previous movement), sets
  // the State's movement members as `moving` says, publishes, and steps `motion` on a task of
  // its own until it ends or is stopped.
  void startMovement(std::shared_ptr<Playback> playback, std::unique_ptr<Motion> motion,
                     const std::function<void(State&)>& moving);
  Status routeStep(Playback& playback, double lat, double lon);
  // Stops the movement without publishing when it is of kind `which`. One about to be replaced
  // leaves the State's movement members for its successor to set.
  Halted haltMovement(Movement which, bool replacing);
  // Under mu: nothing moves.
  void clearMovementLocked();
  // Stops whatever moves, and publishes if something did.
  void stopMovement();

  void heartbeat(std::stop_token stop);
  void supervisorPass();
  // Sends the saved point again after a session was rebuilt, never over a newer one.
  void reapplyDesired();

  // Writes the saved location whole or not at all, or removes the file when there is none.
  // Failures are ignored: the in-memory value stays authoritative. Writes are serialised and each
  // writes the value current when it runs, so the file never ends older than memory.
  void saveDesired();

  mutable std::mutex mu;
  State state;
  std::optional<latLon> desired_;
  const std::string stateDir_;

  std::mutex subsMu;
  std::set<std::shared_ptr<StateQueue>> subs;

  const EngineLinks links_;
  std::mutex connMu;
  AttemptHistory attemptHistory;  // its own lock, taken alone
  std::optional<device::PairRecordManager> pairRecords;  // set once by StartTunnelManager
  // Set by StartTunnelManager; the supervisor's first pass waits for the first refresh.
  std::shared_ptr<struct TunnelsRefreshed> tunnelsRefreshed;
  std::shared_ptr<LocationSimulation> svc;               // shared: a call in flight keeps it alive
  std::unique_ptr<NativeSession> native;
  bool everConnected = false;
  // Under mu: the pauses between rebuilds of sessions lost young, the end of the pending one, and
  // how many guarded rebuilds are running.
  RebuildPacing pacing{{links_.timing.firstRebuildPause, links_.timing.supervisorPeriod, links_.timing.sessionProven}};
  std::optional<SteadyTime> rebuildPauseEnd;
  int rebuilding = 0;

  std::mutex saveMu;  // one write of desired.json at a time

  std::mutex routeMu;                          // one start, pause, resume or turn at a time
  std::shared_ptr<Playback> route;             // under mu; the registered movement, if any
  std::shared_future<void> lastPlaybackEnded;  // under mu; the destructor waits for its task

  // Wakes the supervisor before its period ends: a device event, a lost session.
  const std::shared_ptr<Nudge> supervisorNudge = std::make_shared<Nudge>();
  // Wakes the tunnel task StartTunnelManager starts; posting before it runs is harmless.
  const std::shared_ptr<TunnelWakeups> tunnelWakeups = std::make_shared<TunnelWakeups>();
  const std::shared_ptr<Lifeline<Engine>> lifeline = std::make_shared<Lifeline<Engine>>(this);

  friend class EngineTestAccess;
};

std::unique_ptr<Engine> NewEngine(std::string stateDir, EngineLinks links = {});

}  // namespace morvane
