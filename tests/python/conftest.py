"""Helpers of the Python module's tests: the built pcmsuite program run on RAW files."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

BIN_DIR = pathlib.Path(os.environ.get("PCM_BIN_DIR", "build/bin"))


def pcmsuite_program():
    return str(BIN_DIR / "pcmsuite")


def random_samples(rng, frames, channels):
    """Runs of silence, small values and full-scale values, so that zeros and extremes turn up."""
    kinds = rng.integers(0, 3, size=frames * channels // 64 + 1).repeat(64)[: frames * channels]
    small = rng.integers(-40, 41, size=frames * channels)
    full = rng.integers(-32768, 32768, size=frames * channels)
    flat = np.where(kinds == 0, 0, np.where(kinds == 1, small, full)).astype(np.int16)
    return flat if channels == 1 else flat.reshape(frames, channels)


def run_cli(tmp_path, samples, args, output="out.raw"):
    """Runs `pcmsuite ARGS --channels C in.raw [out.raw]` on the samples; returns the output path."""
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    source = tmp_path / "in.raw"
    source.write_bytes(np.ascontiguousarray(samples).astype("<i2").tobytes())
    command = [pcmsuite_program(), *args, "--channels", str(channels), str(source)]
    if output is not None:
        command.append(str(tmp_path / output))
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return tmp_path / output if output is not None else None


def read_raw(path, channels, columns):
    samples = np.frombuffer(path.read_bytes(), dtype="<i2").astype(np.int16)
    return samples.reshape(-1, channels) if columns else samples


@pytest.fixture
def rng():
    return np.random.default_rng(20240611)
