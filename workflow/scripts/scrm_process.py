"""The runs of scrm: each call started by posix_spawn with its output and messages to memory
files, under an address-space limit of the job's memory, a limit of the config's
scrm_cpu_seconds of CPU time and four times as long of running time, so that a call that
runs away, runs on or waits is stopped with a message naming the call and the limit."""

import functools
import os
import resource
import signal
import time

import errors

CPU_KEY = "scrm_cpu_seconds"
RUNNING_FACTOR = 4  # a call may run for this many times its CPU time limit
# The CPU time a call is told to have used may fall a few ms short of the limit that ended it.
CPU_SLACK = 0.1


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "unknown signal"


def limit_memory(mem_mb):
    """Limits the address space of this process, and so of the scrm calls it starts, to
    mem_mb MB (none for 0). Set once here rather than in each child, so that the calls are
    started without a Python hook between fork and exec."""
    if mem_mb > 0:
        size = mem_mb * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size, size))


def scrm_cpu_seconds(study):
    """The CPU time one scrm call may take, a whole number of seconds from the study config."""
    value = study.document.get(CPU_KEY)
    if (not isinstance(value, (int, float)) or isinstance(value, bool) or not value >= 1
            or value != int(value)):
        raise errors.SimulationError(f"study config: {CPU_KEY} is {value!r}; give a whole number of"
                              " seconds, 1 or more")
    return int(value)


@functools.lru_cache(maxsize=None)
def _environment():
    """This process's environment as a plain dictionary, which posix_spawn reads faster."""
    return dict(os.environ)


# Where the scrm calls write: their output to one memory file and their messages to
# another. Each call writes from the start of the files over what the last one left, and
# what it wrote ends where the files' shared offset stands once it has ended, so the pages
# are written again rather than freed and taken anew at every call. The output is read once
# the call has ended, and the messages only when it failed.
_outputs = None
KEEP_BYTES = 1 << 24  # a memory file grown past this by one call is emptied after it
# This process's signal mask before SIGCHLD was blocked, the calls' own: SIGCHLD stays pending
# here, so that a call's end is waited for with a time limit and without a signal handler.
_child_mask = None


class LimitReached(Exception):
    """A call stopped at its limit of `seconds` of `what`: "CPU time" or "running time"."""

    def __init__(self, what, seconds):
        super().__init__(f"{seconds} s of {what}")
        self.what, self.seconds = what, seconds


def _written(fd, read=True):
    """What the last call wrote to a memory file, from its start up to the file's offset
    ("" unless `read`); the file is rewound for the next call, and emptied when it has grown
    large."""
    size = os.lseek(fd, 0, os.SEEK_CUR)
    data = os.pread(fd, size, 0) if size and read else b""
    if size > KEEP_BYTES:
        os.ftruncate(fd, 0)
    os.lseek(fd, 0, os.SEEK_SET)
    return data.decode(errors="replace")


def limit_cpu(pid, cpu_seconds):
    """Limits the CPU time of a started call (none for 0): it is killed once it has used
    cpu_seconds, or the lower limit it was started with, which it may not raise. The time it
    used before the limit was set counts too."""
    if cpu_seconds > 0:
        _, inherited = resource.getrlimit(resource.RLIMIT_CPU)
        if inherited != resource.RLIM_INFINITY:
            cpu_seconds = min(cpu_seconds, inherited)
        try:
            resource.prlimit(pid, resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds))
        except ProcessLookupError:
            pass  # it has already ended


def wait_call(pid, seconds):
    """The wait status of a call and the CPU seconds it used, once it has ended; with
    `seconds` (not None), a call still running after that long is killed and LimitReached
    raised."""
    deadline = None if seconds is None else time.monotonic() + seconds
    while True:
        done, status, usage = os.wait4(pid, 0 if deadline is None else os.WNOHANG)
        if done:
            return status, usage.ru_utime + usage.ru_stime
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.wait4(pid, 0)
            raise LimitReached("running time", seconds)
        signal.sigtimedwait([signal.SIGCHLD], left)


def call_output(program, args, cpu_seconds=0):
    """Runs a program with its standard output and error to memory files; returns its exit
    code (minus the signal number when a signal ended it), its standard output and its
    messages. With cpu_seconds, the call is stopped after that much CPU time or
    RUNNING_FACTOR times as long of running time, and LimitReached raised. The process is
    started by posix_spawn and its output read in one piece once it has ended, the cheapest
    way a Python process has of running one program after another."""
    global _outputs, _child_mask
    if _outputs is None:
        _outputs = (os.memfd_create("output"), os.memfd_create("messages"))
        _child_mask = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
    output, errors = _outputs
    try:
        pid = os.posix_spawnp(program, [program] + args, _environment(), file_actions=[
            (os.POSIX_SPAWN_DUP2, output, 1), (os.POSIX_SPAWN_DUP2, errors, 2)],
            setsigmask=_child_mask)
    except OSError as error:
        raise OSError(error.errno, error.strerror, program) from None
    limit_cpu(pid, cpu_seconds)
    try:
        status, used = wait_call(pid, RUNNING_FACTOR * cpu_seconds or None)
        code = os.waitstatus_to_exitcode(status)
        if (cpu_seconds and code in (-signal.SIGKILL, -signal.SIGXCPU)
                and used >= cpu_seconds - CPU_SLACK):
            raise LimitReached("CPU time", cpu_seconds)
    except LimitReached:
        _written(output, read=False)  # the files rewound for the next call
        _written(errors, read=False)
        raise
    return code, _written(output), _written(errors, read=code != 0)


def run_scrm(scrm, args, where, mem_mb=0, cpu_seconds=0):
    command = f"scrm {' '.join(args)}"
    try:
        returncode, stdout, stderr = call_output(scrm, args, cpu_seconds)
    except LimitReached as limit:
        key = CPU_KEY if limit.what == "CPU time" else f"{RUNNING_FACTOR} times {CPU_KEY}"
        raise errors.SimulationError(f"{where}: {command} stopped after its limit of {limit} ({key}):"
                              f" lower the theta or rho priors, shorten the loci or raise"
                              f" {CPU_KEY}") from None
    if returncode < 0:
        number = -returncode
        limit = (f"; it may have reached the memory limit of {mem_mb} MB (the job's mem_mb):"
                 " lower the theta or rho priors, shorten the loci or give the job more memory"
                 if mem_mb > 0 else "")
        raise errors.SimulationError(f"{where}: {command} was killed by signal {number}"
                              f" ({signal_name(number)}){limit}; it said:"
                              f" {stderr.strip() or 'nothing'}")
    if returncode != 0:
        raise errors.SimulationError(f"{where}: {command} failed with status {returncode}:"
                              f" {stderr.strip() or 'no message'}")
    return stdout

