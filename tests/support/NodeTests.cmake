# Registers a folder of Node test files (*.test.mjs) as one ctest test, run from the repo root
# with the built programs named in the environment. webapp and exec_noargs are part of "all",
# so a build before ctest has them.
find_program(NODE_EXECUTABLE node)

function(wt_node_test name)
  if(NOT NODE_EXECUTABLE)
    message(WARNING "node not found: the ${name} tests are not registered (run scripts/install-deps.sh)")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${NODE_EXECUTABLE} --test --test-reporter=tap tests/${name}/
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    LABELS ${name}
    TIMEOUT 600
    ENVIRONMENT "WEBAPP_BIN=$<TARGET_FILE:webapp>;EXEC_NOARGS_BIN=$<TARGET_FILE:exec_noargs>")
endfunction()
