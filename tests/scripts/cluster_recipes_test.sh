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
# TAV_CLUSTER_KEEP=1 keeps the temporary folder and its logs.
# Exits 77 (skipped) with a message when the daemons cannot be started here:
# not root, or a program missing (scripts/install_deps.sh installs them).
set -uo pipefail
export PATH=$PATH:/usr/sbin:/sbin
src=$(cd "$1" && pwd) app=$(cd "$2" && pwd) make_dataset=$3

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "starting munged, slurmctld, slurmd and sshd needs root"
for p in munged slurmctld slurmd sbatch squeue scontrol scancel sshd ssh \
         ssh-keygen parallel; do
  command -v "$p" > /dev/null || skip "$p is not installed"
done

T=$(mktemp -d /tmp/tav_cluster.XXXXXX)
chmod 755 "$T"
daemons=()  # "name pid"
made_run_sshd=0
errors=0

stop_daemons() {
  trap - EXIT INT TERM
  if [ -f "$T/slurm.conf" ] && [ ${#daemons[@]} -gt 0 ]; then
    scancel --quiet --user=root 2> /dev/null
    for _ in $(seq 50); do
      [ -z "$(squeue -h -o %i 2> /dev/null)" ] && break
      sleep 0.2
    done
  fi
  local i entry pid
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    entry=${daemons[$i]} pid=${entry##* }
    kill "$pid" 2> /dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  [ "$made_run_sshd" -eq 1 ] && rmdir /run/sshd 2> /dev/null
  if [ "$errors" -ne 0 ]; then
    for log in "$T"/*.log "$T"/*.out; do
      echo "---- $log (last lines)"
      tail -n 15 "$log"
    done
  fi
  if [ -n "${TAV_CLUSTER_KEEP:-}" ]; then echo "Kept $T"; else rm -rf "$T"; fi
}
trap stop_daemons EXIT
trap 'exit 1' INT TERM

step() { echo "[$(date +%T)] $*"; }
fail() { echo "FAILED: $*"; errors=$((errors + 1)); }
die() { echo "FAILED: $*"; errors=$((errors + 1)); exit 1; }
start() {  # start NAME COMMAND...: runs a daemon in the foreground, here
  local name=$1; shift
  "$@" > "$T/$name.out" 2>&1 &
  daemons+=("$name $!")
}
free_port() {  # a loopback port nothing listens on, other than those taken
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    case " $* " in *" $p "*) continue ;; esac
    (exec 3<> "/dev/tcp/127.0.0.1/$p") 2> /dev/null || { echo "$p"; return; }
  done
}
ctl_port=$(free_port) slurmd_port=$(free_port "$ctl_port")
ssh_port=$(free_port "$ctl_port" "$slurmd_port")

# ---- munge, with a key of its own.
step "Starting munged"
mkdir -p "$T/munge"
chmod 700 "$T/munge"
head -c 1024 /dev/urandom > "$T/munge/munge.key"
chmod 400 "$T/munge/munge.key"
start munged munged -F --force --key-file="$T/munge/munge.key" \
  --socket="$T/munge/munge.socket" --pid-file="$T/munge/munged.pid" \
  --log-file="$T/munged.log" --seed-file="$T/munge/munged.seed"
for _ in $(seq 50); do [ -S "$T/munge/munge.socket" ] && break; sleep 0.1; done
[ -S "$T/munge/munge.socket" ] || die "munged did not start"

# ---- a one-node Slurm cluster.
step "Starting slurmctld and slurmd"
host=$(hostname -s)
mkdir -p "$T/state" "$T/spool"
cat > "$T/slurm.conf" <<EOF
ClusterName=tavtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctl_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$T/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/slurmctld.pid
SlurmdPidFile=$T/slurmd.pid
SlurmctldLogFile=$T/slurmctld.log
SlurmdLogFile=$T/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobCompType=jobcomp/filetxt
JobCompLoc=$T/jobcomp.txt
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
SchedulerType=sched/builtin
SchedulerParameters=sched_min_interval=0
NodeName=tavnode NodeAddr=127.0.0.1 NodeHostname=$host CPUs=2 State=UNKNOWN
PartitionName=tav Nodes=tavnode Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$T/slurm.conf
start slurmctld slurmctld -D -i -f "$T/slurm.conf"
start slurmd slurmd -D -N tavnode -f "$T/slurm.conf"
state=""
for _ in $(seq 100); do
  state=$(scontrol show node tavnode 2> /dev/null | sed -n 's/.*State=\([A-Z+_]*\).*/\1/p')
  [ "$state" = IDLE ] && break
  sleep 0.2
done
[ "$state" = IDLE ] || die "the Slurm node did not come up (state '$state')"

# ---- sshd on a loopback port, with host and user keys of its own.
step "Starting sshd"
mkdir -p "$T/ssh" "$T/home/.parallel"
touch "$T/home/.parallel/will-cite"
export HOME=$T/home
ssh-keygen -q -t ed25519 -N "" -f "$T/ssh/host_key"
ssh-keygen -q -t ed25519 -N "" -f "$T/ssh/id_ed25519"
cp "$T/ssh/id_ed25519.pub" "$T/ssh/authorized_keys"
echo "tavnode $(cut -d' ' -f1,2 "$T/ssh/host_key.pub")" > "$T/ssh/known_hosts"
cat > "$T/ssh/sshd_config" <<EOF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $T/ssh/host_key
PidFile $T/ssh/sshd.pid
AuthorizedKeysFile $T/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
EOF
cat > "$T/ssh/config" <<EOF
Host tavnode
  HostName 127.0.0.1
  Port $ssh_port
  User root
  IdentityFile $T/ssh/id_ed25519
  IdentitiesOnly yes
  HostKeyAlias tavnode
  UserKnownHostsFile $T/ssh/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
if [ ! -d /run/sshd ]; then mkdir -p /run/sshd && made_run_sshd=1; fi
start sshd "$(command -v sshd)" -D -e -f "$T/ssh/sshd_config"
ok=0
for _ in $(seq 50); do
  ssh -F "$T/ssh/config" tavnode true 2> /dev/null && { ok=1; break; }
  sleep 0.2
done
[ "$ok" -eq 1 ] || die "cannot ssh to the test sshd"
export PARALLEL_SSH="ssh -F $T/ssh/config"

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

# submit ARGS...: sbatch from the submission folder, waits for the array to
# end; sets $job.
submit() {
  job=$(cd "$sub" && sbatch --parsable "$@") || die "sbatch $* refused"
  job=${job%%;*}
  step "Job $job: sbatch $*"
  for _ in $(seq 600); do
    [ -z "$(squeue -h -r -j "$job" -o %i 2> /dev/null)" ] && return
    sleep 0.2
  done
  die "job $job did not end in 120 s"
}
# task_states: "TASK STATE EXIT" for every task of $job, by task id.
task_states() {
  awk -v job="$job" '{
      delete f
      for (i = 1; i <= NF; i++) { eq = index($i, "="); f[substr($i, 1, eq - 1)] = substr($i, eq + 1) }
      if (f["ArrayJobId"] == job) print f["ArrayTaskId"], f["JobState"], f["ExitCode"]
    }' "$T/jobcomp.txt" 2> /dev/null | sort -n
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
