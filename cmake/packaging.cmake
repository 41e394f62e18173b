# SPDX-License-Identifier: Apache-2.0
# Installation layout and the Debian package (CPack's DEB generator).
#
#   cmake --install build             /usr/sbin/bootwright,
#                                     /usr/bin/bootwright-seed, the two units in
#                                     systemd's system unit directory,
#                                     /etc/bootwright.yaml (never replacing an
#                                     existing one), manual pages, examples
#   scripts/package.sh                bootwright_<version>_<arch>.deb
#
# The binary, the units and the configuration file belong where the program
# and systemd look for them, whatever the prefix: bootwright reads
# /etc/bootwright.yaml, and the units name the binary by its full path. So the
# prefix defaults to /usr, and /etc and the unit directory are absolute.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

pkg_get_variable(BW_PC_UNIT_DIR systemd systemdsystemunitdir)
if(NOT BW_PC_UNIT_DIR)
  set(BW_PC_UNIT_DIR /lib/systemd/system)
endif()
set(BOOTWRIGHT_SYSTEMD_UNIT_DIR ${BW_PC_UNIT_DIR} CACHE PATH
    "systemd's system unit directory")
pkg_get_variable(BW_PC_MODULES_LOAD_DIR systemd modulesloaddir)
if(NOT BW_PC_MODULES_LOAD_DIR)
  set(BW_PC_MODULES_LOAD_DIR /usr/lib/modules-load.d)
endif()
set(BOOTWRIGHT_MODULES_LOAD_DIR ${BW_PC_MODULES_LOAD_DIR} CACHE PATH
    "systemd-modules-load's directory of the distribution's lists")
set(BOOTWRIGHT_CONFIG_FILE /etc/bootwright.yaml)
set(BOOTWRIGHT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/bootwright)

set(bw_dist ${PROJECT_SOURCE_DIR}/dist)
set(bw_gen ${PROJECT_BINARY_DIR}/dist)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The units name /usr/sbin/bootwright; another prefix gets its own path.
foreach(unit bootwright-boot.service bootwright-final.service)
  file(READ ${bw_dist}/systemd/${unit} text)
  string(REPLACE "/usr/sbin/bootwright" "${CMAKE_INSTALL_FULL_SBINDIR}/bootwright"
         text "${text}")
  file(CONFIGURE OUTPUT ${bw_gen}/${unit} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${bw_dist}/systemd/${unit})
  install(FILES ${bw_gen}/${unit} DESTINATION ${BOOTWRIGHT_SYSTEMD_UNIT_DIR})
endforeach()

install(FILES ${bw_dist}/modules-load.d/bootwright.conf DESTINATION ${BOOTWRIGHT_MODULES_LOAD_DIR})

# The example configuration, installed only where none exists yet, so that an
# administrator's file survives a reinstall from source. (The package marks it
# as a conffile, and dpkg keeps local changes its own way.)
install(CODE "
  set(dest \"\$ENV{DESTDIR}${BOOTWRIGHT_CONFIG_FILE}\")
  if(EXISTS \"\${dest}\")
    message(STATUS \"Keeping existing: \${dest}\")
  else()
    file(INSTALL DESTINATION \"/etc\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"${bw_dist}/bootwright.yaml\")
  endif()")

# Manual pages and the Debian changelog, compressed the way Debian ships them
# (-n: no name or time stamp, so the build is reproducible).
set(bw_docs)
foreach(src doc/bootwright.8 doc/bootwright.yaml.5 doc/bootwright-seed.1
            dist/debian/changelog)
  get_filename_component(name ${src} NAME)
  add_custom_command(OUTPUT ${bw_gen}/${name}.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${src} > ${bw_gen}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${src} VERBATIM)
  list(APPEND bw_docs ${bw_gen}/${name}.gz)
endforeach()
add_custom_target(bootwright_docs ALL DEPENDS ${bw_docs})
install(FILES ${bw_gen}/bootwright.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${bw_gen}/bootwright.yaml.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${bw_gen}/bootwright-seed.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${bw_dist}/debian/copyright DESTINATION ${BOOTWRIGHT_DOC_DIR})
install(FILES ${bw_gen}/changelog.gz DESTINATION ${BOOTWRIGHT_DOC_DIR})
# How the units fit into a boot, and why: what their comments point to.
install(FILES ${PROJECT_SOURCE_DIR}/doc/boot.md DESTINATION ${BOOTWRIGHT_DOC_DIR})

# The sample seed and custom scripts, modes kept (the scripts stay runnable
# once copied out).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${BOOTWRIGHT_DOC_DIR}/examples USE_SOURCE_PERMISSIONS)

# --- The Debian package --------------------------------------------------
execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE bw_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT bw_deb_arch)
  set(bw_deb_arch amd64)
endif()
file(WRITE ${bw_gen}/conffiles "${BOOTWRIGHT_CONFIG_FILE}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bootwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "bootwright developers <maintainers@users.noreply.c-seed-4f98a9da.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "boot-time configurator for machines with a cloud-init seed drive")
set(CPACK_PACKAGE_DESCRIPTION
"bootwright runs at boot and configures the machine from an attached
NoCloud-style seed drive (ISO 9660 or FAT, label cidata): the host name
on the first boot, one account with its password hash and SSH keys,
systemd-networkd interfaces and DNS servers, and a one-time package
upgrade. It remembers what it applied and acts on changes only.
.
Each part can be handed to an administrator's script instead. On a
machine without a seed drive it does nothing.
.
bootwright-seed checks a seed on the workstation where it is written,
shows what a first pass would write and run, and makes seed images.")
set(CPACK_SET_DESTDIR ON)  # /etc and the unit directory are absolute
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "bootwright_${PROJECT_VERSION}_${bw_deb_arch}.deb")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${bw_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries through dpkg-shlibdeps; then the programs a pass runs: useradd
# and chpasswd (passwd), systemctl and networkctl (systemd), apt-get (apt).
# hostname is Essential and needs no entry; the seed drive is found and
# mounted without a program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, systemd, apt")
# udev gives interfaces the names of the .link files a pass writes, and the
# pass waits for the new names with "udevadm wait" (udev 251 and later);
# mtools reads and, with dosfstools, makes FAT seed images for
# bootwright-seed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev (>= 251), mtools, dosfstools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${bw_dist}/debian/postinst ${bw_dist}/debian/prerm ${bw_dist}/debian/postrm
    ${bw_gen}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
