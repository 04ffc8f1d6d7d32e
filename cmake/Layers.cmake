# nv_folder_library(folder out): the library that holds the sources of src/<folder>. http/ and
# transfer/ use each other and make one library, nv_net; the programs' shared unit is
# nv_command_line.
function(nv_folder_library folder out)
  if(folder STREQUAL "http" OR folder STREQUAL "transfer")
    set(${out} nv_net PARENT_SCOPE)
  elseif(folder STREQUAL "tools")
    set(${out} nv_command_line PARENT_SCOPE)
  else()
    set(${out} nv_${folder} PARENT_SCOPE)
  endif()
endfunction()
