# bramble_warnings(target): our warning set; third-party code never gets it.
function(bramble_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wno-unused-parameter)
  if(BRAMBLE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# bramble_test(name sources... LIBS libs...): one GoogleTest binary registered with CTest.
# Tests find the built programs and the source tree through test_support (binDir(), sourceDir()).
function(bramble_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main)
  bramble_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
