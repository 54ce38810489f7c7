# The probe that drives quorlen1.exe from outside in the end-to-end tests.
add_executable(q1_probe ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
target_link_libraries(q1_probe PRIVATE user32 q1_warnings)
target_link_options(q1_probe PRIVATE -static -municode)
set_target_properties(q1_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Loaded into the tool by the probe's hooks, to see what only that process can.
add_library(q1_probe_hook SHARED ${CMAKE_CURRENT_LIST_DIR}/probe_hook.cpp)
target_link_libraries(q1_probe_hook PRIVATE user32 q1_warnings)
target_link_options(q1_probe_hook PRIVATE -static)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # i686 decorates stdcall exports (ProbeGetMsgProc@12); the probe asks for the plain names.
  target_link_options(q1_probe_hook PRIVATE -Wl,--kill-at)
endif()
set_target_properties(q1_probe_hook PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The debug assertion report, checked on its own: a program with the checks
# compiled in that fails one.
if(TARGET q1_winui)
  add_executable(q1_assert_check ${CMAKE_CURRENT_LIST_DIR}/assert_check.cpp)
  target_compile_options(q1_assert_check PRIVATE -UNDEBUG)
  target_include_directories(q1_assert_check PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(q1_assert_check PRIVATE q1_winui q1_warnings)
  target_link_options(q1_assert_check PRIVATE -static -municode)
  set_target_properties(q1_assert_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
