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
  src/zarvo/runtime/unlocked-readers.cc
  src/zarvo/runtime/walk-watch.cc
  # batch
  src/zarvo/batch/arrow-column.cc
  src/zarvo/batch/arrow-strings.cc
  src/zarvo/batch/batch-int-values.cc
  src/zarvo/batch/batch-membership.cc
  src/zarvo/batch/batch-payloads.cc
  src/zarvo/batch/batch-prefixes.cc
  src/zarvo/batch/batch-queries.cc
  src/zarvo/batch/batch-records.cc
  src/zarvo/batch/record-layout.cc
  # images
  src/zarvo/images/descriptor-stream.cc
  src/zarvo/images/image-loading.cc
  src/zarvo/images/image-sharing.cc
  src/zarvo/images/image-streams.cc
  src/zarvo/images/image-view.cc
  src/zarvo/images/staged-images.cc
  src/zarvo/images/zero-copy.cc
  # classes/zarvo
  src/zarvo/classes/zarvo/zarvo-class.cc
  src/zarvo/classes/zarvo/zarvo-construction.cc
  src/zarvo/classes/zarvo/zarvo-encoded-keys.cc
  src/zarvo/classes/zarvo/zarvo-sorted-build.cc
  src/zarvo/classes/zarvo/zarvo-sorted-sequence.cc
  src/zarvo/classes/zarvo/zarvo-iteration.cc
  src/zarvo/classes/zarvo/zarvo-key-count.cc
  src/zarvo/classes/zarvo/zarvo-membership.cc
  src/zarvo/classes/zarvo/zarvo-persistence.cc
  src/zarvo/classes/zarvo/zarvo-prefixes.cc
  src/zarvo/classes/zarvo/zarvo-scanning.cc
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

# With ZARVO_STATIC_RUNTIME the module and the tools (cmake/tools.cmake,
# whose targets come after this line in the same directory) carry libstdc++
# and libgcc inside them, for a toolchain whose C++ runtime is newer than the
# one a wheel may expect on the systems its tag names. Off by default: a
# toolchain's static archives are built for its own glibc, so on Debian 12
# they need glibc 2.36 (arc4random, _dl_find_object) and raise the wheel
# from manylinux_2_34 to manylinux_2_36 (scripts/wheels.sh). macOS and
# Windows always link their system C++ runtime.
option(ZARVO_STATIC_RUNTIME "Link the C++ runtime statically into the module and the tools" OFF)
set(ZARVO_LINKS_STATIC_RUNTIME OFF)
if(ZARVO_STATIC_RUNTIME AND NOT APPLE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-static-libstdc++ -static-libgcc)
  set(ZARVO_LINKS_STATIC_RUNTIME ON)
endif()

python_add_library(zarvo MODULE WITH_SOABI ${ZARVO_MODULE_SOURCES})
# Module headers are included by their path below src/zarvo.
target_include_directories(zarvo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo ${B64_INCLUDE_DIR})
# The sort of unsorted keys runs on several threads.
find_package(Threads REQUIRED)
target_link_libraries(zarvo PRIVATE zarvodic zarvo_warnings ${B64_LIBRARY} Threads::Threads)
set_target_properties(zarvo PROPERTIES CXX_VISIBILITY_PRESET hidden)
# zarvo.__version__: the version of the distribution being built.
if(DEFINED SKBUILD_PROJECT_VERSION_FULL)
  set(ZARVO_MODULE_VERSION "${SKBUILD_PROJECT_VERSION_FULL}")
else()
  set(ZARVO_MODULE_VERSION "${SKBUILD_PROJECT_VERSION}")
endif()
target_compile_definitions(zarvo PRIVATE ZARVO_VERSION="${ZARVO_MODULE_VERSION}")
if((B64_LIBRARY MATCHES "\\.a$" OR ZARVO_LINKS_STATIC_RUNTIME) AND NOT APPLE AND NOT WIN32)
  # The functions of the static archives (the decoder's, and the C++
  # runtime's when linked in) stay internal to the module, so they cannot
  # bind to or replace another library's copy in the process. The macOS
  # linker has no such option; its two-level namespace keeps them apart.
  target_link_options(zarvo PRIVATE "LINKER:--exclude-libs,ALL")
endif()
install(TARGETS zarvo LIBRARY DESTINATION .)
# The hand-written type stubs go beside the module they describe, where
# editors look, and once more as the stub-only package zarvo-stubs: type
# checkers take stubs of a single-file module in site-packages only so.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/stubs.pyi DESTINATION . RENAME zarvo.pyi)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/stubs.pyi
        DESTINATION zarvo-stubs RENAME __init__.pyi)
# The stub-only package is complete, and says so with an empty py.typed. The
# module itself is a single file at the top of site-packages, where there is
# no package directory for a marker to go in (one there would mark nothing
# and clash between distributions); zarvo.pyi beside it serves editors.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/py.typed "")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/py.typed DESTINATION zarvo-stubs)
