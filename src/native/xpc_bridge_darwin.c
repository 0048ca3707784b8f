/* The bridge against Apple's XPC and dispatch. Kept to the bare calls so it can be checked by eye:
 * it is only ever compiled on Apple. */
#include "native/xpc_bridge.h"

#include <dispatch/dispatch.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <xpc/xpc.h>

/* One serial queue per process, so browse events reach the tunnel layer one at a time, in order. */
static dispatch_queue_t pairing_queue(void) {
  static dispatch_once_t once;
  static dispatch_queue_t queue;
  dispatch_once(&once, ^{
    queue = dispatch_queue_create("morvane.remotepairing", DISPATCH_QUEUE_SERIAL);
  });
  return queue;
}

static dispatch_queue_t reply_queue(void) { return dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0); }

qz_obj qz_open_browse(const char* service) {
  xpc_connection_t conn = xpc_connection_create_mach_service(service, pairing_queue(), 0);
  if (conn == NULL) return NULL;
  xpc_connection_set_event_handler(conn, ^(xpc_object_t event) {
    onBrowseEvent(event);
  });
  xpc_connection_resume(conn);
  return conn;
}

void qz_send_browse(qz_obj conn) {
  xpc_object_t inner = xpc_dictionary_create(NULL, NULL, 0);
  xpc_dictionary_set_bool(inner, "currentDevicesOnly", false);
  xpc_object_t msg = xpc_dictionary_create(NULL, NULL, 0);
  xpc_dictionary_set_string(msg, "mangledTypeName", "RemotePairing.BrowseRequest");
  xpc_dictionary_set_value(msg, "value", inner);
  /* The devices arrive as events of the connection; the direct reply carries nothing we use. */
  xpc_connection_send_message_with_reply(conn, msg, reply_queue(), ^(xpc_object_t reply) {
    (void)reply;
  });
  xpc_release(inner);
  xpc_release(msg);
}

qz_obj qz_connect_endpoint(qz_obj endpoint) {
  xpc_connection_t conn = xpc_connection_create_from_endpoint(endpoint);
  if (conn == NULL) return NULL;
  /* Requests get their answers through reply handlers; connection events carry nothing we use. */
  xpc_connection_set_event_handler(conn, ^(xpc_object_t event) {
    (void)event;
  });
  xpc_connection_resume(conn);
  return conn;
}

/* Shared by one waiting qz_request and its reply handler; whoever lets go last frees it. */
struct request_context {
  dispatch_semaphore_t semaphore;
  xpc_object_t reply;
  _Atomic int32_t refs;
};

static void context_drop(struct request_context* ctx) {
  if (atomic_fetch_sub(&ctx->refs, 1) != 1) return;
  if (ctx->reply != NULL) xpc_release(ctx->reply);
  dispatch_release(ctx->semaphore);
  free(ctx);
}

qz_obj qz_request(qz_obj conn, const char* type, qz_obj value, int64_t ms) {
  struct request_context* ctx = calloc(1, sizeof *ctx);
  if (ctx == NULL) return NULL;
  ctx->semaphore = dispatch_semaphore_create(0);
  atomic_init(&ctx->refs, 2);

  xpc_object_t msg = xpc_dictionary_create(NULL, NULL, 0);
  xpc_dictionary_set_string(msg, "mangledTypeName", type);
  if (value != NULL) xpc_dictionary_set_value(msg, "value", value);
  xpc_connection_send_message_with_reply(conn, msg, reply_queue(), ^(xpc_object_t reply) {
    if (reply != NULL && xpc_get_type(reply) == XPC_TYPE_DICTIONARY) ctx->reply = xpc_retain(reply);
    /* Also for the error XPC sends for a broken connection, so the waiter returns at once. */
    dispatch_semaphore_signal(ctx->semaphore);
    context_drop(ctx);
  });
  xpc_release(msg);

  qz_obj reply = NULL;
  if (dispatch_semaphore_wait(ctx->semaphore, dispatch_time(DISPATCH_TIME_NOW, ms * (int64_t)NSEC_PER_MSEC)) == 0) {
    reply = ctx->reply; /* written before the signal we just received */
    ctx->reply = NULL;
  }
  context_drop(ctx);
  return reply;
}

int qz_is_dict(qz_obj obj) { return obj != NULL && xpc_get_type(obj) == XPC_TYPE_DICTIONARY; }

qz_obj qz_dict_get(qz_obj obj, const char* key) { return qz_is_dict(obj) ? xpc_dictionary_get_value(obj, key) : NULL; }

const char* qz_dict_string(qz_obj obj, const char* key) {
  return qz_is_dict(obj) ? xpc_dictionary_get_string(obj, key) : NULL;
}

int64_t qz_dict_int64(qz_obj obj, const char* key) { return qz_is_dict(obj) ? xpc_dictionary_get_int64(obj, key) : 0; }

qz_obj qz_retain(qz_obj obj) { return obj != NULL ? xpc_retain(obj) : NULL; }

void qz_release(qz_obj obj) {
  if (obj != NULL) xpc_release(obj);
}

qz_obj qz_dict_new(void) { return xpc_dictionary_create(NULL, NULL, 0); }
void qz_dict_set_bool(qz_obj dict, const char* key, bool value) { xpc_dictionary_set_bool(dict, key, value); }
void qz_dict_set_int64(qz_obj dict, const char* key, int64_t value) { xpc_dictionary_set_int64(dict, key, value); }
void qz_dict_set_value(qz_obj dict, const char* key, qz_obj value) { xpc_dictionary_set_value(dict, key, value); }
void qz_cancel(qz_obj conn) { xpc_connection_cancel(conn); }
