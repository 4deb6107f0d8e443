# Install rules and the Debian package.
#   cmake --install <build> [--prefix DIR]   the programs into bin/, their pages into share/man/man1/
#   cpack -G DEB (or the `package` target)    pcmsuite_<version>_<arch>.deb in the build directory
include(GNUInstallDirs)

# cpack runs the `preinstall` target; let that install what is built rather than build everything again
# (`make install` and `make package` build first). The `package` target still depends on `all`.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(PCM_VERSION "0.1.0" CACHE STRING "Version of the suite's package")
set(PCM_PROGRAMS pcmsmooth pcmdetail pcmgain pcmbands pcmstretch pcmsuite)
if(TARGET pcmsuite)
  set_target_properties(pcmsuite PROPERTIES PCM_VERSION_TEXT ${PCM_VERSION})
endif()

foreach(program IN LISTS PCM_PROGRAMS)
  # A program whose directory is not there yet is simply not installed.
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pcmsuite)
set(CPACK_PACKAGE_VERSION ${PCM_VERSION})
set(CPACK_PACKAGE_CONTACT ${PCM_CONTACT_ADDRESS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small console programs that shape 16-bit audio: RAW, WAV, FLAC and pipes")
set(CPACK_PACKAGE_DESCRIPTION
    "pcmsmooth, pcmdetail, pcmgain, pcmbands and pcmstretch read headerless 16-bit signed little-endian PCM
files and write RAW output: a moving-mean smoother and its detail counterpart, a loudness leveller, a splitter
into layers by cycle length, and a stretcher that writes every wave cycle twice. pcmsuite runs the same
transforms on WAV, FLAC, AIFF and OGG files and pipes, channel by channel.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pcmsuite maintainers <${PCM_CONTACT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sox, ffmpeg")
find_program(PCM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PCM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsndfile1")
endif()
include(CPack)
