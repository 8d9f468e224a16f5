# Sourced by scripts/test and scripts/fuzz: the CMake options that make their builds fast.
#   - Ninja, where installed: it starts a file's compiling as soon as that file's own inputs are
#     there, where make waits for every target the file's target links;
#   - ccache as the compiler launcher, its cache in ccache's own folder outside the clone (by
#     default ~/.cache/ccache), so that a fresh clone finds it warm; paths inside the clone are
#     hashed relative to it, so a clone elsewhere hits the same entries; in its depend mode, which
#     learns a file's headers from the compiler's own dependency output instead of running the
#     preprocessor once more on every miss;
#   - the mold linker: the test programs each link every layer;
#   - line tables only as debug information (-g1): enough for every sanitizer's report and a
#     debugger's backtrace, and a fraction of the objects' size and of the linkers' work;
#   - each layer of the library compiled in batches of files (QERLINUI_UNITY_BUILD): the C
#     libraries' and the standard library's headers are read once per batch, not once per file,
#     which halves the library's compile time (scripts/test's GCC builds without a sanitizer
#     turn it off again: GCC's -Wsubobject-linkage needs each file compiled alone);
#   - huge pages for the compilers' heaps (glibc's malloc asks the kernel for transparent huge
#     pages): a compiler touches hundreds of megabytes in 4 KB pages, and on a virtual machine each
#     first touch of a page is dear. The library's ASan build took a third less CPU time. Given
#     to the build commands only (`build_env`), not to the tests they build.
# Each is left out when its tool is missing; QERLINUI_FAST_BUILD=0 leaves them all out.
# Sets the arrays `build_speed_options` and `build_env` (a command prefix)
# and `build_generator`; expects `root` (the clone).
build_speed_options=()
build_env=()
build_generator="Unix Makefiles"
if [ "${QERLINUI_FAST_BUILD:-1}" != "0" ] && command -v ninja >/dev/null 2>&1; then
  build_generator=Ninja
fi
build_speed_options+=(-G "$build_generator")

# match_generator <build folder>: a folder that another generator made cannot be configured with
# this one; its cache goes (the next configure starts it afresh, the compiler cache stays warm).
match_generator() {
  local cache="$1/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$build_generator" "$cache"; then
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}

if [ "${QERLINUI_FAST_BUILD:-1}" != "0" ]; then
  if command -v ccache >/dev/null 2>&1; then
    build_speed_options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
    export CCACHE_DEPEND="${CCACHE_DEPEND:-true}"
  fi
  if command -v mold >/dev/null 2>&1; then
    build_speed_options+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold
                          -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold
                          -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=mold)
  fi
  build_speed_options+=(-DQERLINUI_UNITY_BUILD=ON)
  build_env=(env "GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1")
  build_speed_options+=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
