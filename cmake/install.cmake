# Install rules and the Debian package.
#   cmake --install <build> [--prefix DIR]   the programs into bin/, their pages into share/man/man1/, the
#                                            README, copyright and changelog into share/doc/pcmsuite/
#   cpack -G DEB (or the `package` target)    pcmsuite_<version>_<arch>.deb in the build directory
include(GNUInstallDirs)

# cpack runs the `preinstall` target; let that install what is built rather than build everything again
# (`make install` and `make package` build first). The `package` target still depends on `all`.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(PCM_VERSION "0.1.0" CACHE STRING "Version of the suite's package")
set(PCM_PROGRAMS pcmsmooth pcmdetail pcmgain pcmbands pcmstretch pcmsuite)
set_target_properties(pcmsuite PROPERTIES PCM_VERSION_TEXT ${PCM_VERSION})

foreach(program IN LISTS PCM_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's pictures, beside it where its links point.
file(GLOB pcm_pictures ${PROJECT_SOURCE_DIR}/docs/pictures/*.png)
install(FILES ${pcm_pictures} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/pictures)
# The license terms and the history, in Debian's formats; the package compresses the changelog.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/packaging/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET pcmsuite)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/pcmsuite.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pcmsuite)
endif()

# The Python module, into the folder Debian's Python 3 reads under the prefix: lib/python3/dist-packages
# under /usr (the package), lib/python3.X/dist-packages under any other prefix (/usr/local). The
# prefix is known only when installing (cpack installs under /usr), so the folder is chosen then.
if(TARGET pcmsuite_python)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
      set(pcm_python_dir \"\${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages\")
    else()
      set(pcm_python_dir \"\${CMAKE_INSTALL_PREFIX}/lib/python${PCM_PYTHON_VERSION}/dist-packages\")
    endif()
    file(INSTALL DESTINATION \"\${pcm_python_dir}\" TYPE MODULE FILES \"$<TARGET_FILE:pcmsuite_python>\")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${pcm_python_dir}/$<TARGET_FILE_NAME:pcmsuite_python>\")
    endif()
  ")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pcmsuite)
set(CPACK_PACKAGE_VERSION ${PCM_VERSION})
set(CPACK_PACKAGE_CONTACT ${PCM_CONTACT_ADDRESS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console programs that smooth, level, split and stretch recordings")
# A paragraph per program; CPack indents each line by one space and turns the empty ones into " .",
# so every line here stays within 79 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
The suite transforms 16-bit audio with exact integer rules. pcmsmooth,
pcmdetail, pcmgain, pcmbands and pcmstretch read and write headerless 16-bit
signed little-endian RAW files.

pcmsmooth replaces each sample by the mean of a window around it, flattening
the wave cycles shorter than the window.

pcmdetail writes each sample minus that same mean, keeping only the short
cycles: its output and pcmsmooth's add up to the input.

pcmgain evens out loudness, scaling each sample by the file's mean magnitude
over the magnitude around it.

pcmbands splits a recording into layers by the length of its wave cycles;
the layers add up to the input exactly.

pcmstretch writes every wave cycle twice, so the recording lasts twice as long
at the same pitch.]])
if(TARGET pcmsuite)
  string(APPEND CPACK_PACKAGE_DESCRIPTION [[


pcmsuite runs the same transforms on WAV, FLAC, AIFF and OGG files and on
pipes, channel by channel, with today's command-line conventions. It reads and
writes audio through the shared library libsndfile (LGPL-2.1 or later).]])
endif()
if(TARGET pcmsuite_python)
  string(APPEND CPACK_PACKAGE_DESCRIPTION [[


The Python 3 module pcmsuite runs the same transforms on NumPy arrays of
16-bit samples, in one call or block by block.]])
endif()
set(CPACK_STRIP_FILES ON)
# Debian's layout inside the staged package: compressed pages and changelog, no .comment or .note sections.
find_program(PCM_GZIP gzip)
set(CPACK_PCM_GZIP ${PCM_GZIP})
set(CPACK_PCM_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-staging.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pcmsuite maintainers <${PCM_CONTACT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sox, ffmpeg")
if(TARGET pcmsuite_python)
  # The Python module is built for one Python version and reads NumPy arrays.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= ${PCM_PYTHON_VERSION}), python3 (<< ${Python3_VERSION_MAJOR}.${PCM_PYTHON_NEXT_MINOR}), python3-numpy")
endif()
find_program(PCM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PCM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsndfile1")
endif()
include(CPack)
