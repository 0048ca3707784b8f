/* lwIP's platform hooks: a monotonic clock, diagnostics to standard error, an assertion that ends
 * the process (lwIP's state cannot be trusted after one), and random numbers for its first local
 * port, so two processes do not pick the same ports. */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "arch/cc.h"
#include "lwip/arch.h"
#include "lwip/sys.h"

u32_t sys_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (u32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

void morvane_lwip_diag(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void morvane_lwip_assert(const char* message, int line, const char* file) {
  fprintf(stderr, "lwip: assertion \"%s\" failed at %s:%d\n", message, file, line);
  abort();
}

uint32_t morvane_lwip_rand(void) {
  static uint64_t state;
  if (state == 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = ((uint64_t)now.tv_sec << 32) ^ (uint64_t)now.tv_nsec ^ ((uint64_t)clock() << 16) ^ (uint64_t)(uintptr_t)&now ^ ((uint64_t)getpid() << 40);
    if (state == 0) state = 1;
  }
  /* xorshift64*: statistically fine for port and sequence choices, which need no secrecy here. */
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return (uint32_t)((state * 2685821657736338717ull) >> 32);
}
