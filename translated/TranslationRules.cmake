# corvane_add_translation(<target> NAME <name> IMAGE <path> [ROOTS <file>]
#                         [UNITS <n>] [DISPATCH_FILES <n>] [MAX_REGION <n>]
#                         [DEPENDS <targets or files>...])
#
# Runs the translator on a cartridge image at build time and builds a static
# library of the generated code. The generated sources live in the build tree
# (translated/<name>/). The library's public include folder holds
# <name>_translation.h, which declares <name>_translation and <name>_main.
#
# Translated units are always compiled with -O2 and sibling-call optimisation, so
# that transfers between translated functions are tail calls in every build type.
function(corvane_add_translation target)
  cmake_parse_arguments(ARG "" "NAME;IMAGE;ROOTS;UNITS;DISPATCH_FILES;MAX_REGION" "DEPENDS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_IMAGE)
    message(FATAL_ERROR "corvane_add_translation(${target}): NAME and IMAGE are required")
  endif()
  if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "corvane_add_translation(${target}): NAME '${ARG_NAME}' is not a C identifier")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 16)
  endif()
  if(NOT ARG_DISPATCH_FILES)
    set(ARG_DISPATCH_FILES 8)
  endif()
  if(NOT ARG_MAX_REGION)
    set(ARG_MAX_REGION 768)
  endif()

  set(out ${CMAKE_BINARY_DIR}/translated/${ARG_NAME})
  set(N ${ARG_NAME})
  set(headers ${out}/${N}_unit_support.h ${out}/${N}_translation.h)
  set(sources ${out}/${N}_table.cpp ${out}/${N}_main.cpp ${out}/${N}_hram.cpp)
  math(EXPR last_dispatch "${ARG_DISPATCH_FILES} - 1")
  foreach(i RANGE ${last_dispatch})
    list(APPEND sources ${out}/${N}_dispatch_${i}.cpp)
  endforeach()
  math(EXPR last_unit "${ARG_UNITS} - 1")
  foreach(i RANGE ${last_unit})
    string(LENGTH "${i}" len)
    set(padded "${i}")
    while(len LESS 3)
      set(padded "0${padded}")
      math(EXPR len "${len} + 1")
    endwhile()
    list(APPEND sources ${out}/${N}_unit_${padded}.cpp)
  endforeach()
  set(extras ${out}/${N}_manifest.txt ${out}/${N}_stats.txt)

  set(args --image ${ARG_IMAGE} --out ${out} --name ${N} --units ${ARG_UNITS}
           --dispatch-files ${ARG_DISPATCH_FILES} --max-region ${ARG_MAX_REGION})
  set(deps corvane-translate ${ARG_IMAGE})
  if(ARG_ROOTS)
    list(APPEND args --roots ${ARG_ROOTS})
    list(APPEND deps ${ARG_ROOTS})
  endif()
  set(target_deps)
  foreach(d ${ARG_DEPENDS})
    if(TARGET ${d})
      list(APPEND target_deps ${d})
    else()
      list(APPEND deps ${d})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${headers} ${sources} ${extras}
    COMMAND corvane-translate ${args}
    DEPENDS ${deps} ${target_deps}
    COMMENT "Translating ${N} from ${ARG_IMAGE}"
    VERBATIM)

  add_library(${target} STATIC ${sources} ${headers})
  if(target_deps)
    add_dependencies(${target} ${target_deps})
  endif()
  target_include_directories(${target} PUBLIC ${out} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC corvane_runtime)
  target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS} -Wno-unused-label
                         -O2 -foptimize-sibling-calls -fno-stack-protector -g0)
  set_target_properties(${target} PROPERTIES
    CORVANE_TRANSLATION_NAME ${N}
    CORVANE_TRANSLATION_DIR ${out})
endfunction()

# The sanitised translation name of an image path: its file stem with every
# character other than letters, digits and '_' replaced by '_'.
function(corvane_translation_name_for path out_var)
  get_filename_component(stem "${path}" NAME_WE)
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" name "${stem}")
  if(name STREQUAL "" OR name MATCHES "^[0-9]")
    set(name "_${name}")
  endif()
  set(${out_var} ${name} PARENT_SCOPE)
endfunction()

# corvane_extra_image_names(<out_var> <image paths>...)
# The translation names of the extra images, in their order. Each name gives the
# program corvane-<name> and the build folder translated/<name>, so two images
# whose names come out equal (a/rom.gb and b/rom.gb, rom-1.gb and rom_1.gb, one
# image listed twice) or an image named like the built-in cartridge stop the
# configuration with a message that names both.
function(corvane_extra_image_names out_var)
  set(names)
  set(paths)
  foreach(image ${ARGN})
    get_filename_component(image_abs "${image}" ABSOLUTE)
    corvane_translation_name_for("${image_abs}" name)
    list(FIND names "${name}" index)
    if(NOT index EQUAL -1)
      list(GET paths ${index} other)
      message(FATAL_ERROR "CORVANE_EXTRA_IMAGES: ${other} and ${image_abs} both give the program name "
                          "corvane-${name}; give one of the files another name (the program is named after "
                          "the file name without its folder and extension)")
    endif()
    if(name STREQUAL "Vorlix_Brackle__U__")
      message(FATAL_ERROR "CORVANE_EXTRA_IMAGES: ${image_abs} gives the name ${name}, which is the built-in "
                          "cartridge's; give the file another name")
    endif()
    list(APPEND names "${name}")
    list(APPEND paths "${image_abs}")
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()
