# The tests CI runs again under ThreadSanitizer (.ci/run): those of the
# containers and threads that share them. Each module's are built into a
# program of their own sources only, linked as the module's test program
# is, so the TSan build compiles these sources and not the module's whole
# suite. The filters in .ci/run pick the tests out of them.
dk_test_subset(dk_tsan_platform_tests dk_platform_tests queue_test.cpp log_test.cpp)
dk_test_subset(dk_tsan_transport_ground_tests dk_transport_ground_tests ttp_tunnel_test.cpp ttp_os_test.cpp)
dk_test_subset(dk_tsan_transport_tests dk_transport_tests ttp_twoproc_test.cpp)
dk_test_subset(dk_tsan_app_shell_tests dk_app_shell_tests debug_windows_test.cpp)
dk_test_subset(dk_tsan_net_tests dk_net_tests pio_streams_test.cpp rfp_engine_test.cpp udp_socket_test.cpp)
dk_test_subset(dk_tsan_audio_tests dk_audio_tests au_threads_test.cpp)
dk_test_subset(dk_tsan_host_tests dk_host_tests snd_test.cpp snd_sdl_test.cpp)
dk_test_subset(dk_tsan_media_tests dk_media_tests media_threads_test.cpp media_glue_test.cpp)
dk_test_subset(dk_tsan_record_tests dk_record_tests avf_export_test.cpp)
