"""Helpers of the Python module's tests: the built pcmsuite program run on RAW files."""
import os
import pathlib
import struct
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


def typed_samples(rng, frames, channels, dtype):
    """random_samples at another precision: int32 spread over its whole range, floats at full scale
    +-1.0 with some samples beyond it (a float recording may pass full scale)."""
    base = random_samples(rng, frames, channels).astype(np.float64) / 32768.0
    dtype = np.dtype(dtype)
    if dtype == np.int16:
        return (base * 32768.0).astype(np.int16)
    if dtype == np.int32:
        low = rng.integers(-65536, 65536, size=base.shape)
        return np.clip(base * 2147483648.0 + low, -2147483648, 2147483647).astype(np.int32)
    spread = base + rng.uniform(-1e-5, 1e-5, size=base.shape) * (base != 0)
    spread.flat[:: 97] *= 1.5
    return spread.astype(dtype)


def write_wav(path, samples, rate=8000):
    """A plain WAV of the array's own sample type: PCM for integers, IEEE float for floats."""
    frames = np.ascontiguousarray(samples).reshape(len(samples), -1)
    channels, width = frames.shape[1], frames.dtype.itemsize
    code = 3 if frames.dtype.kind == "f" else 1
    data = frames.astype(frames.dtype.newbyteorder("<")).tobytes()
    fmt = struct.pack("<HHIIHH", code, channels, rate, rate * channels * width, channels * width, 8 * width)
    path.write_bytes(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" +
                     b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """The samples of a WAV (PCM 16/24/32, float 32/64), as an array of frames, and its bits."""
    blob = path.read_bytes()
    at, code, bits, channels, data = 12, None, None, None, None
    while at + 8 <= len(blob):
        name, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        body = blob[at + 8:at + 8 + size]
        if name == b"fmt ":
            code, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if code == 0xFFFE:
                code = struct.unpack("<H", body[24:26])[0]
        if name == b"data":
            data = body
        at += 8 + size + (size & 1)
    if code == 3:
        samples = np.frombuffer(data, dtype="<f4" if bits == 32 else "<f8")
    elif bits == 24:
        raw = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        samples = (raw[:, 0] << 8 | raw[:, 1] << 16 | raw[:, 2] << 24).astype(np.int32) >> 8
    else:
        samples = np.frombuffer(data, dtype="<i2" if bits == 16 else "<i4")
    return samples.reshape(-1, channels), bits
