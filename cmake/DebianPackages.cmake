# SPDX-License-Identifier: MIT
# Debian packages, one a component, made by CPack's DEB generator.
#
# Included after every install() rule. The table at the end maps components
# to packages; a component with no install rule in this build (a module whose
# prerequisites were not found) makes no package.

set(OSTREL_DEB_FILES ${PROJECT_SOURCE_DIR}/packaging)

# The newest changelog entry gives the package version and the maintainer, so
# a release is one edit there; it must name the project's version.
file(STRINGS ${OSTREL_DEB_FILES}/changelog changelog_top LIMIT_COUNT 1)
file(STRINGS ${OSTREL_DEB_FILES}/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^ostrel \\(([^)-]+)-([^)]+)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry must be for "
    "${PROJECT_VERSION}-N, not: ${changelog_top}")
endif()
set(OSTREL_DEB_RELEASE ${CMAKE_MATCH_2})
string(REGEX REPLACE "^ -- (.*>)  .*" "\\1" OSTREL_DEB_MAINTAINER "${changelog_trailer}")
set(OSTREL_DEB_VERSION ${PROJECT_VERSION}-${OSTREL_DEB_RELEASE})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OSTREL_DEB_FILES}/changelog)

# Debian wants the changelog compressed at the highest level, with no name or
# time stamp in the gzip header.
find_program(OSTREL_GZIP gzip REQUIRED)
set(OSTREL_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND ${OSTREL_GZIP} -9nc ${OSTREL_DEB_FILES}/changelog
  OUTPUT_FILE ${OSTREL_DEB_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OSTREL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OSTREL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE ostrel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the dependencies on libraries, the system's and those
# of our own library packages, whose shlibs files say which versions do
# (">=": a library's interface only grows within its soname). It finds ours
# in trees that a script lays out before the packages are made; the same
# script compresses the manual pages and strips what dh_strip would.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
set(CPACK_OSTREL_LIBRARY_COMPONENTS)
set(CPACK_OSTREL_SHLIBS_TREES ${PROJECT_BINARY_DIR}/packaging/shlibs)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStage.cmake)
# Another finishes the packages once CPack has made them.
set(CPACK_OSTREL_MULTIARCH_SAME)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianFinish.cmake)
# Each package's summary is the first line of its own description: no
# project-wide summary line goes before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

set(OSTREL_DEB_ABOUT
  "Ostrel turns texts into opaque tokens of lowercase hexadecimal digits and"
  "back. A text is padded to whole 8-byte blocks and encrypted with Blowfish"
  "in ECB mode under the deployment's key, so every installation with the"
  "same key makes and reads the same tokens.")

get_cmake_property(OSTREL_INSTALLED_COMPONENTS COMPONENTS)
if("Unspecified" IN_LIST OSTREL_INSTALLED_COMPONENTS)
  message(FATAL_ERROR "An install() rule names no COMPONENT: each file must "
    "belong to a package.")
endif()
set(CPACK_COMPONENTS_ALL)

# ostrel_deb_package(COMPONENT PACKAGE SECTION section SUMMARY line
#   ABOUT lines... [LIBRARY] [MULTI_ARCH] [DEPENDS components...]
#   [REQUIRES relations...] [CONTROL names...])
# LIBRARY: a runtime library package (ldconfig trigger, searched by
# dpkg-shlibdeps), and so MULTI_ARCH: "Multi-Arch: same", for a package
# whose files all lie in the multiarch directory or are the same on every
# architecture. DEPENDS: our own packages at this very version. REQUIRES:
# other Debian relations. CONTROL: maintainer scripts from packaging/PACKAGE.
function(ostrel_deb_package component package)
  cmake_parse_arguments(PARSE_ARGV 2 arg "LIBRARY;MULTI_ARCH" "SECTION;SUMMARY"
    "ABOUT;DEPENDS;REQUIRES;CONTROL")
  if(NOT component IN_LIST OSTREL_INSTALLED_COMPONENTS)
    return()
  endif()
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  # CPack indents the lines and marks the empty one between the paragraphs.
  list(JOIN OSTREL_DEB_ABOUT "\n" about)
  list(JOIN arg_ABOUT "\n" own)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${arg_SUMMARY}\n${about}\n\n${own}" PARENT_SCOPE)

  set(depends ${arg_REQUIRES})
  foreach(dependency IN LISTS arg_DEPENDS)
    if(dependency IN_LIST OSTREL_INSTALLED_COMPONENTS)
      string(TOUPPER ${dependency} d)
      list(APPEND depends "${CPACK_DEBIAN_${d}_PACKAGE_NAME} (= ${OSTREL_DEB_VERSION})")
    endif()
  endforeach()
  list(JOIN depends ", " depends)
  set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)

  install(FILES ${OSTREL_DEB_FILES}/copyright ${OSTREL_DEB_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  configure_file(${OSTREL_DEB_FILES}/lintian-overrides
    ${PROJECT_BINARY_DIR}/packaging/lintian/${package} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian/${package}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})

  list(TRANSFORM arg_CONTROL PREPEND ${OSTREL_DEB_FILES}/${package}/ OUTPUT_VARIABLE control)
  if(arg_LIBRARY)
    list(APPEND control ${OSTREL_DEB_FILES}/triggers)
    set(arg_MULTI_ARCH TRUE)
    set(CPACK_OSTREL_LIBRARY_COMPONENTS ${CPACK_OSTREL_LIBRARY_COMPONENTS} ${component} PARENT_SCOPE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS}
      ${CPACK_OSTREL_SHLIBS_TREES}/${package}/lib PARENT_SCOPE)
  endif()
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA "${control}" PARENT_SCOPE)
  if(arg_MULTI_ARCH)
    set(CPACK_OSTREL_MULTIARCH_SAME ${CPACK_OSTREL_MULTIARCH_SAME} ${package} PARENT_SCOPE)
  endif()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()

