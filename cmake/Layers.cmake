# The layering rule, checked when the project is configured.
#
# The lower layers, lowest first. Each may include and link only itself and
# the layers before it; none may reach Tk or the layers built on Tk. The model
# runs in unattended jobs and the imaging code in benchmarks and workers, so a
# stray dependency on the toolkit would drag a display and Tcl into them. The
# tools' jobs and the command line over them run where there is no display.
set(KELVARO_LOWER_LAYERS platform core net text imaging model jobs cli)
set(KELVARO_UPPER_LAYERS tk theme ui shell tools)

# A Tcl or Tk library however it is named: an imported target, a file, a flag.
set(_KELVARO_TK_LIBRARY "(^PkgConfig::TK$|(^|/)lib(tcl|tk)[0-9.]*(\\.|$)|^-l(tcl|tk)[0-9.]*$)")

# Collects into out_var every target and plain library that target links,
# directly or through others (both its own and its interface libraries).
function(_kelvaro_link_closure target out_var)
  set(seen "")
  set(queue "${target}")
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${current}")
    if(NOT TARGET "${current}")
      continue()
    endif()
    set(items "")
    get_target_property(type "${current}" TYPE)
    get_target_property(imported "${current}" IMPORTED)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own "${current}" LINK_LIBRARIES)
      if(own)
        list(APPEND items ${own})
      endif()
    endif()
    get_target_property(interface "${current}" INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND items ${interface})
    endif()
    foreach(item IN LISTS items)
      # A static library hands on its private libraries as $<LINK_ONLY:...>;
      # "::@(...)" marks which folder a name was linked from.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" item "${item}")
      if(item MATCHES "^::@" OR item STREQUAL "")
        continue()
      endif()
      list(APPEND queue "${item}")
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen "${target}")
  set(${out_var} "${seen}" PARENT_SCOPE)
endfunction()

# Fails the configuration when a lower layer's library links, by any path,
# Tk or a layer above it. Call once every target exists.
function(kelvaro_check_links)
  set(allowed "")
  foreach(layer IN LISTS KELVARO_LOWER_LAYERS)
    list(APPEND allowed "kelvaro_${layer}")
    if(NOT TARGET "kelvaro_${layer}")
      continue()
    endif()
    _kelvaro_link_closure("kelvaro_${layer}" closure)
    foreach(item IN LISTS closure)
      set(bad FALSE)
      if(item MATCHES "${_KELVARO_TK_LIBRARY}")
        set(bad TRUE)
      elseif(item MATCHES "^kelvaro_" AND NOT item IN_LIST allowed)
        set(bad TRUE)
      endif()
      if(bad)
        message(FATAL_ERROR "Layer check: kelvaro_${layer} reaches ${item}; "
                            "the ${layer} layer may link only ${allowed} and no Tk.")
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails the configuration when a source file of a lower layer under src_dir
# includes Tcl/Tk or a header of a layer above it.
function(kelvaro_check_includes src_dir)
  set(all_layers ${KELVARO_LOWER_LAYERS} ${KELVARO_UPPER_LAYERS})
  set(allowed "")
  foreach(layer IN LISTS KELVARO_LOWER_LAYERS)
    list(APPEND allowed "${layer}")
    file(GLOB_RECURSE sources "${src_dir}/${layer}/*.h" "${src_dir}/${layer}/*.cpp" "${src_dir}/${layer}/*.inc")
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        set(bad FALSE)
        if(line MATCHES "[<\"](tcl|tk)(Decls|Int|Plat)?\\.h[>\"]")
          set(bad TRUE)
        elseif(line MATCHES "[<\"]([a-z_]+)/")
          set(folder "${CMAKE_MATCH_1}")
          if(folder IN_LIST all_layers AND NOT folder IN_LIST allowed)
            set(bad TRUE)
          endif()
        endif()
        if(bad)
          file(RELATIVE_PATH shown "${src_dir}" "${source}")
          message(FATAL_ERROR "Layer check: ${shown} has '${line}'; "
                              "the ${layer} layer may include only ${allowed} and no Tk.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
