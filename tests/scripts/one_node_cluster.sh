# A one-node Slurm cluster (munged, slurmctld, slurmd) and an sshd, started on
# 127.0.0.1 under a temporary folder $T with keys and free ports of their own,
# when this file is sourced, and stopped again when the sourcing script
# exits, whatever happens.
#
#   . one_node_cluster.sh   (then: sub=FOLDER; submit ARGS...)
#
# It sets SLURM_CONF (sbatch, squeue and scontrol reach the cluster),
# PARALLEL_SSH (GNU parallel reaches the sshd as host "tavnode") and HOME (a
# folder where GNU parallel's citation notice is already acknowledged).
# Exits 77 (skipped) with a message when the daemons cannot be started here:
# not root, or a program missing (scripts/install_deps.sh installs them).
# TAV_CLUSTER_KEEP=1 keeps $T and its logs.
export PATH=$PATH:/usr/sbin:/sbin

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

# submit ARGS...: sbatch from the folder $sub, waits for the array to end
# (at most $submit_timeout seconds, default 120); sets $job.
submit() {
  job=$(cd "$sub" && sbatch --parsable "$@") || die "sbatch $* refused"
  job=${job%%;*}
  step "Job $job: sbatch $*"
  local limit=${submit_timeout:-120}
  for _ in $(seq $((limit * 10))); do
    [ -z "$(squeue -h -r -j "$job" -o %i 2> /dev/null)" ] && return
    sleep 0.1
  done
  die "job $job did not end in $limit s"
}
# task_states: "TASK STATE EXIT" for every task of $job, by task id.
task_states() {
  awk -v job="$job" '{
      delete f
      for (i = 1; i <= NF; i++) { eq = index($i, "="); f[substr($i, 1, eq - 1)] = substr($i, eq + 1) }
      if (f["ArrayJobId"] == job) print f["ArrayTaskId"], f["JobState"], f["ExitCode"]
    }' "$T/jobcomp.txt" 2> /dev/null | sort -n
}

