#!/usr/bin/env python3
"""Runs one of pcmsuite's transforms over a corpus of audio files on a Dask cluster.

    corpus_dask.py [--scheduler ADDRESS | --workers N] --out-dir DIR TRANSFORM [options] INPUT...

INPUT is a folder (its audio files, not its subfolders) or files. Each file is read with soundfile
as 16-bit samples, transformed by the pcmsuite module on a worker and written with soundfile to
DIR under its own name and format (bands: DIR/<name>.bands/cut0... and the last output). Counts are
samples and frames, as in the module. Without --scheduler a local cluster of N workers (default:
the cores this process may use) runs on this machine, listening on 127.0.0.1 only. The run ends
with a summary line on standard error, like pcmsuite's, and exit code 1 when a file failed.

The workers import pcmsuite, numpy and soundfile: give them the same PYTHONPATH.
"""
import argparse
import os
import pathlib
import sys

AUDIO_SUFFIXES = {".wav", ".flac", ".aiff", ".aif", ".ogg"}


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler (tcp://127.0.0.1:8786)")
    where.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)),
                       help="workers of the local cluster (default: the cores this process may use)")
    parser.add_argument("--out-dir", required=True, type=pathlib.Path, help="folder of the outputs")
    parser.add_argument("transform", choices=["smooth", "detail", "gain", "stretch", "bands"])
    parser.add_argument("inputs", nargs="+", type=pathlib.Path, help="audio files, or folders of them")
    parser.add_argument("--width", type=int, help="smooth, detail: the window in samples per channel")
    parser.add_argument("--start", type=int, help="first frame of the effect range")
    parser.add_argument("--end", type=int, help="last frame of the effect range (inclusive)")
    parser.add_argument("--amplitude", type=float, help="gain: the levelling amplitude, 0 to 1")
    parser.add_argument("--block", type=int, help="gain: the levelling block in samples (instead of --amplitude)")
    parser.add_argument("--max-gain-db", type=float, help="gain: the largest scale factor in dB")
    parser.add_argument("--levels", type=int, help="bands: the number of levels")
    parser.add_argument("--no-cuts", action="store_true", help="bands: write no cut layers")
    arguments = parser.parse_args(argv)
    if arguments.transform in ("smooth", "detail") and arguments.width is None:
        parser.error(f"{arguments.transform} needs --width")
    if arguments.transform == "bands" and arguments.levels is None:
        parser.error("bands needs --levels")
    return arguments


def corpus(inputs):
    """The files of the inputs: a folder's audio files in name order, files as given."""
    files = []
    for path in inputs:
        if path.is_dir():
            files += sorted(p for p in path.iterdir() if p.is_file() and p.suffix.lower() in AUDIO_SUFFIXES)
        else:
            files.append(path)
    return files


def options_of(arguments):
    """The module call's keyword options of the transform."""
    names = {
        "smooth": ["width", "start", "end"],
        "detail": ["width", "start", "end"],
        "gain": ["amplitude", "block", "max_gain_db", "start", "end"],
        "stretch": [],
        "bands": ["levels"],
    }[arguments.transform]
    options = {name: getattr(arguments, name) for name in names if getattr(arguments, name) is not None}
    if arguments.transform == "bands":
        options["cuts"] = not arguments.no_cuts
    return options


def transform_file(source, out_dir, transform, options):
    """Runs on a worker: reads, transforms and writes one file. Returns None, or the reason it failed."""
    import numpy
    import soundfile

    import pcmsuite

    try:
        info = soundfile.info(str(source))
        samples, rate = soundfile.read(str(source), dtype="int16", always_2d=info.channels > 1)
        samples = numpy.ascontiguousarray(samples)
        if transform == "bands":
            layers = pcmsuite.bands(samples, **options)
            folder = pathlib.Path(out_dir) / (pathlib.Path(source).stem + ".bands")
            folder.mkdir(exist_ok=True)
            levels = options["levels"]
            names = [f"cut{n}" for n in range(levels) if options.get("cuts", True)] + [f"output{levels - 1}"]
            suffix = pathlib.Path(source).suffix
            for name, layer in zip(names, layers):
                soundfile.write(str(folder / (name + suffix)), layer, rate, subtype="PCM_16", format=info.format)
        else:
            result = getattr(pcmsuite, transform)(samples, **options)
            target = pathlib.Path(out_dir) / pathlib.Path(source).name
            soundfile.write(str(target), result, rate, subtype="PCM_16", format=info.format)
        return None
    except Exception as error:  # each file's failure is reported, the others go on
        return f"{type(error).__name__}: {error}"


def on_this_machine(address):
    """Whether a scheduler address names this machine (a loopback address or its own name)."""
    import socket
    import urllib.parse

    host = urllib.parse.urlsplit(address if "://" in address else "tcp://" + address).hostname or ""
    return host in ("localhost", "::1", socket.gethostname(), socket.getfqdn()) or host.startswith("127.")


def connect(arguments):
    from dask.distributed import Client, LocalCluster

    if arguments.scheduler:
        return Client(arguments.scheduler), None
    cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=1, host="127.0.0.1",
                           dashboard_address=None, processes=True)
    return Client(cluster), cluster


def main(argv=None):
    arguments = parse_arguments(argv)
    if arguments.scheduler and not on_this_machine(arguments.scheduler):
        print(f"corpus_dask: {arguments.scheduler}: give a scheduler on this machine", file=sys.stderr)
        return 2
    files = corpus(arguments.inputs)
    names = {}
    for path in files:  # two inputs of one name would write one output
        key = path.stem if arguments.transform == "bands" else path.name
        if key in names:
            print(f"corpus_dask: {path} and {names[key]} would both be written to {arguments.out_dir}/{key}",
                  file=sys.stderr)
            return 2
        names[key] = path
    arguments.out_dir.mkdir(parents=True, exist_ok=True)
    options = options_of(arguments)
    client, cluster = connect(arguments)
    try:
        futures = client.map(transform_file, [str(f) for f in files], out_dir=str(arguments.out_dir),
                             transform=arguments.transform, options=options, pure=False)
        failures = 0
        for path, reason in zip(files, client.gather(futures)):
            if reason is not None:
                failures += 1
                print(f"corpus_dask: {path}: {reason}", file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"corpus_dask: {len(files) - failures} done, {failures} failed", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
