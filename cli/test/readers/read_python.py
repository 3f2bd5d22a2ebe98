"""Reads fetch output the way Python programs do and prints what was read as JSON (ASCII only).

  read_python.py dotenv FILE       python-dotenv's dotenv_values(FILE, interpolate=False)
  read_python.py yaml FILE         PyYAML's safe_load of the file
  read_python.py json FILE         the json module's load of the file
  read_python.py dotenv-each FILE  FILE holds a JSON list of texts; prints the list of their readings, each text
                                   read as a file would be (UTF-8, universal newlines)
"""
import io
import json
import sys

import dotenv
import yaml


def dotenv_each(path):
    with open(path, encoding="utf-8") as f:
        texts = json.load(f)
    return [dotenv.dotenv_values(stream=io.TextIOWrapper(io.BytesIO(t.encode("utf-8")), encoding="utf-8"),
                                 interpolate=False) for t in texts]


def load(module, path):
    with open(path, encoding="utf-8") as f:
        return module.safe_load(f) if module is yaml else module.load(f)


def main():
    mode, path = sys.argv[1:]
    read = {
        "dotenv": lambda: dotenv.dotenv_values(path, interpolate=False),
        "yaml": lambda: load(yaml, path),
        "json": lambda: load(json, path),
        "dotenv-each": lambda: dotenv_each(path),
    }[mode]
    sys.stdout.write(json.dumps(read()))


if __name__ == "__main__":
    main()