# Packages that others depend on come first.
ostrel_deb_package(runtime libostrel1 LIBRARY
  SECTION libs
  SUMMARY "texts to Blowfish tokens and back (shared library)"
  ABOUT
    "This package holds the shared library libostrel.so.1, whose one export"
    "is the C++ class COstrel.")

ostrel_deb_package(tokens libostrel-tokens1 LIBRARY
  SECTION libs
  SUMMARY "texts to Blowfish tokens and back (C interface library)"
  ABOUT
    "This package holds the shared library libostrel-tokens.so.1, the C"
    "interface: a handle keyed once, strict checks with exact messages, and"
    "results in the caller's buffers.")

ostrel_deb_package(development libostrel-dev
  SECTION libdevel
  DEPENDS runtime tokens
  SUMMARY "texts to Blowfish tokens and back (development files)"
  ABOUT
    "This package holds the headers (ostrel.h for COstrel; tokens.h,"
    "tokens.hpp and status.h for the C interface, its single, records and"
    "keyring calls; blowfish.h for the Blowfish engine), the links of both"
    "shared libraries, the engine as a static library with ECB, CBC and CFB"
    "over byte buffers, the CMake package Ostrel and the pkg-config files"
    "ostrel, ostrel-tokens and ostrel-blowfish.")

ostrel_deb_package(tool ostrel
  SECTION utils
  SUMMARY "texts to Blowfish tokens and back (command-line tool)"
  ABOUT
    "This package holds the ostrel tool, which turns records from arguments,"
    "standard input or a file into tokens and back on every core, in input"
    "order, and moves tokens to a new key without the texts leaving it. It can"
    "turn one field of each record, as in a COPY export, and leave the rest.")

if(python IN_LIST OSTREL_INSTALLED_COMPONENTS)
  # The native part is built for one interpreter version.
  execute_process(COMMAND ${Python_EXECUTABLE} -c
      "import sys; print('{}.{}'.format(*sys.version_info))"
    OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\\.([0-9]+)$" "" python_major ${python_version})
  math(EXPR python_next_minor "${CMAKE_MATCH_1} + 1")
endif()
ostrel_deb_package(python python3-ostrel
  SECTION python
  REQUIRES "python3 (>= ${python_version}~)" "python3 (<< ${python_major}.${python_next_minor})"
  CONTROL postinst prerm
  SUMMARY "texts to Blowfish tokens and back (Python 3 module)"
  ABOUT
    "This package holds the module ostrel for Debian's Python 3, with type"
    "stubs: Tokens objects keyed once, and bulk calls that release the GIL and"
    "run on threads of their own.")

if(postgresql IN_LIST OSTREL_INSTALLED_COMPONENTS)
  # Built for one server major version, which names the package.
  execute_process(COMMAND ${OSTREL_PG_CONFIG} --version
    OUTPUT_VARIABLE pg_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT pg_version MATCHES "^PostgreSQL ([0-9]+)")
    message(FATAL_ERROR "pg_config --version: ${pg_version}")
  endif()
  set(pg_major ${CMAKE_MATCH_1})
endif()
ostrel_deb_package(postgresql postgresql-${pg_major}-ostrel
  SECTION database
  REQUIRES postgresql-${pg_major}
  SUMMARY "texts to Blowfish tokens and back (PostgreSQL ${pg_major} extension)"
  ABOUT
    "This package holds the extension ostrel for PostgreSQL ${pg_major}: SQL"
    "functions that make, read and rekey tokens under keys read from files"
    "that only the server can read.")

ostrel_deb_package(sqlite libsqlite3-mod-ostrel MULTI_ARCH
  SECTION libs
  REQUIRES libsqlite3-0
  SUMMARY "texts to Blowfish tokens and back (SQLite extension)"
  ABOUT
    "This package holds the loadable extension ostrel for SQLite 3, whose"
    "functions make and read tokens under the key in OSTREL_KEY.")

# Built for one PHP version and its module API, which the package is named
# after and depends on, as Debian's own PHP extension packages are.
ostrel_deb_package(php php${OSTREL_PHP_MAJOR_MINOR}-ostrel
  SECTION php
  REQUIRES "php-common (>= 1:81~)" ucf phpapi-${OSTREL_PHP_API}
  CONTROL postinst postrm
  SUMMARY "texts to Blowfish tokens and back (PHP ${OSTREL_PHP_MAJOR_MINOR} extension)"
  ABOUT
    "This package holds the extension ostrel for PHP ${OSTREL_PHP_MAJOR_MINOR}, enabled for"
    "every SAPI: token objects keyed once, and functions that make, read and"
    "rekey tokens under keys read at start-up from files that only root or"
    "PHP's user can read.")

# Built for one Ruby version's extension API; dpkg-shlibdeps adds its
# libruby.
ostrel_deb_package(ruby ruby-ostrel
  SECTION ruby
  REQUIRES ruby
  SUMMARY "texts to Blowfish tokens and back (Ruby extension)"
  ABOUT
    "This package holds the gem ostrel for Debian's Ruby ${OSTREL_RUBY_VERSION}, with its RBS"
    "signatures: Tokens and Keyring objects keyed once, bulk calls that"
    "release the GVL and run on threads of their own, and an ActiveRecord"
    "attribute type that stores tokens while the model sees texts.")

include(CPack)
