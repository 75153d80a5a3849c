# Compiler options shared by every target of the project.
#
# zorbel_target_options(<target>) applies the warning set (errors in CI) and
# the sanitizers chosen with ZORBEL_SANITIZE. Every library, program and test
# calls it, so the whole tree is built the same way.

set(ZORBEL_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wformat=2 -Wimplicit-fallthrough)

if(ZORBEL_SANITIZE)
  add_compile_options(-fsanitize=${ZORBEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=${ZORBEL_SANITIZE})
endif()

# ZORBEL_FUZZ builds the libFuzzer targets of tests/fuzz: the whole tree gets
# coverage instrumentation and ASan+UBSan; only the fuzz programs link libFuzzer.
if(ZORBEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZORBEL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(ZORBEL_SANITIZE)
    message(FATAL_ERROR "ZORBEL_FUZZ brings its own sanitizers; leave ZORBEL_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=address,undefined)
endif()

function(zorbel_target_options target)
  target_compile_options(${target} PRIVATE ${ZORBEL_WARNINGS})
  if(ZORBEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_FOREACH
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()

# zorbel_add_test(<name> SOURCES <files...> LIBRARIES <targets...>)
# One QtTest executable, registered with CTest under its own name.
function(zorbel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt${QT_VERSION_MAJOR}::Test ${ARG_LIBRARIES})
  zorbel_target_options(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0")
endfunction()

# Libraries through which a test's network requests pass: QNetworkAccessManager
# hands every request to a worker thread of its own inside them.
set(ZORBEL_TSAN_NETWORK_LIBRARIES
  libQt${QT_VERSION_MAJOR}Core.so.${QT_VERSION_MAJOR}
  libQt${QT_VERSION_MAJOR}Network.so.${QT_VERSION_MAJOR}
  libglib-2.0.so.0
  libproxy.so.1)

# zorbel_tsan_ignore_libraries(<name> LIBRARIES <libs...> TESTS <tests...>)
# Under ThreadSanitizer, lets the tests named ignore the interceptor calls made
# from inside the uninstrumented libraries named, whose locking TSan cannot
# see; accesses made by our own code are still checked. Writes the shared
# suppressions plus those lines to tsan-<name>.supp in the current build
# directory. Does nothing in other builds.
function(zorbel_tsan_ignore_libraries name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;TESTS" ${ARGN})
  if(NOT ZORBEL_SANITIZE MATCHES "thread")
    return()
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/tests/tsan.supp suppressions)
  foreach(library ${ARG_LIBRARIES})
    string(APPEND suppressions "called_from_lib:${library}\n")
  endforeach()
  set(supp_file ${CMAKE_CURRENT_BINARY_DIR}/tsan-${name}.supp)
  file(WRITE ${supp_file} "${suppressions}")
  foreach(test ${ARG_TESTS})
    if(TEST ${test})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
        "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=${supp_file}")
    endif()
  endforeach()
endfunction()
