#!/usr/bin/env bash
# Prints how much of four cartridges the translation covers: the homebrew games
# tobu and FGB, the built-in cartridge and the self-test cartridge. Each is built
# with one learning pass in a build folder of its own (build-coverage/, or
# CORVANE_COVERAGE_BUILD_DIR): translated from static discovery alone (the
# built-in cartridge without the compiler's debug records, the self-test without
# its roots file), run for 3,000 frames with an input script that gets past its
# title screen, and translated again with the places where that run left
# translated code. The same scripted run of the final program gives the second
# half of the table.
# Usage: scripts/coverage.sh [ninja options, e.g. -j4]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVANE_COVERAGE_BUILD_DIR:-$root/build-coverage}"
testroms="$root/../shared/testroms"
frames=3000
limit=$((frames * 100000))  # ends a run that keeps the LCD off (the self-test)

"$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
# The built-in and self-test images come out of the build itself.
cmake --build "$build" -- "$@" vorlix_image selftest_images > /dev/null
images="$build/coverage-images"
mkdir -p "$images"
install -m 0644 "$testroms/homebrew/tobu.gb" "$images/tobu.gb"
install -m 0644 "$testroms/homebrew/fgb.gb" "$images/fgb.gb"
install -m 0644 "$build/game/vorlix_brackle.gb" "$images/vorlix.gb"
install -m 0644 "$build/tests/selftest/selftest_mbc1.gb" "$images/selftest.gb"

# name | input script of the scripted run
games=(
  "tobu|F300:S:5,F420:A:5"
  "fgb|F400:A:10,F700:A:10,F1000:S:10"
  "vorlix|F300:S:5"
  "selftest|F1:A:1"
)
list=""
defs=()
for g in "${games[@]}"; do
  name=${g%%|*}
  input=${g#*|}
  list="$list${list:+;}$images/$name.gb"
  defs+=("-DCORVANE_LEARN_INPUT_$name=$input")
  # One learning pass from nothing: no roots kept from an earlier run.
  rm -f "$build/$name.roots" "$build/translated/${name}_learned.stamp"
done
cmake -S "$root" -B "$build" -DCORVANE_LEARN=ON -DCORVANE_LEARN_FRAMES=$frames \
      "-DCORVANE_EXTRA_IMAGES=$list" "${defs[@]}" > /dev/null
targets=()
for g in "${games[@]}"; do targets+=("corvane-${g%%|*}"); done
cmake --build "$build" -- "$@" "${targets[@]}" > "$build/coverage-build.log"

stat() { sed -n "s/^$2=//p" "$1"; }
run_line() { grep -m1 '^# run ' "$1" | sed 's/^# run //'; }
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
share() {  # translated share of the ROM cycles of a run line, in percent
  local rom interp
  rom=$(field "$1" rom_cycles)
  interp=$(field "$1" rom_interpreted_cycles)
  awk -v r="$rom" -v i="$interp" 'BEGIN { if (r > 0) printf "%.3f", 100 * (1 - i / r); else printf "-" }'
}
all_share() {  # translated share of all cycles that ran code (ROM and RAM)
  local rom interp ram
  rom=$(field "$1" rom_cycles)
  interp=$(field "$1" rom_interpreted_cycles)
  ram=$(field "$1" ram_cycles)
  awk -v r="$rom" -v i="$interp" -v m="$ram" 'BEGIN { if (r + m > 0) printf "%.3f", 100 * (r - i) / (r + m); else printf "-" }'
}

printf '\nTranslation coverage, %d frames of a scripted run (the self-test keeps its LCD off: %d counted events)\n\n' \
       "$frames" "$limit"
printf '%-9s | %-13s | %-33s | %-44s\n' "" "instructions" "static discovery alone" "after one learning pass"
printf '%-9s | %6s %6s | %9s %9s %5s %6s | %9s %9s %5s %6s %9s\n' \
       "image" "static" "learned" "ROM %" "ROM sites" "RAM" "frames" "ROM %" "ROM sites" "RAM" "frames" "all %"
for g in "${games[@]}"; do
  name=${g%%|*}
  input=${g#*|}
  static_insns=$(stat "$build/translated/${name}_static/${name}_static_stats.txt" instructions)
  learned_insns=$(stat "$build/translated/$name/${name}_stats.txt" instructions)
  static_run=$(run_line "$build/$name.roots")
  home=$(mktemp -d)
  env -u DISPLAY -u WAYLAND_DISPLAY -u CORVANE_BENCHMARK SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      XDG_DATA_HOME="$home" CORVANE_LEARN_ROOTS="$home/run.roots" \
      "$build/corvane-$name" --headless --limit-frames $frames --limit $limit --input "$input" \
      --save-dir "$home" > "$home/run.log" 2>&1
  learned_run=$(run_line "$home/run.roots")
  rm -rf "$home"
  printf '%-9s | %6s %6s | %9s %9s %5s %6s | %9s %9s %5s %6s %9s\n' "$name" "$static_insns" "$learned_insns" \
         "$(share "$static_run")" "$(field "$static_run" rom_sites)" "$(field "$static_run" ram_sites)" \
         "$(field "$static_run" rom_fallback_frames)" \
         "$(share "$learned_run")" "$(field "$learned_run" rom_sites)" "$(field "$learned_run" ram_sites)" \
         "$(field "$learned_run" rom_fallback_frames)" "$(all_share "$learned_run")"
done
cat <<'EOF'

ROM %: share of the cycles of code in ROM that ran translated (the rest ran on the
interpreter); ROM sites, RAM: places where the run left translated code, in ROM
and in RAM (RAM has no translation); frames: frames in which code in ROM fell
back to the interpreter; all %: share of every cycle that ran code (ROM and RAM)
that ran translated.
EOF
