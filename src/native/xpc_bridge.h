/* The only door to the system's XPC and dispatch libraries. Everything above it sees XPC objects as
 * plain pointers, so no Apple header leaks into the rest of the program. Apple builds use
 * xpc_bridge_darwin.c; elsewhere xpc_bridge_stub.cpp models the same contract in process.
 *
 * Objects are reference counted. "Owned" results must be given back with qz_release; "borrowed"
 * ones live only as long as their container or the current call. No function here reports an
 * error text: every failure is a null result (0 for the integer reader). */
#ifndef MORVANE_NATIVE_XPC_BRIDGE_H
#define MORVANE_NATIVE_XPC_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An XPC object of any type (dictionary, string, integer, boolean, endpoint, connection, error). */
typedef void* qz_obj;

/* A connection to a mach service whose events all reach onBrowseEvent, one at a time, on the
 * process's pairing queue. Owned, or null when the service cannot be reached. */
qz_obj qz_open_browse(const char* service);

/* Asks the pairing daemon to browse for devices; the devices arrive as events of `conn`, so the
 * direct reply is dropped. */
void qz_send_browse(qz_obj conn);

/* A connection made from a device endpoint (borrowed); its events are ignored. Owned, or null. */
qz_obj qz_connect_endpoint(qz_obj endpoint);

/* Sends {"mangledTypeName": type, "value": value} (no "value" when null) and waits at most `ms`
 * milliseconds. Returns the reply dictionary (owned), or null on timeout, on a failed connection
 * or for a reply that is not a dictionary. A reply that comes after the limit is released. */
qz_obj qz_request(qz_obj conn, const char* type, qz_obj value, int64_t ms);

/* Dictionary readers: null (or 0) when `obj` is null, not a dictionary, lacks the key or holds
 * another type there. Results are borrowed; copy strings at once. */
qz_obj qz_dict_get(qz_obj obj, const char* key);
const char* qz_dict_string(qz_obj obj, const char* key);
int64_t qz_dict_int64(qz_obj obj, const char* key);

qz_obj qz_retain(qz_obj obj); /* null stays null */
void qz_release(qz_obj obj);  /* null does nothing */
int qz_is_dict(qz_obj obj);   /* 1 for a dictionary, else 0 */

/* Building request arguments and ending connections, as the tunnel layer needs them. */
qz_obj qz_dict_new(void); /* an empty dictionary, owned */
void qz_dict_set_bool(qz_obj dict, const char* key, bool value);
void qz_dict_set_int64(qz_obj dict, const char* key, int64_t value);
void qz_dict_set_value(qz_obj dict, const char* key, qz_obj value); /* the dictionary takes its own reference */
void qz_cancel(qz_obj conn);

/* Implemented by the tunnel layer: every event of every browse connection, borrowed for the call,
 * on the pairing queue. Whatever it keeps from the event it must retain. */
void onBrowseEvent(qz_obj event);

#ifdef __cplusplus
}
#endif

#endif
