# The port contract on the Win32 backend; the native test suite runs it under
# Wine against a peer on a pty. GoogleTest comes from Debian's source package,
# built here for this target with its own flags (our warnings are not its).
if(NOT TARGET gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
add_executable(q1_port_contract_win32 ${CMAKE_CURRENT_LIST_DIR}/contract_win32_test.cpp)
target_include_directories(q1_port_contract_win32 PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(q1_port_contract_win32 PRIVATE q1_win32_port q1_warnings gtest_main ws2_32)
