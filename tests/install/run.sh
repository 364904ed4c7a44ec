#!/bin/sh
# The installed package as hosts use it. Installs the build into a prefix of
# its own inside the build folder, then builds and runs tests/install/host and
# the README's quick-start (examples/quickstart) against it:
#   run.sh install     BUILD_DIR
#   run.sh cmake       BUILD_DIR CXX "CXXFLAGS"          (find_package)
#   run.sh pkg         BUILD_DIR CXX "CXXFLAGS"          (pkg-config on the command line)
#   run.sh quickstart  BUILD_DIR CXX "CXXFLAGS" DRIVER   (find_package; DRIVER runs it
#                                                         against a stand-in)
#   run.sh readme      SOURCE_DIR                        (the README shows the quick-start's files)
set -eu
mode=$1
here=$(cd "$(dirname "$0")" && pwd)

# Each file of examples/quickstart stands in the README as the code block that
# follows the line "<!-- quickstart: FILE -->"; the two must be the same text.
if [ "$mode" = readme ]; then
    src=$(cd "$2" && pwd)
    status=0
    for f in quickstart.cpp CMakeLists.txt; do
        block=$(awk -v marker="<!-- quickstart: examples/quickstart/$f -->" '
            $0 == marker { found = 1; next }
            found == 1 && /^```/ { found = 2; next }
            found == 2 && /^```/ { exit }
            found == 2 { print }' "$src/README.md")
        if [ -z "$block" ]; then
            echo "README.md has no quick-start block for examples/quickstart/$f"
            status=1
        elif ! printf '%s\n' "$block" | diff -u "$src/examples/quickstart/$f" -; then
            echo "README.md's quick-start block differs from examples/quickstart/$f (diff above)"
            status=1
        fi
    done
    exit $status
fi

build=$(cd "$2" && pwd)
work="$build/install-test"
prefix="$work/prefix"

needs_soname() {
    # A host needs the versioned name, not the development link.
    readelf -d "$1" | grep -q 'NEEDED.*\[libzuvrosdk\.so\.1\]' || { echo "$1 does not need libzuvrosdk.so.1"; exit 1; }
}

found_installed() {
    found=$(sed -n 's/^zuvro_sdk_DIR:PATH=//p' "$1/CMakeCache.txt")
    case "$found" in
    "$prefix"/*) ;;
    *) echo "find_package found $found, not the installed package"; exit 1 ;;
    esac
}

check_runs() {
    needs_soname "$1"
    "$1"
}

case "$mode" in
install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in zuvro_sdk.h zuvro_sdk_win.h; do
        [ -f "$prefix/include/zuvro_sdk/$f" ] || { echo "missing header $f"; exit 1; }
    done
    for f in libzuvrosdk.so libzuvrosdk.so.1 zuvro_sdkConfig.cmake zuvro_sdkConfigVersion.cmake zuvro_sdk.pc; do
        [ -n "$(find "$prefix" -name "$f")" ] || { echo "missing $f"; exit 1; }
    done
    lib=$(find "$prefix" -name 'libzuvrosdk.so.1.*' -type f | head -n 1)
    [ -n "$lib" ] || { echo "no versioned library"; exit 1; }
    readelf -d "$lib" | grep -q 'SONAME.*\[libzuvrosdk\.so\.1\]' || { echo "soname is not libzuvrosdk.so.1"; exit 1; }
    echo "installed into $prefix"
    ;;
cmake)
    cxx=$3
    flags=$4
    rm -rf "$work/cmake-host"
    cmake -S "$here/host" -B "$work/cmake-host" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
          -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
    found_installed "$work/cmake-host"
    cmake --build "$work/cmake-host" >/dev/null
    check_runs "$work/cmake-host/zuvro-host"
    ;;
pkg)
    cxx=$3
    flags=$4
    pc_dir=$(dirname "$(find "$prefix" -name zuvro_sdk.pc | head -n 1)")
    export PKG_CONFIG_PATH="$pc_dir"
    libdir=$(pkg-config --variable=libdir zuvro_sdk)
    rm -rf "$work/pkg-host"
    mkdir -p "$work/pkg-host"
    # shellcheck disable=SC2046,SC2086
    $cxx -std=c++17 $flags "$here/host/host.cpp" $(pkg-config --cflags --libs zuvro_sdk) \
        -Wl,-rpath,"$libdir" -o "$work/pkg-host/zuvro-host"
    check_runs "$work/pkg-host/zuvro-host"
    ;;
quickstart)
    cxx=$3
    flags=$4
    driver=$5
    rm -rf "$work/quickstart"
    cmake -S "$here/../../examples/quickstart" -B "$work/quickstart" -DCMAKE_CXX_COMPILER="$cxx" \
          -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
    found_installed "$work/quickstart"
    cmake --build "$work/quickstart" >/dev/null
    needs_soname "$work/quickstart/zuvro-quickstart"
    "$driver" "$work/quickstart/zuvro-quickstart"
    ;;
*)
    echo "usage: run.sh install|cmake|pkg|quickstart BUILD_DIR [CXX CXXFLAGS [DRIVER]] | readme SOURCE_DIR" >&2
    exit 2
    ;;
esac
