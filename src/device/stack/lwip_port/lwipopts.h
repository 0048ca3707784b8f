#ifndef MORVANE_LWIPOPTS_H
#define MORVANE_LWIPOPTS_H
/* Our lwIP: a TCP endpoint on point-to-point IPv6 tunnels, owned by one event loop
 * (device/stack/stack_loop.hpp). Every call into lwIP, the timers included, happens on that loop,
 * so there is no OS layer, no lock and no thread of lwIP's own. */

#define NO_SYS 1
/* No cyclic timers of lwIP's own: the loop calls tcp_tmr() every TCP_TMR_INTERVAL only while a
 * connection has something to time (data in flight, a handshake, a close), and sleeps otherwise.
 * Nothing else needs a timer here: no neighbour discovery on a link without a link layer, no
 * multicast listener reports, no reassembly. */
#define LWIP_TIMERS 0
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0

#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_TCP 1
#define LWIP_UDP 0
#define LWIP_RAW 0
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define LWIP_IPV6_MLD 0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_IPV6_FRAG 0
#define LWIP_IPV6_REASS 0
#define LWIP_ND6_QUEUEING 0
#define LWIP_IPV6_NUM_ADDRESSES 1

/* Memory from malloc: no fixed pools to size or exhaust. What a connection may hold is bounded by
 * its windows below. */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

/* The device's USB tunnel service drops host->device packets over 8192 bytes; 1340 is safe on
 * every link the device offers. */
#define TCP_MSS 1340
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 2
#define TCP_WND (64 * 1024)
#define TCP_SND_BUF (64 * 1024)
/* init.c requires at least 2 * TCP_SND_BUF / TCP_MSS segments. */
#define TCP_SND_QUEUELEN 128
#define TCP_OOSEQ_MAX_BYTES TCP_WND
#define LWIP_TCP_KEEPALIVE 0
#define LWIP_TCP_TIMESTAMPS 0
/* A tunnel is one ordered, reliable stream between two hosts: no segment of an old connection can
 * linger on it, so TIME_WAIT lasts 2 s rather than 2 min (and the timer stops that much sooner). */
#define TCP_MSL 1000UL
#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1

#define LWIP_STATS 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_CHECKSUM_ON_COPY 1

#endif
