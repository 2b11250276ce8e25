"""A single-node Slurm of its own for the profile test: munged with its own key and socket,
slurmctld and slurmd with a generated slurm.conf and free ports, all under one temporary
folder, stopped by their pids. Needs root and the Debian slurm-wlm and munge packages."""

import os
import shutil
import signal
import socket
import subprocess
import time

DAEMONS = ["munged", "slurmctld", "slurmd"]
CLIENTS = ["sbatch", "squeue", "scontrol", "scancel", "mungekey"]


def missing_reason():
    """Why this machine cannot run the cluster, or None."""
    if os.geteuid() != 0:
        return "the test cluster needs root (munged, slurmctld and slurmd run as root)"
    for program in DAEMONS + CLIENTS:
        if not shutil.which(program) and not os.path.exists(f"/usr/sbin/{program}"):
            return f"{program} is not installed (Debian slurm-wlm and munge)"
    return None


def program(name):
    return shutil.which(name) or f"/usr/sbin/{name}"


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def slurm_conf(folder, host, ports, cpus, memory_mb, munge_socket):
    return f"""ClusterName=wftest
SlurmctldHost={host}
SlurmctldPort={ports[0]}
SlurmdPort={ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={munge_socket}
StateSaveLocation={folder}/state
SlurmdSpoolDir={folder}/spool
SlurmctldPidFile={folder}/slurmctld.pid
SlurmdPidFile={folder}/slurmd.pid
SlurmctldLogFile={folder}/slurmctld.log
SlurmdLogFile={folder}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
MinJobAge=600
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName={host} CPUs={cpus} RealMemory={memory_mb} State=UNKNOWN
PartitionName=test Nodes={host} Default=YES MaxTime=INFINITE State=UP
"""


class Cluster:
    """Start with start(), stop with stop(); env holds SLURM_CONF for the clients."""

    def __init__(self, folder, cpus=2):
        self.folder = folder
        self.cpus = cpus
        self.pids = {}
        self.env = dict(os.environ)

    def run(self, args, **kwargs):
        return subprocess.run(args, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, **kwargs)

    def start_daemon(self, name, args, pid_file):
        done = self.run([program(name)] + args, timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"{name} did not start: {done.stdout}")
        self.pids[name] = wait_for_pid(pid_file)

    def start(self):
        f = self.folder
        for sub in ("state", "spool", "munge"):
            os.makedirs(f"{f}/{sub}", exist_ok=True)
        os.chmod(f"{f}/munge", 0o700)
        munge_socket = f"{f}/munge/munge.socket"
        key = f"{f}/munge/munge.key"
        done = self.run([program("mungekey"), "--create", f"--keyfile={key}"])
        if done.returncode != 0:
            raise RuntimeError(f"mungekey failed: {done.stdout}")
        self.start_daemon("munged", [f"--socket={munge_socket}", f"--key-file={key}",
                                     f"--pid-file={f}/munge/munged.pid",
                                     f"--log-file={f}/munge/munged.log",
                                     f"--seed-file={f}/munge/munged.seed", "--force"],
                          f"{f}/munge/munged.pid")
        host = socket.gethostname().split(".")[0]
        with open(f"{f}/slurm.conf", "w") as conf:
            conf.write(slurm_conf(f, host, free_ports(2), self.cpus, 2000, munge_socket))
        self.env["SLURM_CONF"] = f"{f}/slurm.conf"
        self.start_daemon("slurmctld", ["-f", f"{f}/slurm.conf", "-c", "-i"], f"{f}/slurmctld.pid")
        self.start_daemon("slurmd", ["-f", f"{f}/slurm.conf"], f"{f}/slurmd.pid")
        self.wait_idle()

    def wait_idle(self, timeout=60):
        end = time.time() + timeout
        state = ""
        while time.time() < end:
            state = self.run(["scontrol", "show", "nodes", "-o"]).stdout
            if "State=IDLE" in state:
                return
            time.sleep(0.5)
        raise RuntimeError(f"the node never became idle: {state}\n{self.logs()}")

    def logs(self):
        texts = []
        for name in ("slurmctld.log", "slurmd.log", "munge/munged.log"):
            path = f"{self.folder}/{name}"
            if os.path.exists(path):
                with open(path) as log:
                    texts.append(f"== {name}\n" + "".join(log.readlines()[-20:]))
        return "\n".join(texts)

    def stop(self):
        """Stops the daemons that were started, last first, by their pids."""
        for name in reversed(DAEMONS):
            pid = self.pids.pop(name, None)
            if pid is not None:
                stop_pid(pid)


def wait_for_pid(path, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    raise RuntimeError(f"no pid file {path}")


def stop_pid(pid, timeout=15):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.time() + timeout
    while time.time() < end:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
