#!/usr/bin/env bash
# Runs docs/quickstart.md as a reader would: in an empty home and a copy of
# the checkout, every file it shows is written and every command block is
# run in order; where the page shows a command's output, the output must be
# the same.  Blocks marked "run in the checkout" run in the copy.  Then the
# README's short example is built and run against the same install.
#   check-quickstart.sh WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
work=$1
rm -rf "$work"
mkdir -p "$work/home" "$work/quendal" "$work/project"
# The tracked files as they stand in the working tree.
(cd "$top" && git ls-files -z | xargs -0 tar cf -) | tar xf - -C "$work/quendal"
python3 - "$top/docs/quickstart.md" "$work" <<'PY'
import os, re, subprocess, sys
page, work = sys.argv[1], sys.argv[2]
text = open(page).read()
blocks = re.finditer(r"(?:<!-- (.*?) -->\n)?```(\w+)\n(.*?)```", text, re.S)
env = dict(os.environ, HOME=os.path.join(work, "home"))
env.pop("LD_LIBRARY_PATH", None)
project = os.path.join(work, "project")
log = os.path.join(work, "quickstart.log")
last = None
exports = []
for m in blocks:
    note, lang, body = m.group(1) or "", m.group(2), m.group(3)
    if note.startswith("file: "):
        with open(os.path.join(project, note[6:]), "w") as f:
            f.write(body)
    elif lang == "sh":
        cwd = os.path.join(work, "quendal") if note == "run in the checkout" else project
        lines = [l for l in body.replace("\\\n", " ").splitlines()
                 if l.strip() and not l.lstrip().startswith("#")]
        # The build tools' chatter goes to the log; what the page shows as a
        # block's output is the output of its last command.
        # A reader runs the blocks in one shell: what an earlier block
        # exported holds for the later ones.
        script = ("set -e\n" + "\n".join(exports) + "\n{\n" + "\n".join(lines[:-1]) + "\n} >> " +
                  log + " 2>&1\n" + lines[-1] + "\n")
        exports += [l for l in lines if l.startswith("export ")]
        p = subprocess.run(["bash", "-c", script], cwd=cwd, env=env, capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"quickstart command failed ({p.returncode}):\n{body}\n{p.stdout}\n{p.stderr}\n"
                     f"(earlier output in {log})")
        last = (body, p.stdout + p.stderr)
    elif lang == "text" and note.startswith("output of the command above"):
        cmd, got = last
        if got != body:
            sys.exit(f"quickstart output differs for:\n{cmd}\nexpected:\n{body}\ngot:\n{got}")
print("quickstart: every file written, every command run, every output as shown")

# The README's short example, built the way it says against the same install.
readme = open(os.path.join(os.path.dirname(page), "..", "README.md")).read()
code = re.search(r"## A short example\n\n```c\n(.*?)```", readme, re.S).group(1)
with open(os.path.join(project, "readme_example.c"), "w") as f:
    f.write(code)
build = ('export PKG_CONFIG_PATH="$HOME/quendal/lib/pkgconfig"; '
         'cc -Wall -Werror -o readme_example readme_example.c $(pkg-config --cflags --libs quendal-1) '
         '-Wl,-rpath,"$(pkg-config --variable=libdir quendal-1)" && ./readme_example')
p = subprocess.run(["bash", "-c", build], cwd=project, env=env, capture_output=True, text=True)
if p.returncode != 0 or p.stdout != "it's (null)\n":
    sys.exit(f"README example: status {p.returncode}\n{p.stdout}{p.stderr}")
print("README example: built and run")
PY
