# What quorlen1-grab.exe needs of Windows: the GDI picture encoded with WIC,
# the console, Ctrl+C, serial reads under the read rules, the port list from
# the registry and SetupAPI, sockets, and what the judge keeps of each line. The command's own system interface is
# in tools/grab/win32/.
add_library(q1_win32_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/picture_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_byte_wait_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_list_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_link_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_memory_win32.cpp)
target_link_libraries(q1_win32_services
  PUBLIC q1_win32_port q1_winui q1_view q1_capture q1_link q1_session
         gdi32 ole32 windowscodecs setupapi advapi32 uuid ws2_32 winmm
  PRIVATE q1_warnings)
