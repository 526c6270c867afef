# Installation: the module (lib/), its header (include/), jqfs (bin/), a
# pkg-config file and a CMake package config with the imported target
# JQ_FileSource::JQ_FileSource.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The version is the header's, so the two cannot drift apart.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/JQ_FileSource.h JQ_VERSION_LINE REGEX "^#define JQ_FILESOURCE_VERSION \"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" JQ_FILESOURCE_VERSION "${JQ_VERSION_LINE}")
set(JQ_FILESOURCE_SOVERSION "0")

if(TARGET JQ_FileSource)
  set_target_properties(JQ_FileSource PROPERTIES VERSION ${JQ_FILESOURCE_VERSION}
                                                 SOVERSION ${JQ_FILESOURCE_SOVERSION})
  # Consumers include <JQ_FileSource.h> from the installed include folder.
  target_include_directories(JQ_FileSource INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

  install(TARGETS JQ_FileSource EXPORT JQ_FileSourceTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The JSON Schema of jqfs's machine-readable output lies beside the header.
  install(FILES ${CMAKE_SOURCE_DIR}/include/JQ_FileSource.h ${CMAKE_SOURCE_DIR}/docs/jqfs.schema.json
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  install(EXPORT JQ_FileSourceTargets NAMESPACE JQ_FileSource::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/JQ_FileSource)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/JQ_FileSourceConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/JQ_FileSourceConfig.cmake
                                INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/JQ_FileSource)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/JQ_FileSourceConfigVersion.cmake
                                   VERSION ${JQ_FILESOURCE_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/JQ_FileSourceConfig.cmake ${CMAKE_BINARY_DIR}/JQ_FileSourceConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/JQ_FileSource)

  # The prefix is found from the .pc file's own place, so the tree may be
  # installed with any --prefix or moved.
  file(RELATIVE_PATH JQ_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/JQ_FileSource.pc.in ${CMAKE_BINARY_DIR}/JQ_FileSource.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/JQ_FileSource.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(TARGET jqfs)
  install(TARGETS jqfs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/jqfs.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/jqfs.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME jqfs)
endif()
