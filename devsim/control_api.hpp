#pragma once
// devsim's control API: JSON over HTTP on loopback, for tests and for developers trying the
// program by hand.
//   GET    /devices                      every device, its settings and its hub address
//   POST   /devices                      add one: {"udid": …, plus any setting below}
//   POST   /devices/<udid>               change settings: plugged (a device with link "usb" loses
//                                        its hub and service discovery while unplugged),
//                                        link ("usb"|"network"|"both"),
//                                        trust ("trusted"|"untrusted"|"forgotten"), name,
//                                        product_type, product_version, developer_mode (bool|null),
//                                        wifi_connections (bool|null), hub_offered,
//                                        hub_fault ("none"|"hang"|"error"|"close"|"garbage"),
//                                        hub_error {code, domain, description}, reply_fragments,
//                                        lockdown_faults {refuse_connect, hang_handshake,
//                                        hang_requests, refuse_set_value}
//   DELETE /devices/<udid>               remove it
//   GET    /devices/<udid>/locations     [{"lat","lon","at"}] as the hub received them
//   GET    /devices/<udid>/stops         [{"at"}] each stop (clear) the hub received
//   GET    /devices/<udid>/reveals       {"reveals": n} Developer Mode reveal requests
//   GET    /devices/<udid>/requests      the lockdown requests, in order
// The lists of locations, stops and requests take "?count=N&wait_ms=M": the answer waits until N
// records are there, or M ms.

#include <string>
#include <string_view>

#include "devsim/simulator.hpp"
#include "http/request.hpp"

namespace morvane::devsim {

http::Handler controlApi(Simulator& sim);

// Applies settings given as for POST /devices/<udid> (a JSON object), all or none.
Status changeDevice(Simulator& sim, const std::string& udid, std::string_view settings);

}  // namespace morvane::devsim
