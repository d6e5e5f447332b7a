# Performance benchmarks of bench/run.sh: built in the bench build, never registered as tests.
# Included from bench/CMakeLists.txt.

add_executable(process_tree_bench ${CMAKE_CURRENT_LIST_DIR}/process_tree_bench.cc)
target_link_libraries(process_tree_bench PRIVATE vorna_system)

add_executable(regex_bench ${CMAKE_CURRENT_LIST_DIR}/regex_bench.cc)
target_link_libraries(regex_bench PRIVATE vorna_regexp)

add_executable(init_data_bench ${CMAKE_CURRENT_LIST_DIR}/init_data_bench.cc)
target_link_libraries(init_data_bench PRIVATE vorna_records)
# expat is the anchor of the init data reader's figure; without it the figure has none.
find_package(EXPAT QUIET)
if(EXPAT_FOUND)
  target_compile_definitions(init_data_bench PRIVATE VORNA_BENCH_EXPAT=1)
  target_link_libraries(init_data_bench PRIVATE EXPAT::EXPAT)
endif()

# The task programs of the wrapper's benchmarks, and the benchmark that runs the wrapper under
# the client emulator (vorna_tools) and beside `timeout`.
add_executable(stamp_task_bench ${CMAKE_CURRENT_LIST_DIR}/stamp_task_bench.cc)
add_executable(burn_task_bench ${CMAKE_CURRENT_LIST_DIR}/burn_task_bench.cc)
add_executable(wrapper_bench ${CMAKE_CURRENT_LIST_DIR}/wrapper_bench.cc)
target_link_libraries(wrapper_bench PRIVATE vorna_tools)
