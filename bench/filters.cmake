# The wide-range noise reduction against the standard averaging, each a whole
# command of the command-line twin on pictures held in memory.
find_package(benchmark REQUIRED)
add_executable(quorvel_filter_bench ${CMAKE_CURRENT_LIST_DIR}/noise_reduction_bench.cpp)
target_link_libraries(quorvel_filter_bench PRIVATE quorvel_commands quorvel_warnings quorvel_os benchmark::benchmark_main)
