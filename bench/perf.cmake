# Performance benchmarks of bench/run.sh: built in the bench build, never registered as tests.
# Included from bench/CMakeLists.txt.

vorna_program(process_tree_bench DIR bench SOURCES process_tree_bench.cc USES vorna_system)
vorna_program(regex_bench DIR bench SOURCES regex_bench.cc USES vorna_regexp)
vorna_program(init_data_bench DIR bench SOURCES init_data_bench.cc USES vorna_records vorna_base)

# expat is the anchor of the init data reader's figure; without it the figure has none.
find_package(EXPAT QUIET)
if(EXPAT_FOUND)
  target_compile_definitions(init_data_bench PRIVATE VORNA_BENCH_EXPAT=1)
  target_link_libraries(init_data_bench PRIVATE EXPAT::EXPAT)
endif()

# The task programs of the wrapper's benchmarks, and the benchmark that runs the wrapper under
# the client emulator (vorna_tools) and beside `timeout`.
vorna_program(stamp_task_bench DIR bench SOURCES stamp_task_bench.cc)
vorna_program(burn_task_bench DIR bench SOURCES burn_task_bench.cc)
vorna_program(term_stamp_task_bench DIR bench SOURCES term_stamp_task_bench.cc)
vorna_program(file_task_bench DIR bench SOURCES file_task_bench.cc)
vorna_program(wrapper_bench DIR bench SOURCES wrapper_bench.cc USES vorna_tools vorna_system)

# The idle anchor (a bare C program with only the protocol's rhythm) and the task program of the
# big-tree benchmark.
vorna_program(rhythm_bench DIR bench SOURCES rhythm_bench.c)
target_link_libraries(rhythm_bench PRIVATE Threads::Threads)
vorna_program(tree_task_bench DIR bench SOURCES tree_task_bench.cc)
