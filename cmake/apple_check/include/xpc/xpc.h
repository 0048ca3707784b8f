/* The XPC calls that the XPC bridge makes, declared from Apple's public reference so that the bridge
 * can be compiled for syntax and types where there is no Apple SDK. Declarations only: the check
 * never links.
 *
 * Ownership, as the reference gives it: objects from a create function or xpc_retain are owned and
 * given back with xpc_release; getters return borrowed objects; a dictionary takes its own reference
 * to a value it stores; an object handed to a handler lives only for that call. */
#ifndef MORVANE_APPLE_CHECK_XPC_H
#define MORVANE_APPLE_CHECK_XPC_H

#include <dispatch/dispatch.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Any XPC object. The kinds that only some calls accept have their own pointer types. */
typedef void* xpc_object_t;
typedef struct _xpc_connection_s* xpc_connection_t;
typedef struct _xpc_endpoint_s* xpc_endpoint_t;
typedef const struct _xpc_type_s* xpc_type_t;

/* Connection event handlers and reply handlers: the object is borrowed for the call. */
typedef void (^xpc_handler_t)(xpc_object_t object);

extern const struct _xpc_type_s _xpc_type_dictionary;
extern const struct _xpc_type_s _xpc_type_error;
#define XPC_TYPE_DICTIONARY (&_xpc_type_dictionary)
#define XPC_TYPE_ERROR (&_xpc_type_error)

/* Flag of xpc_connection_create_mach_service for a service in the system domain. */
#define XPC_CONNECTION_MACH_SERVICE_PRIVILEGED (1 << 1)

xpc_type_t xpc_get_type(xpc_object_t object) __attribute__((nonnull));
xpc_object_t xpc_retain(xpc_object_t object) __attribute__((nonnull));
void xpc_release(xpc_object_t object) __attribute__((nonnull));

/* A new dictionary holding `count` keys and values (both null for an empty one); owned. */
xpc_object_t xpc_dictionary_create(const char* const* keys, const xpc_object_t* values, size_t count)
    __attribute__((warn_unused_result));
void xpc_dictionary_set_bool(xpc_object_t xdict, const char* key, bool value) __attribute__((nonnull));
void xpc_dictionary_set_int64(xpc_object_t xdict, const char* key, int64_t value) __attribute__((nonnull));
void xpc_dictionary_set_string(xpc_object_t xdict, const char* key, const char* string) __attribute__((nonnull));
/* The dictionary retains `value`; a null value removes the key. */
void xpc_dictionary_set_value(xpc_object_t xdict, const char* key, xpc_object_t value) __attribute__((nonnull(1, 2)));
/* Borrowed; null when the key is missing. */
xpc_object_t xpc_dictionary_get_value(xpc_object_t xdict, const char* key) __attribute__((nonnull));
/* Borrowed characters; null when the key is missing or holds no string. */
const char* xpc_dictionary_get_string(xpc_object_t xdict, const char* key) __attribute__((nonnull));
/* 0 when the key is missing or holds no 64-bit integer. */
int64_t xpc_dictionary_get_int64(xpc_object_t xdict, const char* key) __attribute__((nonnull));

/* New connections start suspended: set the event handler, then resume. Owned by the caller. */
xpc_connection_t xpc_connection_create_mach_service(const char* name, dispatch_queue_t targetq, uint64_t flags)
    __attribute__((nonnull(1), warn_unused_result));
xpc_connection_t xpc_connection_create_from_endpoint(xpc_endpoint_t endpoint)
    __attribute__((nonnull, warn_unused_result));
void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t handler) __attribute__((nonnull));
void xpc_connection_resume(xpc_connection_t connection) __attribute__((nonnull));
void xpc_connection_cancel(xpc_connection_t connection) __attribute__((nonnull));
/* `handler` runs on `replyq` (null: the connection's target queue) with the reply, or with an error
 * object when the connection is interrupted or invalid before a reply comes. The message is copied
 * by the call. */
void xpc_connection_send_message_with_reply(xpc_connection_t connection, xpc_object_t message,
                                            dispatch_queue_t replyq, xpc_handler_t handler)
    __attribute__((nonnull(1, 2, 4)));

#endif
