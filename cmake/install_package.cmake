# What `cmake --install` puts where (GNUInstallDirs), and the packages CPack
# makes of it: a ZIP for the Windows build, a TGZ elsewhere. The library is
# installed stripped, with its debug information in a file beside it that the
# library names (a GNU debug link), so a debugger still finds it.
option(VELMORA_INSTALL "Install rules and CPack packages for the plug-in" ${VELMORA_TOP})
if(NOT VELMORA_INSTALL)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS velmora
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plugin
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plugin
        # The host loads the plug-in by name: no import library.
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development EXCLUDE_FROM_ALL)

find_program(VELMORA_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
if(NOT VELMORA_OBJCOPY)
  message(FATAL_ERROR "objcopy is needed to install the plug-in with its debug file apart")
endif()
if(WIN32)
  set(library_folder ${CMAKE_INSTALL_BINDIR})
  set(strip_option --strip-all)
else()
  set(library_folder ${CMAKE_INSTALL_LIBDIR})
  set(strip_option --strip-unneeded)
endif()
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${library_folder}\")
  set(name \"$<TARGET_FILE_NAME:velmora>\")
  message(STATUS \"Splitting the debug information: \${folder}/\${name}.debug\")
  foreach(step \"--only-keep-debug;\${name};\${name}.debug\" \"${strip_option};\${name}\"
               \"--add-gnu-debuglink=\${name}.debug;\${name}\")
    execute_process(COMMAND \"${VELMORA_OBJCOPY}\" \${step} WORKING_DIRECTORY \"\${folder}\"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"objcopy \${step} failed in \${folder}\")
    endif()
  endforeach()
  # objcopy writes new files: the modes an installed library and its data have.
  file(CHMOD \"\${folder}/\${name}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CHMOD \"\${folder}/\${name}.debug\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${folder}/\${name}.debug\")
" COMPONENT plugin)

# The sample settings: the documented one when the sources have it, else the
# defaults written out.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/velmora.ini)
  set(sample_ini ${PROJECT_SOURCE_DIR}/docs/velmora.ini)
else()
  set(sample_ini ${PROJECT_BINARY_DIR}/generated/velmora.ini)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora.ini.in ${sample_ini} COPYONLY)
endif()
install(FILES ${sample_ini} DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora COMPONENT plugin)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plugin)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plugin
        PATTERN velmora.ini EXCLUDE)

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velmora-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME velmora-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
unset(library_folder)
unset(strip_option)
unset(sample_ini)
