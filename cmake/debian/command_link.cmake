# Run by cpack once the files are staged (CPACK_PRE_BUILD_SCRIPTS): adds the link
# /usr/bin/orrelin -> <install prefix>/orrelin to the package, so that dpkg owns it, installs
# it with the files and removes it with them.
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY OR NOT CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "command_link.cmake runs inside cpack only")
endif()
set(bin "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
file(MAKE_DIRECTORY "${bin}")
file(CREATE_LINK "${CPACK_PACKAGING_INSTALL_PREFIX}/orrelin" "${bin}/orrelin" SYMBOLIC)
