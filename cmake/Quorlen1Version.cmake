# The project version is set once, in project() of the top CMakeLists.txt. From
# there it reaches --version (the header quorlen1/version.h, through the interface
# target q1_version), the packages' file names, and the Windows version resources
# (q1_version_resource).
set(Q1_VERSION_INCLUDE ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${Q1_VERSION_INCLUDE}/quorlen1/version.h @ONLY)
add_library(q1_version INTERFACE)
target_include_directories(q1_version INTERFACE ${Q1_VERSION_INCLUDE})

# q1_version_resource(target FILE_NAME DESCRIPTION): gives a Windows executable a
# version resource (what Explorer shows under Properties > Details) from the shared
# template res/version.rc.in.
function(q1_version_resource target file_name description)
  set(Q1_VI_FILE_NAME ${file_name})
  set(Q1_VI_DESCRIPTION ${description})
  set(Q1_VI_INTERNAL_NAME ${target})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/res/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS ${Q1_VERSION_INCLUDE}/quorlen1/version.h)
  target_link_libraries(${target} PRIVATE q1_version)
  set_target_properties(${target} PROPERTIES Q1_VERSION_RESOURCE ${file_name})
endfunction()
