# nv_header_check(folder): compiles each header of src/<folder> (src/norvane/<folder> for a library
# folder) alone, as the only include of a
# translation unit of its own, so that a header that leans on what its includer happened to
# include first fails the build. The units are generated at configure time (rewritten only when
# their text changes) and make an object library that the normal build compiles; a new header is
# picked up by the glob.
function(nv_header_check folder)
  set(path ${folder})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/norvane/${folder})
    set(path norvane/${folder})
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${path}/*.h)
  set(units)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME_WE)
    set(unit ${PROJECT_BINARY_DIR}/header_check/${folder}/${name}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${path}/${name}.h\"\n" @ONLY)
    list(APPEND units ${unit})
  endforeach()
  nv_folder_library(${folder} library)
  add_library(nv_${folder}_headers OBJECT ${units})
  target_link_libraries(nv_${folder}_headers PRIVATE ${library})
  nv_warnings(nv_${folder}_headers)
endfunction()
