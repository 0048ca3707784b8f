# The simulated device's tunnel service, built on the client's CDTunnel framing.
add_library(morvane_devsim_tunnel STATIC tunnel_service.cpp)
target_link_libraries(morvane_devsim_tunnel PUBLIC morvane_devsim_usb morvane_tunnel)
