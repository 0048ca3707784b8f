/* The dispatch calls that the XPC bridge makes, declared from Apple's public reference so that the
 * bridge can be compiled for syntax and types where there is no Apple SDK. Declarations only: the
 * check never links, so nothing here has a body.
 *
 * The types are as strict as C lets Apple's be: each kind of dispatch object is its own pointer type,
 * and dispatch_retain/dispatch_release take any of them (a transparent union) but nothing else. */
#ifndef MORVANE_APPLE_CHECK_DISPATCH_H
#define MORVANE_APPLE_CHECK_DISPATCH_H

#include <stddef.h>
#include <stdint.h>

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_attr_s* dispatch_queue_attr_t;
typedef struct dispatch_semaphore_s* dispatch_semaphore_t;

typedef union {
  struct dispatch_queue_s* _dq;
  struct dispatch_queue_attr_s* _dqa;
  struct dispatch_semaphore_s* _dsema;
} dispatch_object_t __attribute__((__transparent_union__));

typedef void (^dispatch_block_t)(void);
typedef intptr_t dispatch_once_t;
typedef uint64_t dispatch_time_t;

/* A serial queue is made with no attributes. */
#define DISPATCH_QUEUE_SERIAL NULL
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_SEC 1000000000ull

/* Quality-of-service classes, the identifiers dispatch_get_global_queue accepts. */
enum {
  QOS_CLASS_USER_INTERACTIVE = 0x21,
  QOS_CLASS_USER_INITIATED = 0x19,
  QOS_CLASS_DEFAULT = 0x15,
  QOS_CLASS_UTILITY = 0x11,
  QOS_CLASS_BACKGROUND = 0x09,
};

/* Runs `block` once per process; `predicate` must have static or global storage. */
void dispatch_once(dispatch_once_t* predicate, dispatch_block_t block) __attribute__((nonnull));

/* A new queue, owned by the caller; `attr` is DISPATCH_QUEUE_SERIAL for a serial queue. */
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr)
    __attribute__((warn_unused_result));
/* A process-wide concurrent queue; never released by its user. `flags` is reserved: pass 0. */
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);

/* A counting semaphore, owned by the caller; null when `value` is negative. */
dispatch_semaphore_t dispatch_semaphore_create(intptr_t value) __attribute__((warn_unused_result));
/* Non-zero when a waiting thread was woken. */
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema) __attribute__((nonnull));
/* Zero when signalled, non-zero when `timeout` passed first. */
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout) __attribute__((nonnull));

/* `when` (or now, for DISPATCH_TIME_NOW) plus `delta` nanoseconds. */
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) __attribute__((warn_unused_result));

void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);

#endif
