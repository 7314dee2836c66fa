# Token formatting for the setup tool (included by setuptool/CMakeLists.txt).
#
# TesselFormatToken calls E_GetAuxFunctionList of the vendor's auxiliary library
# "HalvardTessel4200FlexCSP11.dll", which the tool imports at load time. Its import library is
# made here from HalvardTessel4200FlexCSP11.def, so nothing of the vendor's is needed to link.
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "dlltool of the MinGW-w64 toolchain not found")
endif()
set(TESSEL_VENDOR_AUX_IMPLIB ${CMAKE_CURRENT_BINARY_DIR}/libHalvardTessel4200FlexCSP11.a)
add_custom_command(
  OUTPUT ${TESSEL_VENDOR_AUX_IMPLIB}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_CURRENT_LIST_DIR}/HalvardTessel4200FlexCSP11.def
          --output-lib ${TESSEL_VENDOR_AUX_IMPLIB}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/HalvardTessel4200FlexCSP11.def
  COMMENT "Import library of HalvardTessel4200FlexCSP11.dll"
  VERBATIM)
add_custom_target(tessel_vendor_aux_implib DEPENDS ${TESSEL_VENDOR_AUX_IMPLIB})

add_library(tessel_tokenformat STATIC ${CMAKE_CURRENT_LIST_DIR}/tokenformat.cpp)
tessel_defaults(tessel_tokenformat)
target_include_directories(tessel_tokenformat PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tessel_tokenformat PUBLIC tessel_tokenstore ${TESSEL_VENDOR_AUX_IMPLIB} advapi32)
add_dependencies(tessel_tokenformat tessel_vendor_aux_implib)

# The test program imports the emulator's auxiliary library, which is built beside it.
tessel_test(NAME tokenformat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tokenformat_test.cpp
  LIBS tessel_tokenformat tessel_containerobjects)
add_dependencies(tokenformat_test tessel_tokenemu_aux)
