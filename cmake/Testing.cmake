# nv_test(FOLDER folder LIBS ...): one GoogleTest executable per test folder, made of that folder's
# .cpp files and linked with the shared fixtures of support/ and with LIBS only, so that a test
# reaching above its folder's layer fails to link. Labelled with the folder so that CTest can pick
# the threading tests.
function(nv_test)
  cmake_parse_arguments(T "" "FOLDER" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${T_FOLDER}/*.cpp)
  set(name ${T_FOLDER}_tests)
  add_executable(${name} ${sources})
  nv_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} nv_test_support GTest::gtest GTest::gtest_main
    Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_FOLDER} TIMEOUT 600 ENVIRONMENT "NV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()
