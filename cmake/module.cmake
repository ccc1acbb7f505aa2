# The extension module, built when scikit-build-core drives the build.
find_package(Python 3.9 REQUIRED COMPONENTS Interpreter Development.Module)

# libb64 decodes the base64 payload texts of the payload classes. The static
# archive is preferred, so that the installed module needs no shared library
# of its own beside the interpreter.
find_path(B64_INCLUDE_DIR NAMES b64/cdecode.h)
find_library(B64_LIBRARY NAMES libb64.a b64)
if(NOT B64_INCLUDE_DIR OR NOT B64_LIBRARY)
  message(FATAL_ERROR
    "libb64 was not found (b64/cdecode.h and the b64 library); on Debian and "
    "Ubuntu install the package libb64-dev (scripts/install-deps.sh does).")
endif()

file(GLOB ZARVO_MODULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/*.cc)
if(ZARVO_MODULE_SOURCES)
  python_add_library(zarvo MODULE WITH_SOABI ${ZARVO_MODULE_SOURCES})
  target_include_directories(zarvo PRIVATE ${B64_INCLUDE_DIR})
  target_link_libraries(zarvo PRIVATE zarvodic zarvo_warnings ${B64_LIBRARY})
  set_target_properties(zarvo PROPERTIES CXX_VISIBILITY_PRESET hidden)
  if(B64_LIBRARY MATCHES "\\.a$")
    # The decoder's functions stay internal to the module.
    target_link_options(zarvo PRIVATE "LINKER:--exclude-libs,ALL")
  endif()
  install(TARGETS zarvo LIBRARY DESTINATION .)
  # The hand-written type stubs go beside the module they describe, where
  # editors look, and once more as the stub-only package zarvo-stubs: type
  # checkers take stubs of a single-file module in site-packages only so.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/zarvo.pyi DESTINATION .)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/zarvo.pyi
          DESTINATION zarvo-stubs RENAME __init__.pyi)
endif()
