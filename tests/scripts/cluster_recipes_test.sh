#!/usr/bin/env bash
# The README's many-machine recipes on real engines: a one-node Slurm cluster
# (munged, slurmctld, slurmd) and an sshd for GNU parallel, all started here on
# 127.0.0.1 under a temporary folder with keys of their own, and all stopped
# again whatever happens. Every frame is checked against a single-frame render
# byte for byte and must be rendered exactly once; failures must be reported
# as failures.
#
#   cluster_recipes_test.sh SOURCE_DIR APP_BUILD_DIR TAV_MAKE_DATASET
#
# Exits 77 (skipped) where the daemons cannot be started (one_node_cluster.sh).
set -uo pipefail
src=$(cd "$1" && pwd) app=$(cd "$2" && pwd) make_dataset=$3
. "$(dirname "$0")/one_node_cluster.sh"

# ---- a dataset of frames 5 to 10 (six full-size camera files each, 64 MB a
# frame) with a small mosaic, and its single-frame renders. The submission
# folder looks like a source tree: scripts/ and build/app.
step "Making the dataset and single-frame renders"
sub=$T/sub
mkdir -p "$sub/build" "$T/single"
ln -s "$src/scripts" "$sub/scripts"
ln -s "$app" "$sub/build/app"
"$make_dataset" --out "$sub/ds" --layout clif06 --warp affine --frames 6 \
  --first 5 --scale 0.08 --no-truth > "$T/dataset.out" 2>&1 ||
  die "cannot make the dataset"
all=$(seq 5 10)
for f in $all; do
  (cd "$T/single" && "$app/tav_wa_render_mosaic" -frame "$f" \
     -pose "$sub/ds/pose.xml" "$sub/ds/data" > /dev/null) ||
    die "single-frame render of frame $f failed"
done

name() { printf '%06d.pgm' "$1"; }
# expect_frames DIR FRAMES...: DIR holds exactly these frames, each the same
# bytes as its single-frame render, and nothing else.
expect_frames() {
  local dir=$1 f; shift
  for f in "$@"; do
    cmp -s "$dir/$(name "$f")" "$T/single/$(name "$f")" ||
      fail "$dir: frame $f missing or different"
  done
  local have
  have=$(find "$dir" -mindepth 1 -maxdepth 1 | wc -l)
  [ "$have" -eq $# ] || fail "$dir holds $have entries, expected $#: $(ls "$dir")"
}
# rendered_once TEXT FRAMES...: each frame has exactly one "rendered" line in
# TEXT, and no other frame has one.
rendered_once() {
  local text=$1 f n; shift
  for f in "$@"; do
    n=$(grep -c "^Frame $f rendered in " <<< "$text")
    [ "$n" -eq 1 ] || fail "frame $f rendered $n times"
  done
  n=$(grep -c "^Frame [0-9]* rendered in " <<< "$text")
  [ "$n" -eq $# ] || fail "$n frames rendered, expected $#"
}

expect_tasks() {  # expect_tasks "0 COMPLETED 0:0" ...
  local want got
  want=$(printf '%s\n' "$@")
  for _ in $(seq 50); do
    got=$(task_states)
    [ "$got" = "$want" ] && return
    sleep 0.1
  done
  fail "job $job tasks: got [$got], expected [$want]"
}
logs() { cat "$sub"/tav_render_"$job"_*.log 2> /dev/null; }

# ---- Slurm: the README's recipe, from the submission folder, without TAV_BIN.
step "Slurm recipe"
recipe=(scripts/render_slurm.sh)
data=(ds/pose.xml ds/data)
submit --array=0-2 "${recipe[@]}" -n 3 5:10 out "${data[@]}"
expect_tasks "0 COMPLETED 0:0" "1 COMPLETED 0:0" "2 COMPLETED 0:0"
expect_frames "$sub/out" $all
rendered_once "$(logs)" $all

# A task resubmitted alone renders exactly the missing frames of its slice.
rm "$sub/out/$(name 7)"
submit --array=1 "${recipe[@]}" -n 3 5:10 out "${data[@]}"
expect_tasks "1 COMPLETED 0:0"
expect_frames "$sub/out" $all
rendered_once "$(logs)" 7
grep -q "^Frame 8 skipped" <<< "$(logs)" || fail "the resubmitted task did not skip frame 8"

# Ids that skip render exactly their slices (6 frames in 5 slices: 1 1 1 1
# 2), into a folder with a space; the others fill the gaps.
spaced="$T/sp ace/out"
submit --array=0-4:2 "${recipe[@]}" -n 5 5:10 "$spaced" "${data[@]}"
expect_tasks "0 COMPLETED 0:0" "2 COMPLETED 0:0" "4 COMPLETED 0:0"
expect_frames "$spaced" 5 7 9 10
first_logs=$(logs)
submit --array=1-3:2 "${recipe[@]}" -n 5 5:10 "$spaced" "${data[@]}"
expect_tasks "1 COMPLETED 0:0" "3 COMPLETED 0:0"
expect_frames "$spaced" $all
rendered_once "$first_logs$(logs)" $all

# A task id outside the slices fails, and so does a task whose frame fails.
submit --array=3 "${recipe[@]}" -n 3 5:10 out2 "${data[@]}"
expect_tasks "3 FAILED 1:0"
grep -q "task 3 is outside the 3 slices" <<< "$(logs)" || fail "no message for task 3"
mkdir -p "$sub/out3/$(name 8)"
submit --array=0-2 "${recipe[@]}" -n 3 5:10 out3 "${data[@]}"
expect_tasks "0 COMPLETED 0:0" "1 FAILED 1:0" "2 COMPLETED 0:0"
rmdir "$sub/out3/$(name 8)"
expect_frames "$sub/out3" 5 6 7 9 10

# ---- GNU parallel over ssh to this machine and locally, with relative paths
# and a space in the output folder.
step "GNU parallel recipe"
par="$T/sp ace/par"
out=$(cd "$sub" && scripts/render_parallel.sh -S 1/tavnode,1/: -b build/app \
  5:10 "../sp ace/par" "${data[@]}" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "render_parallel.sh exited with $status: $out"
expect_frames "$par" $all
rendered_once "$out" $all
grep -q "Accepted publickey for root" "$T/sshd.out" || fail "no frame went over ssh"

# Failures are reported with their machine, and the status is 1.
mkdir -p "$T/par2/$(name 8)" "$T/par2/$(name 9)"
out=$(cd "$sub" && scripts/render_parallel.sh -S 1/tavnode,1/: -b build/app \
  5:10 "$T/par2" "${data[@]}" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "render_parallel.sh with failing frames exited with $status"
for f in 8 9; do
  grep -Eq "^Frame $f failed on (tavnode|this machine) \(exit status 1\)$" <<< "$out" ||
    fail "frame $f's failure is not reported with its machine: $out"
done
grep -q "^2 of 6 frames failed$" <<< "$out" || fail "no failure count: $out"

# A reversed range is refused before anything runs.
out=$(cd "$sub" && scripts/render_parallel.sh -b build/app 10:5 "$T/par3" "${data[@]}" 2>&1)
status=$?
[ "$status" -eq 1 ] && [ ! -e "$T/par3" ] || fail "reversed range: status $status, $out"

if [ "$errors" -ne 0 ]; then echo "$errors checks failed"; exit 1; fi
echo "All recipe checks passed"
