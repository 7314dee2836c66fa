# Shared settings for every target of the project.

# Compile options of our own code (not of GoogleTest).
function(tessel_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TESSEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Windows 7 API level; newer calls are bound at run time.
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
  target_include_directories(${target} SYSTEM PRIVATE ${TESSEL_PKCS11_INCLUDE})
endfunction()

# A GoogleTest program run under Wine by CTest (x64 tree only; the x86 tree just builds it).
#   tessel_test(NAME name SOURCES ... [LIBS ...] [DEFINES ...] [OUTPUT_DIR dir] [TIMEOUT s])
function(tessel_test)
  cmake_parse_arguments(T "" "NAME;OUTPUT_DIR;TIMEOUT" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  tessel_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tessel_testsupport gtest gtest_main)
  if(T_DEFINES)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINES})
  endif()
  if(T_OUTPUT_DIR)
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${T_OUTPUT_DIR})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TESSEL_RUN_TESTS)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
    # One Wine prefix serves the run, and the debug log file is one fixed path in it.
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK wineprefix)
  endif()
endfunction()
