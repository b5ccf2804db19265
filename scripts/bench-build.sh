# Sourced by the benchmark scripts from the checkout's root ($root): builds
# the bench preset and names its programs. bench_folder DIR then makes DIR,
# goes into it and makes source.wav, the example as 16-bit stereo at
# 44.1 kHz, from which the scripts make their inputs.
build=build/bench
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
gorblet=$root/$build/app/gorblet
make_speech=$root/$build/bench/gorblet_make_speech

bench_folder() {
    mkdir -p "$1"
    cd "$1"
    sox "$root/examples/talk.wav" -r 44100 -c 2 -b 16 -e signed-integer source.wav
}
