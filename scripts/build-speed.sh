# Sourced by scripts/test and scripts/fuzz: the CMake options that make their builds fast.
#   - ccache as the compiler launcher, its cache in ccache's own folder outside the clone (by
#     default ~/.cache/ccache), so that a fresh clone finds it warm; paths inside the clone are
#     hashed relative to it, so a clone elsewhere hits the same entries;
#   - the mold linker: the test programs each link every layer;
#   - line tables only as debug information (-g1): enough for every sanitizer's report and a
#     debugger's backtrace, and a fraction of the objects' size and of the linkers' work.
# Each is left out when its tool is missing; QERLINUI_FAST_BUILD=0 leaves them all out.
# Sets the array `build_speed_options`; expects `root` (the clone).
build_speed_options=()
if [ "${QERLINUI_FAST_BUILD:-1}" != "0" ]; then
  if command -v ccache >/dev/null 2>&1; then
    build_speed_options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
  fi
  if command -v mold >/dev/null 2>&1; then
    build_speed_options+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold
                          -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold
                          -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=mold)
  fi
  build_speed_options+=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
