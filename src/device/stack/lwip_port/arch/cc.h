#ifndef MORVANE_LWIP_ARCH_CC_H
#define MORVANE_LWIP_ARCH_CC_H
/* The platform hooks lwIP asks for; they are defined in ../port.c. */

#include <stdint.h>

void morvane_lwip_diag(const char* format, ...);
void morvane_lwip_assert(const char* message, int line, const char* file);
uint32_t morvane_lwip_rand(void);

#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
    morvane_lwip_diag x;      \
  } while (0)
#define LWIP_PLATFORM_ASSERT(x) morvane_lwip_assert((x), __LINE__, __FILE__)
#define LWIP_RAND() morvane_lwip_rand()

#endif
