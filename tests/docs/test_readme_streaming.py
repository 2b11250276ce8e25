"""The README's streaming example, run as written from the repository (with the built
programs of this build first on PATH): its outputs are those of the same runs on the stored
sample file."""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("README_BIN", os.path.join(ROOT, "build", "bin"))


def streaming_example():
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    section = text[text.index("## Streaming from the simulator"):]
    return re.search(r"```sh\n(.*?)```", section, re.S).group(1)


def run(command, cwd, **kwargs):
    done = subprocess.run(command, cwd=cwd, shell=True, executable="/bin/bash",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"failed: {command}\n{done.stdout}")
    return done.stdout


def main():
    with tempfile.TemporaryDirectory() as tmp:
        script = streaming_example().replace("$repo/build/bin", BIN)
        env = dict(os.environ, TMPDIR=tmp)
        folder = run(script + "\npwd\n", ROOT, env=env).strip().split("\n")[-1]
        stored = os.path.join(tmp, "stored")
        os.mkdir(stored)
        run(f"cp {ROOT}/example/bpfile . && cp {folder}/prop . && "
            f"scrm 20 150 -t 10 -r 5 1000 -I 2 10 10 1 -seed 7 | {ROOT}/scripts/add-params.sh 3"
            " > samples.ms && printf '3\\n10\\n10\\n1000\\n10\\n10\\n1000\\n10\\n10\\n1000\\n50\\n"
            f"samples.ms\\n' > spinput.txt && {BIN}/spstats > spstats.log && "
            f"{BIN}/kelvar A B 10 10 3 samples.ms 42 > spectra.txt", stored)
        for name in ("ABCstat.txt", "spectra.txt"):
            with open(f"{folder}/{name}", "rb") as a, open(f"{stored}/{name}", "rb") as b:
                streamed, kept = a.read(), b.read()
            if streamed != kept or not streamed:
                sys.exit(f"{name}: the streamed output differs from the stored file's")
            print(f"{name}: {len(streamed)} bytes, the same")


if __name__ == "__main__":
    main()
