# BMP reading and writing at capture size.
add_executable(quorvel_bmp_bench bmp_bench.cpp)
target_link_libraries(quorvel_bmp_bench PRIVATE quorvel_platform quorvel_warnings benchmark::benchmark_main)
