"""The Dask example on a local cluster of two workers: over twenty generated WAV and FLAC files,
its outputs hold the samples of the pcmsuite program's outputs for the same files; a file that
cannot be read is counted apart and the others are written."""
import os
import pathlib
import subprocess
import sys

import numpy as np
import soundfile

from conftest import pcmsuite_program, random_samples

EXAMPLE = pathlib.Path(os.environ.get("PCM_SOURCE_DIR", ".")) / "examples" / "corpus_dask.py"


def write_corpus(folder, rng):
    folder.mkdir()
    names = []
    for n in range(20):
        channels = 1 + n % 2
        suffix = ".flac" if n % 3 == 0 else ".wav"
        samples = random_samples(rng, int(rng.integers(100, 3000)), channels)
        name = f"take{n:02}{suffix}"
        soundfile.write(str(folder / name), samples, 8000 + 1000 * n, subtype="PCM_16")
        names.append(name)
    (folder / "broken.wav").write_bytes(b"not audio\n")
    return names


def test_the_dask_example_equals_the_program(tmp_path):
    rng = np.random.default_rng(5)
    names = write_corpus(tmp_path / "corpus", rng)
    run = subprocess.run(
        [sys.executable, str(EXAMPLE), "--workers", "2", "--out-dir", str(tmp_path / "out"), "smooth", "--width", "9",
         "--start", "20", str(tmp_path / "corpus")],
        capture_output=True, text=True, timeout=300)
    assert run.returncode == 1, run.stderr
    lines = run.stderr.strip().splitlines()
    assert lines[-1] == "corpus_dask: 20 done, 1 failed", run.stderr
    assert any("broken.wav" in line for line in lines), run.stderr
    for name in names:
        expected = tmp_path / ("cli-" + name)
        cli = subprocess.run([pcmsuite_program(), "smooth", "--width", "9", "--start", "20",
                              str(tmp_path / "corpus" / name), str(expected)], capture_output=True, text=True)
        assert cli.returncode == 0, cli.stderr
        ours, rate = soundfile.read(str(tmp_path / "out" / name), dtype="int16", always_2d=True)
        theirs, cli_rate = soundfile.read(str(expected), dtype="int16", always_2d=True)
        assert rate == cli_rate
        assert soundfile.info(str(tmp_path / "out" / name)).format == soundfile.info(str(expected)).format
        np.testing.assert_array_equal(ours, theirs, err_msg=name)
