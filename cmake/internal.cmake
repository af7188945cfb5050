# Warnings for our own targets only; generated and third-party code keeps its own.
function(tabbynap_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  if(TABBYNAP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One GoogleTest executable per call; its cases appear in CTest one by one.
function(tabbynap_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  tabbynap_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${arg_LABELS}" ENVIRONMENT "TABBYNAP_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Compiles src/build_config.cc into `target` with the project's values (the TABBYNAP_* cache
# entries), or those the call names: VERSION, UPDATE_ENDPOINT, UPDATE_PUBKEY, UPDATE_CA_FILE,
# UPDATE_DELAY_SECS, PACKAGE_BUILD (ON/OFF).
function(tabbynap_build_config target)
  set(keys VERSION UPDATE_ENDPOINT UPDATE_PUBKEY UPDATE_CA_FILE UPDATE_DELAY_SECS PACKAGE_BUILD)
  cmake_parse_arguments(arg "" "${keys}" "" ${ARGN})
  foreach(key ${keys})
    if(NOT DEFINED arg_${key})
      set(arg_${key} "${TABBYNAP_${key}}")
    endif()
  endforeach()
  if(arg_PACKAGE_BUILD)
    set(self_updating 0)
  else()
    set(self_updating 1)
  endif()
  set(source ${PROJECT_BINARY_DIR}/build_config/${target}.cc)
  # A copy per target, so its values never leak into the target's other sources.
  configure_file(${PROJECT_SOURCE_DIR}/src/build_config.cc ${source} COPYONLY)
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_DEFINITIONS
    "TABBYNAP_VERSION=\"${arg_VERSION}\";TABBYNAP_UPDATE_ENDPOINT=\"${arg_UPDATE_ENDPOINT}\";TABBYNAP_UPDATE_PUBKEY=\"${arg_UPDATE_PUBKEY}\";TABBYNAP_UPDATE_CA_FILE=\"${arg_UPDATE_CA_FILE}\";TABBYNAP_UPDATE_DELAY_SECS=${arg_UPDATE_DELAY_SECS};TABBYNAP_SELF_UPDATING=${self_updating}")
  tabbynap_warnings(${target})
endfunction()
