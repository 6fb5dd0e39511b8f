# The tool's libraries, one per layer, each on the ones below it only (see
# ARCHITECTURE.md). Every layer is a shared library in bin/, so the process-wide
# objects (the disk archive chain, the resource manager, the error sink, the
# run-time class registry, the resource-type registry) exist once however many
# libraries and plug-ins a program loads. None links a GUI library.
#
# A layer's public headers are its include/ folder (base, ui, project) and the
# headers of its source folders, which it publishes through a folder of links in
# the build tree (build/layers/NAME/Folder/File.h): a library sees the headers of
# the layers it links and nothing above them, so a wrong-way include fails to
# compile. Headers named *Internal.h stay private to their folder.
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
  set_property(GLOBAL APPEND PROPERTY RZ_LAYER_FOLDERS ${L_FOLDERS})
endfunction()

# base: types, formatting, traces, safe files, file locks, time.
rz_layer(rzbase FOLDERS Platform INCLUDE ${PROJECT_SOURCE_DIR}/include/base
         DEPENDS Threads::Threads)
# engine runtime: what a game needs to read its archives and run its scripts.
rz_layer(rzengine FOLDERS QelCommon Compress Diskarch ResManag VarList ScrEngin ScrMsgQ FrameTbl ptrarray
         DEPENDS rzbase)
if(RZ_ENGINE_ONLY)
  return()
endif()
# user-interface seam: questions, notices, the message view, progress, property
# pages, run-time classes, the text archive.
rz_layer(rzui FOLDERS Ui INCLUDE ${PROJECT_SOURCE_DIR}/include/ui DEPENDS rzbase)
# project side: external programs, design objects, root and registry, names,
# the linker, archive maintenance.
rz_layer(rzproject FOLDERS Extprog ProjView ArchView INCLUDE ${PROJECT_SOURCE_DIR}/include/project
         DEPENDS rzengine rzui ${CMAKE_DL_LIBS})
# application: the library the host program and the plug-ins link.
rz_layer(tavbase FOLDERS TavApp Tavdoc Tavapi INCLUDE ${PROJECT_SOURCE_DIR}/include
         DEPENDS rzproject ${CMAKE_DL_LIBS})

# A source folder that no layer names is a mistake, not a silent omission.
get_property(assigned GLOBAL PROPERTY RZ_LAYER_FOLDERS)
file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
foreach(child ${children})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND NOT child IN_LIST assigned)
    message(FATAL_ERROR "tavbase/${child} belongs to no layer: name it in tavbase/CMakeLists.txt")
  endif()
endforeach()
