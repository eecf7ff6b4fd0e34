# SPDX-License-Identifier: MIT
# The release: every artefact made from this source tree into DIST_DIR, and
# their SHA256SUMS. The dist workflow's build runs it; each artefact comes
# from the workflow its users' page names, so that what is released is what
# those workflows make and test:
#   ostrel-VERSION.tar.gz                  the sources, as git has them at HEAD
#   *.deb                                  the package workflow
#   ostrel-VERSION-*.whl                   the wheel workflow
#   ostrel-VERSION.tgz                     npm pack of this build's Node.js package
#   ostrel-VERSION-PLATFORM.gem            the ostrel-gem target, when Ruby's gem is built
#   ostrel-VERSION-windows-x86.zip, -x64   the windows-ARCH-release workflows
#
# cmake -DSOURCE_DIR=<tree> -DBINARY_DIR=<build> -DDIST_DIR=<dir> -DVERSION=<v>
#       -DNODE_PACKAGE_DIR=<dir> [-DGEM_FILE=<file>] -P Dist.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: exit ${status}")
  endif()
endfunction()

function(workflow preset)
  message(STATUS "== cmake --workflow --preset ${preset}")
  run(${CMAKE_COMMAND} --workflow --preset ${preset})
endfunction()

function(take pattern)
  file(GLOB made ${pattern})
  if(NOT made)
    message(FATAL_ERROR "Nothing made matches ${pattern}")
  endif()
  file(COPY ${made} DESTINATION ${DIST_DIR})
endfunction()

file(REMOVE_RECURSE ${DIST_DIR})
file(MAKE_DIRECTORY ${DIST_DIR})

message(STATUS "== the source archive")
run(git -C ${SOURCE_DIR} archive --format=tar.gz --prefix=ostrel-${VERSION}/
    -o ${DIST_DIR}/ostrel-${VERSION}.tar.gz HEAD)

file(GLOB stale ${SOURCE_DIR}/build/package/*.deb)
if(stale)
  file(REMOVE ${stale})
endif()
workflow(package)
take(${SOURCE_DIR}/build/package/*_${VERSION}-*.deb)

# The wheel workflow writes into the source tree's dist/ itself.
workflow(wheel)
file(GLOB wheels ${DIST_DIR}/ostrel-${VERSION}-*.whl)
if(NOT wheels)
  message(FATAL_ERROR "The wheel workflow made no wheel in ${DIST_DIR}")
endif()

message(STATUS "== npm pack")
find_program(NPM npm REQUIRED)
run(${NPM} pack --silent --pack-destination ${DIST_DIR} ${NODE_PACKAGE_DIR})

if(GEM_FILE)
  take(${GEM_FILE})
endif()

foreach(arch i686 x86_64)
  workflow(windows-${arch}-release)
  take(${SOURCE_DIR}/build/windows-${arch}-release/ostrel-${VERSION}-windows-*.zip)
endforeach()

file(GLOB artefacts RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT artefacts)
set(sums "")
foreach(name IN LISTS artefacts)
  file(SHA256 ${DIST_DIR}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
message(STATUS "Ostrel ${VERSION}: ${DIST_DIR}/SHA256SUMS lists")
foreach(name IN LISTS artefacts)
  message(STATUS "  ${name}")
endforeach()
