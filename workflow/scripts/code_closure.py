"""The code of a step: the scripts a rule runs with every module of the workflow they import,
in turn. The rules take these files as inputs, so that an edited module reruns exactly the
steps whose code it is."""

import ast
import os


def local_imports(folder, path):
    """The workflow's own modules (files of `folder`) that a Python script imports."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            names.add(node.module)
    return sorted(n for n in names if os.path.exists(os.path.join(folder, f"{n}.py")))


def script_files(folder, names):
    """The paths of the scripts `names` of `folder` and of every module of it they import,
    in turn, sorted."""
    todo, found = list(names), []
    while todo:
        name = todo.pop()
        if name in found:
            continue
        found.append(name)
        if name.endswith(".py"):
            todo += [f"{m}.py" for m in local_imports(folder, os.path.join(folder, name))]
    return sorted(os.path.join(folder, n) for n in found)
