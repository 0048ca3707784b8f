# The tunnel manager: tunnels to cable devices through lockdown's CoreDeviceProxy service.
add_library(morvane_tunnel STATIC
  tunnel/cdtunnel.cpp tunnel/lockdown_tunnel.cpp tunnel/tunnel_manager.cpp)
target_link_libraries(morvane_tunnel PUBLIC morvane_usb morvane_stack)
