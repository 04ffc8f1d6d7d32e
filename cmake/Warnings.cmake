# Warnings are errors everywhere in the project's own code. Beyond -Wall -Wextra: a name that
# hides another (-Wshadow), a polymorphic base without a virtual destructor, and an override that
# hides the other overloads of its base are mistakes here, never intent.
function(nv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  # GCC 12's optimiser reports overlaps inside std::string that cannot happen (GCC bug 105329);
  # at -O2 that false warning would fail every build that assigns a literal to a string.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
