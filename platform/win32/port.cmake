# The serial port over the real Win32 calls.
add_library(q1_win32_port STATIC serial_port_win32.cpp dcb_win32.cpp open_error_win32.cpp
            text_win32.cpp)
target_include_directories(q1_win32_port PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(q1_win32_port PUBLIC q1_capture PRIVATE q1_warnings)
# Executables built from it carry their runtime, so Wine needs no MinGW DLLs.
target_link_options(q1_win32_port INTERFACE -static -static-libgcc -static-libstdc++)
