morvane_test(device_tunnel_tests
  SOURCES tunnel_cdtunnel_test.cpp tunnel_manager_test.cpp tunnel_sim_test.cpp
  LIBS morvane_devsim_tunnel morvane_tunnel)
