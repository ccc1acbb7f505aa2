# The extension module, built when scikit-build-core drives the build.
find_package(Python 3.9 REQUIRED COMPONENTS Interpreter Development.Module)

file(GLOB ZARVO_MODULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/zarvo/*.cc)
if(ZARVO_MODULE_SOURCES)
  python_add_library(zarvo MODULE WITH_SOABI ${ZARVO_MODULE_SOURCES})
  target_link_libraries(zarvo PRIVATE zarvodic zarvo_warnings)
  set_target_properties(zarvo PROPERTIES CXX_VISIBILITY_PRESET hidden)
  install(TARGETS zarvo LIBRARY DESTINATION .)
endif()
