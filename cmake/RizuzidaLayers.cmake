# The tool's libraries, one per layer, each on the ones below it only (see
# ARCHITECTURE.md). Every layer is a shared library in bin/, so the process-wide
# objects (the disk archive chain, the resource manager, the error sink, the
# run-time class registry, the resource-type registry) exist once however many
# libraries and plug-ins a program loads. None links a GUI library.
#
# Each layer is one top-level folder (base/, engine/, uiseam/, project/, app/)
# whose CMakeLists.txt makes one rz_layer call. A layer's public headers are its
# include/ folder and the headers of its source folders, which it publishes
# through a folder of links in the build tree (build/layers/NAME/Folder/File.h):
# a library sees the headers of the layers it links and nothing above them, so
# a wrong-way include fails to compile. Headers named *Internal.h stay private
# to their folder.
find_package(Threads REQUIRED)

# rz_layer(NAME FOLDERS f... [INCLUDE dir] [DEPENDS lib...])
function(rz_layer name)
  cmake_parse_arguments(L "" "INCLUDE" "FOLDERS;DEPENDS" ${ARGN})
  add_library(${name} SHARED)
  set(tree ${CMAKE_BINARY_DIR}/layers/${name})
  set(private ${CMAKE_BINARY_DIR}/layers/${name}-private)
  file(REMOVE_RECURSE ${tree} ${private})
  file(MAKE_DIRECTORY ${tree} ${private})
  foreach(folder ${L_FOLDERS})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    target_sources(${name} PRIVATE ${sources})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${folder}
         ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    file(MAKE_DIRECTORY ${tree}/${folder})
    foreach(header ${headers})
      if(header MATCHES "Internal\\.h$")
        file(MAKE_DIRECTORY ${private}/${folder})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${header} ${private}/${folder}/${header} SYMBOLIC)
      else()
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${header} ${tree}/${folder}/${header} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  target_include_directories(${name} PUBLIC ${tree} ${L_INCLUDE} PRIVATE ${private})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS})
  # Every symbol a layer uses comes from itself or the layers it names.
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  # Calls and virtual tables inside a layer bind to its own functions when it
  # is linked, not by a symbol look-up at every start of every program.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  # A folder of the layer that the call does not name is a mistake, not a
  # silent omission.
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND NOT child IN_LIST L_FOLDERS
       AND NOT ${CMAKE_CURRENT_SOURCE_DIR}/${child} STREQUAL "${L_INCLUDE}")
      file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(FATAL_ERROR "${here}/${child} belongs to no folder of ${name}: name it in ${here}/CMakeLists.txt")
    endif()
  endforeach()
endfunction()

