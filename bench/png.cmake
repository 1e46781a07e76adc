# PNG output benchmarks.
pixmint_bench(png_optimizer_bench pixmint_compression)

# Side-by-side comparison with the peer PNG tools (optipng, pngquant); a plain program
# because it times other processes.
add_executable(png_peer_compare png_peer_compare.cpp)
target_link_libraries(png_peer_compare PRIVATE pixmint_compression)
target_compile_definitions(png_peer_compare PRIVATE PIXMINT_CORPUS="${PIXMINT_CORPUS_DIR}")

# The quantiser's OpenMP team size, measured alone and with two quantisations at once.
find_package(OpenMP REQUIRED COMPONENTS CXX)
pkg_check_modules(BENCH_QUANT REQUIRED IMPORTED_TARGET imagequant)
add_executable(png_quantizer_threads png_quantizer_threads.cpp)
target_link_libraries(png_quantizer_threads PRIVATE pixmint_image PkgConfig::BENCH_QUANT OpenMP::OpenMP_CXX)
target_compile_definitions(png_quantizer_threads PRIVATE PIXMINT_CORPUS="${PIXMINT_CORPUS_DIR}")
