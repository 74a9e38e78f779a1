# corvane_add_translation(<target> NAME <name> IMAGE <path> [ROOTS <file>]
#                         [UNITS <n>] [DISPATCH_FILES <n>] [MAX_REGION <n>]
#                         [DEPENDS <targets or files>...] [NO_TESTS])
#
# Runs the translator on a cartridge image at build time and builds a static
# library of the generated code. The generated sources live in the build tree
# (translated/<name>/). The library's public include folder holds
# <name>_translation.h, which declares <name>_translation and <name>_main.
#
# UNITS is the number of region files the build compiles (by default enough for
# the image's size): the translator fills as many of them as the amount of code
# needs and leaves the rest empty. NO_TESTS keeps the translation out of the
# tests that run every translation of the build (for translations that only
# serve another step of the build).
#
# Translated units are always compiled with -O2 and sibling-call optimisation, so
# that transfers between translated functions are tail calls in every build type.
function(corvane_add_translation target)
  cmake_parse_arguments(ARG "NO_TESTS" "NAME;IMAGE;ROOTS;UNITS;DISPATCH_FILES;MAX_REGION" "DEPENDS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_IMAGE)
    message(FATAL_ERROR "corvane_add_translation(${target}): NAME and IMAGE are required")
  endif()
  if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "corvane_add_translation(${target}): NAME '${ARG_NAME}' is not a C identifier")
  endif()
  if(NOT ARG_UNITS)
    if(EXISTS ${ARG_IMAGE})
      file(SIZE ${ARG_IMAGE} image_size)
      corvane_translation_units_for(${image_size} ARG_UNITS)
    else()
      set(ARG_UNITS 16)
    endif()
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
  if(NOT ARG_NO_TESTS)
    set_target_properties(${target} PROPERTIES
      CORVANE_TRANSLATION_NAME ${N}
      CORVANE_TRANSLATION_DIR ${out})
  endif()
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

# The number of region files for an image of `size` bytes: enough for an image
# that is code from end to end, one file per 2 KiB, at most 256.
function(corvane_translation_units_for size out_var)
  math(EXPR units "${size} / 2048 + 1")
  if(units GREATER 256)
    set(units 256)
  endif()
  set(${out_var} ${units} PARENT_SCOPE)
endfunction()

# corvane_add_learned_translation(<target> NAME <name> IMAGE <path> ROOTS_FILE <file>
#                                 [FRAMES <n>] [INPUT <script>] [UNITS <n>])
#
# A translation that learns from a run: the image is translated from static
# discovery alone into the program corvane-<name>-static, which runs headless
# for FRAMES frames (3000 by default) with the input script INPUT (--input
# syntax; empty presses Start and A now and then, which gets through most title
# screens) and writes every place where it left translated code into ROOTS_FILE;
# <target> is then translated with those places as extra roots. The roots file
# is kept: later learning runs add to it, as long as the image stays the same.
# Needs corvane_add_program (the driver's rules).
function(corvane_add_learned_translation target)
  cmake_parse_arguments(ARG "" "NAME;IMAGE;ROOTS_FILE;FRAMES;INPUT;UNITS" "" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_IMAGE OR NOT ARG_ROOTS_FILE)
    message(FATAL_ERROR "corvane_add_learned_translation(${target}): NAME, IMAGE and ROOTS_FILE are required")
  endif()
  if(NOT ARG_FRAMES)
    set(ARG_FRAMES 3000)
  endif()
  if(NOT ARG_FRAMES MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "corvane_add_learned_translation(${target}): FRAMES must be a positive number, got '${ARG_FRAMES}'")
  endif()
  if("${ARG_INPUT}" STREQUAL "")
    # Start for five frames every 200 frames from frame 300, and A for five
    # frames 100 frames after each Start (in cycles, 70,224 to the frame).
    set(ARG_INPUT "P21067200-1000000000000/14044800:S:351120,P28089600-1000000000000/14044800:A:351120")
  endif()
  set(units)
  if(ARG_UNITS)
    set(units UNITS ${ARG_UNITS})
  endif()
  set(N ${ARG_NAME})

  corvane_add_translation(${target}_static NAME ${N}_static IMAGE ${ARG_IMAGE} ${units} NO_TESTS)
  corvane_add_program(corvane-${N}-static TRANSLATION ${target}_static NAME ${N}_static)
  if(NOT EXISTS ${ARG_ROOTS_FILE})
    file(WRITE ${ARG_ROOTS_FILE} "# Translation roots of ${N}: none learned yet.\n")
  endif()

  # The run gets a folder of its own for battery files and preferences, emptied
  # first, so that every learning run starts from the same state; it opens no
  # window, file dialog or sound device. A cartridge that keeps its LCD off
  # completes no frames: the instruction limit (about a hundred times what a
  # frame counts) ends its run all the same.
  math(EXPR limit "${ARG_FRAMES} * 100000")
  set(home ${CMAKE_BINARY_DIR}/translated/${N}_learning)
  set(stamp ${CMAKE_BINARY_DIR}/translated/${N}_learned.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${home}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${home}
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=CORVANE_BENCHMARK
            SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME=${home} CORVANE_LEARN_ROOTS=${ARG_ROOTS_FILE}
            $<TARGET_FILE:corvane-${N}-static> --headless --limit-frames ${ARG_FRAMES} --limit ${limit}
            --input "${ARG_INPUT}" --save-dir ${home}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS corvane-${N}-static
    COMMENT "Learning the code of ${N} from a run of ${ARG_FRAMES} frames"
    VERBATIM)

  corvane_add_translation(${target} NAME ${N} IMAGE ${ARG_IMAGE} ${units} ROOTS ${ARG_ROOTS_FILE} DEPENDS ${stamp})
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

# corvane_add_written_translation(<target> NAME <name> WRITER <program> SOURCES <files>...
#                                 [UNITS <n>] [COMMENT <text>])
#
# A cartridge written at build time: builds the host program WRITER from
# SOURCES, which writes the image and its translation roots (its two arguments,
# <name>.gb and <name>_roots.txt in the current build folder), and translates
# that image as corvane_add_translation does, with one dispatch file.
function(corvane_add_written_translation target)
  cmake_parse_arguments(ARG "" "NAME;WRITER;UNITS;COMMENT" "SOURCES" ${ARGN})
  if(NOT ARG_UNITS)
    set(ARG_UNITS 1)
  endif()
  if(NOT ARG_COMMENT)
    set(ARG_COMMENT "Writing the ${ARG_NAME} image")
  endif()
  add_executable(${ARG_WRITER} ${ARG_SOURCES})
  target_include_directories(${ARG_WRITER} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${ARG_WRITER} PRIVATE ${CORVANE_WARNINGS})
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.gb)
  set(roots ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_roots.txt)
  add_custom_command(
    OUTPUT ${image} ${roots}
    COMMAND ${ARG_WRITER} ${image} ${roots}
    DEPENDS ${ARG_WRITER}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  add_custom_target(${ARG_NAME}_files DEPENDS ${image} ${roots})
  corvane_add_translation(${target} NAME ${ARG_NAME} IMAGE ${image} ROOTS ${roots}
                          UNITS ${ARG_UNITS} DISPATCH_FILES 1 DEPENDS ${ARG_NAME}_files)
endfunction()
