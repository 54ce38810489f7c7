# The probe that drives quorlen1.exe from outside in the end-to-end tests.
add_executable(q1_probe ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
target_link_libraries(q1_probe PRIVATE user32 q1_warnings)
target_link_options(q1_probe PRIVATE -static -municode)
set_target_properties(q1_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Loaded into the tool by the probe's hooks, to see what only that process can.
add_library(q1_probe_hook SHARED ${CMAKE_CURRENT_LIST_DIR}/probe_hook.cpp)
target_link_libraries(q1_probe_hook PRIVATE user32 q1_warnings)
target_link_options(q1_probe_hook PRIVATE -static)
set_target_properties(q1_probe_hook PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
