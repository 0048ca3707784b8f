#pragma once
// What a user reads about a failed device operation: one plain sentence that says what happened
// and what to do, chosen by the kind of failure. The error's own text, with the technical detail
// of every layer, is for the log.

#include <string>

#include "base/error.hpp"

namespace morvane {

// Kinds of failure the engine tells apart when it opens a session (see connect).
extern const Error& kErrNoIphone;      // the multiplexer lists no device
extern const Error& kErrNetworkOnly;   // the device is reached only over the network
extern const Error& kErrCableTooOld;   // the cable tunnel needs a newer iOS than the device's
extern const Error& kErrNoTunnel;      // no tunnel to the device (yet)
extern const Error& kErrHandshake;     // service discovery through the tunnel failed
extern const Error& kErrDeviceLeft;    // the device went while the session was being opened
extern const Error& kErrLocationOpen;  // the location service could not be opened
extern const Error& kErrSessionEnded;  // an open session ended without our asking
extern const Error& kErrCallTimeout;   // a device call overran its limit

// The text for the user; never the technical text of an unknown failure.
std::string userText(const Error& err);
// The same error (its identity and causes kept) with the user's text as its text.
Error forUser(const Error& err);

}  // namespace morvane
