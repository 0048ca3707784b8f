# The simulated device's tunnel service, built on the client's CDTunnel framing and, in packet mode,
# on the same userspace stack as the host.
add_library(morvane_devsim_tunnel STATIC tunnel_packets.cpp tunnel_service.cpp)
target_link_libraries(morvane_devsim_tunnel PUBLIC morvane_devsim_usb morvane_tunnel morvane_stack)
