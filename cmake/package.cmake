# The core as a CMake package: `cmake --install` puts the headers into
# include/zarvodic and a package config that defines the header-only target
# zarvodic::zarvodic, so another project can `find_package(zarvodic)`.
# The wheel carries only the module and the tools.
if(NOT SKBUILD)
  include(GNUInstallDirs)
  include(CMakePackageConfigHelpers)

  # The headers include each other by bare name ("dictionary.h"), so their
  # own directory is the one consumers search.
  set(ZARVODIC_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zarvodic)
  set(ZARVODIC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zarvodic)
  target_include_directories(zarvodic INTERFACE
    $<INSTALL_INTERFACE:${ZARVODIC_INSTALL_INCLUDEDIR}>)
  target_compile_features(zarvodic INTERFACE cxx_std_17)

  # One version for the Python package and the C++ one: pyproject.toml's.
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/pyproject.toml ZARVODIC_VERSION_LINE
       REGEX "^version *= *\"[0-9.]+\"")
  string(REGEX REPLACE "^version *= *\"([0-9.]+)\".*" "\\1" ZARVODIC_VERSION
         "${ZARVODIC_VERSION_LINE}")

  file(GLOB ZARVODIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lib/zarvodic/*.h)
  install(FILES ${ZARVODIC_HEADERS} DESTINATION ${ZARVODIC_INSTALL_INCLUDEDIR})

  install(TARGETS zarvodic EXPORT zarvodicTargets)
  install(EXPORT zarvodicTargets
    NAMESPACE zarvodic::
    DESTINATION ${ZARVODIC_INSTALL_CMAKEDIR})

  configure_package_config_file(
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/zarvodicConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/zarvodicConfig.cmake
    INSTALL_DESTINATION ${ZARVODIC_INSTALL_CMAKEDIR})
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/zarvodicConfigVersion.cmake
    VERSION ${ZARVODIC_VERSION}
    COMPATIBILITY SameMinorVersion
    ARCH_INDEPENDENT)
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/zarvodicConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/zarvodicConfigVersion.cmake
    DESTINATION ${ZARVODIC_INSTALL_CMAKEDIR})
endif()
