# Command-line tools on the core: built for `cmake --install` into bin, and
# for the wheel into its scripts directory, so `pip install .` puts them on
# the PATH beside the module.
option(ZARVO_BUILD_TOOLS "Build the command-line tools" ON)

if(ZARVO_BUILD_TOOLS)
  include(GNUInstallDirs)

  # `--version` prints pyproject.toml's version, read here for the wheel's
  # build as well as for `cmake --install`; a change to the file configures
  # anew.
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/pyproject.toml ZARVO_TOOLS_VERSION_LINE
       REGEX "^version *= *\"[0-9.]+\"")
  string(REGEX REPLACE "^version *= *\"([0-9.]+)\".*" "\\1" ZARVO_TOOLS_VERSION
         "${ZARVO_TOOLS_VERSION_LINE}")
  if(NOT ZARVO_TOOLS_VERSION)
    message(FATAL_ERROR "no version = \"...\" line in pyproject.toml")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/pyproject.toml)

  set(ZARVO_TOOLS zarvo-build zarvo-lookup zarvo-complete zarvo-prefixes zarvo-stats)
  foreach(tool ${ZARVO_TOOLS})
    add_executable(${tool} ${CMAKE_CURRENT_SOURCE_DIR}/tools/${tool}.cc)
    target_link_libraries(${tool} PRIVATE zarvodic zarvo_warnings)
    target_compile_definitions(${tool} PRIVATE ZARVO_VERSION="${ZARVO_TOOLS_VERSION}")
  endforeach()

  if(SKBUILD)
    install(TARGETS ${ZARVO_TOOLS} RUNTIME DESTINATION ${SKBUILD_SCRIPTS_DIR})
  else()
    install(TARGETS ${ZARVO_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  if(ZARVO_BUILD_TESTS AND NOT SKBUILD)
    find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
    # The tools on small key files: every form, every query, the error
    # reports, damaged images and a random comparison with a plain model.
    add_test(NAME tools-test
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/tools-test.py
              --tool-dir $<TARGET_FILE_DIR:zarvo-build>)
    # `cmake --install` into a scratch prefix, then the C++ example built
    # against the installed package.
    add_test(NAME package-install-test
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/package-install-test.py
              --build-dir ${CMAKE_BINARY_DIR}
              --example-dir ${CMAKE_CURRENT_SOURCE_DIR}/examples/cpp
              --cmake ${CMAKE_COMMAND}
              --generator ${CMAKE_GENERATOR}
              --make-program ${CMAKE_MAKE_PROGRAM}
              --cxx ${CMAKE_CXX_COMPILER})
    set_tests_properties(package-install-test PROPERTIES TIMEOUT 120)
  endif()
endif()
