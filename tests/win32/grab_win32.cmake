# quorlen1-grab.exe's Windows parts, each tested on its own under Wine
# (tests/wine/run_grab_win32.py).
if(TARGET q1_grab_win32)
  add_executable(q1_grab_win32_test ${CMAKE_CURRENT_LIST_DIR}/grab_win32_test.cpp)
  target_include_directories(q1_grab_win32_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(q1_grab_win32_test PRIVATE q1_grab_win32 q1_warnings gtest_main)
  target_link_options(q1_grab_win32_test PRIVATE -static)
endif()
