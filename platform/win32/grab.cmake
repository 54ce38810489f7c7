# quorlen1-grab.exe's Windows parts: the GDI picture encoded with WIC, the
# console, Ctrl+C, the port list from the registry and SetupAPI, open failures.
add_library(q1_grab_win32 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/picture_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_list_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_error_win32.cpp)
target_link_libraries(q1_grab_win32
  PUBLIC q1_win32_port q1_winui q1_view q1_capture
         gdi32 ole32 windowscodecs setupapi advapi32 uuid
  PRIVATE q1_warnings)
