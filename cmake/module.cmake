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

# Every source of the module, by folder (docs/architecture.md has the map).
set(ZARVO_MODULE_SOURCES
  # runtime
  src/zarvo/runtime/argument-binding.cc
  src/zarvo/runtime/class-registry.cc
  src/zarvo/runtime/companion-modules.cc
  src/zarvo/runtime/generator.cc
  src/zarvo/runtime/module-init.cc
  src/zarvo/runtime/module-state.cc
  src/zarvo/runtime/operation-table.cc
  src/zarvo/runtime/py-helpers.cc
  src/zarvo/runtime/type-checks.cc
  # images
  src/zarvo/images/descriptor-stream.cc
  src/zarvo/images/image-loading.cc
  src/zarvo/images/image-streams.cc
  src/zarvo/images/image-view.cc
  src/zarvo/images/staged-images.cc
  src/zarvo/images/zero-copy.cc
  # classes/zarvo
  src/zarvo/classes/zarvo/zarvo-class.cc
  src/zarvo/classes/zarvo/zarvo-construction.cc
  src/zarvo/classes/zarvo/key-count.cc
  src/zarvo/classes/zarvo/zarvo-encoded-keys.cc
  src/zarvo/classes/zarvo/zarvo-iteration.cc
  src/zarvo/classes/zarvo/zarvo-membership.cc
  src/zarvo/classes/zarvo/zarvo-persistence.cc
  src/zarvo/classes/zarvo/zarvo-prefixes.cc
  src/zarvo/classes/zarvo/zarvo-similar.cc
  src/zarvo/classes/zarvo/zarvo-size.cc
  # classes/completion
  src/zarvo/classes/completion/completion-class.cc
  src/zarvo/classes/completion/completion-cursor.cc
  src/zarvo/classes/completion/completion-iteration.cc
  src/zarvo/classes/completion/completion-persistence.cc
  src/zarvo/classes/completion/completion-queries.cc
  src/zarvo/classes/completion/completion-size.cc
  # classes/int
  src/zarvo/classes/int/int-class.cc
  src/zarvo/classes/int/int-completion-class.cc
  src/zarvo/classes/int/int-completion-items.cc
  src/zarvo/classes/int/int-completion-values.cc
  src/zarvo/classes/int/int-iterable-argument.cc
  src/zarvo/classes/int/int-lookups.cc
  # classes/payload
  src/zarvo/classes/payload/bytes-class.cc
  src/zarvo/classes/payload/bytes-enumeration.cc
  src/zarvo/classes/payload/bytes-iteration.cc
  src/zarvo/classes/payload/bytes-lookups.cc
  src/zarvo/classes/payload/bytes-persistence.cc
  src/zarvo/classes/payload/bytes-raw-keys.cc
  src/zarvo/classes/payload/bytes-similar.cc
  src/zarvo/classes/payload/payload-decoding.cc
  src/zarvo/classes/payload/payload-values.cc
  src/zarvo/classes/payload/record-class.cc
)
list(TRANSFORM ZARVO_MODULE_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

python_add_library(zarvo MODULE WITH_SOABI ${ZARVO_MODULE_SOURCES})
# Module headers are included by their path below src/zarvo.
target_include_directories(zarvo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo ${B64_INCLUDE_DIR})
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
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/stubs.pyi DESTINATION . RENAME zarvo.pyi)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/stubs.pyi
        DESTINATION zarvo-stubs RENAME __init__.pyi)
