# The options DNG_WITH_<part> of the optional libraries, each AUTO, ON or
# OFF, and the summary of what a configured build has in it.

# Declares DNG_WITH_<part> (AUTO by default) and sets it, in the caller's
# scope, to AUTO, ON or OFF: CMake's true and false words count as ON and
# OFF, anything else stops the configure. `label` names the part in the
# summary.
function(dng_library_option part label)
  set(DNG_WITH_${part} AUTO CACHE STRING
      "${label}: AUTO (where its library is found), ON (required) or OFF (left out)")
  set_property(CACHE DNG_WITH_${part} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${DNG_WITH_${part}}" value)
  if(value MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(value ON)
  elseif(value MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(value OFF)
  elseif(NOT value STREQUAL "AUTO")
    message(FATAL_ERROR "DNG_WITH_${part} is \"${DNG_WITH_${part}}\": it takes AUTO, ON or OFF")
  endif()
  set(DNG_WITH_${part} ${value} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY DNG_LIBRARY_PARTS ${part})
  set_property(GLOBAL PROPERTY DNG_${part}_LABEL "${label}")
endfunction()

# Called after the look-up of <part>'s library, `found` or not. Stops the
# configure when the option is ON and the library is missing. Records for
# the summary what is in (`in`, e.g. "libjxl 0.7.0") or why not, and, for a
# part left out, the global property DNG_<part>_LEFT_OUT: the reason a
# refusal of its format gives ("built with DNG_WITH_JXL=OFF").
function(dng_library_result part found library in)
  set(option "DNG_WITH_${part}=${DNG_WITH_${part}}")
  if(found)
    set(line "${in}")
    set(left_out "")
  elseif(DNG_WITH_${part} STREQUAL "OFF")
    set(line "left out")
    set(left_out "built with ${option}")
  elseif(DNG_WITH_${part} STREQUAL "ON")
    message(FATAL_ERROR "${option}, but ${library} was not found. Install it with its "
                        "development files, or configure with -DDNG_WITH_${part}=AUTO or OFF.")
  else()
    set(line "not built: ${library} not found")
    set(left_out "built with ${option} and ${library} not found")
  endif()
  set_property(GLOBAL PROPERTY DNG_${part}_SUMMARY "${line} (${option})")
  set_property(GLOBAL PROPERTY DNG_${part}_LEFT_OUT "${left_out}")
endfunction()

# The configure summary: each part, its library and version or why it is
# not in.
function(dng_build_summary)
  message(STATUS "dng ${PROJECT_VERSION} build:")
  message(STATUS "  lossless JPEG: built in")
  get_property(parts GLOBAL PROPERTY DNG_LIBRARY_PARTS)
  foreach(part IN LISTS parts)
    get_property(label GLOBAL PROPERTY DNG_${part}_LABEL)
    get_property(line GLOBAL PROPERTY DNG_${part}_SUMMARY)
    message(STATUS "  ${label}: ${line}")
  endforeach()
  if(DNG_BUILD_MODULE)
    message(STATUS "  Python modules: _dng and dng._core for Python ${Python_VERSION}")
  endif()
endfunction()
