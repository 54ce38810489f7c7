# The class-library layer the dialog tool is written against, and the GDI text
# surface. Linked statically into quorlen1.exe.
add_library(q1_winui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/cstring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/msgmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/wnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/winapp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/gdi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/debug_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi_surface.cpp)
target_compile_definitions(q1_winui PUBLIC UNICODE _UNICODE)
target_link_libraries(q1_winui PUBLIC q1_view user32 gdi32 PRIVATE q1_warnings)

