# quorlen1-grab.exe's Windows parts: the GDI picture encoded with WIC, the
# console, Ctrl+C, serial reads under the read rules, the port list from the
# registry and SetupAPI, the in-process demo board, and the system interface of
# the command made of them.
add_library(q1_grab_win32 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/picture_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_byte_wait_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_list_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_link_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grab_system_win32.cpp)
target_link_libraries(q1_grab_win32
  PUBLIC q1_grab q1_board_core q1_win32_port q1_winui q1_view q1_capture q1_link
         gdi32 ole32 windowscodecs setupapi advapi32 uuid ws2_32 winmm
  PRIVATE q1_warnings)
