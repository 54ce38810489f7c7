# The port contract on the Win32 backend; the native test suite runs it under
# Wine against a scripted peer on a pty.
add_executable(q1_port_contract_win32 port_contract_win32.cpp)
target_link_libraries(q1_port_contract_win32 PRIVATE q1_win32_port q1_warnings)
