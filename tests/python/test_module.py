"""The Python module against the pcmsuite program: every transform on mono and stereo arrays with
several options gives the program's samples; the stream objects fed random block sizes give the
one call's; arrays that cannot be read as they are raise; the work runs without the interpreter
lock."""
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import pcmsuite
from conftest import pcmsuite_program, random_samples, read_raw, read_wav, run_cli, typed_samples, write_wav

LAYOUTS = [(1, False), (1, True), (2, True), (3, True)]  # channels, two dimensions

# (module call, command line), the counts in samples and frames in both.
TRANSFORMS = [
    (lambda x: pcmsuite.smooth(x, 10), ["smooth", "--width", "10"]),
    (lambda x: pcmsuite.smooth(x, 7, start=100, end=900), ["smooth", "--width", "7", "--start", "100", "--end", "900"]),
    (lambda x: pcmsuite.smooth(x, 2000, start=50), ["smooth", "--width", "2000", "--start", "50"]),
    (lambda x: pcmsuite.detail(x, 4), ["detail", "--width", "4"]),
    (lambda x: pcmsuite.detail(x, 300, end=0), ["detail", "--width", "300", "--end", "0"]),
    (lambda x: pcmsuite.gain(x), ["gain"]),
    (lambda x: pcmsuite.gain(x, amplitude=0.9, max_gain_db=3.0), ["gain", "--amplitude", "0.9", "--max-gain", "3"]),
    (lambda x: pcmsuite.gain(x, start=200, end=1500), ["gain", "--start", "200", "--end", "1500"]),
    # amplitude 0.5 derives a block of 1000 bytes: 500 samples of the interleaved stream.
    (lambda x: pcmsuite.gain(x, block=500), ["gain", "--amplitude", "0.5"]),
    (lambda x: pcmsuite.gain(x, block=500), ["gain", "--block", "500"]),
    (lambda x: pcmsuite.gain(x, max_gain_db=None), ["gain", "--max-gain", "none"]),
    (lambda x: pcmsuite.stretch(x), ["stretch"]),
]


@pytest.mark.parametrize("channels,columns", LAYOUTS)
@pytest.mark.parametrize("call,args", TRANSFORMS, ids=[" ".join(a) for _, a in TRANSFORMS])
def test_equals_the_program(tmp_path, rng, call, args, channels, columns):
    samples = random_samples(rng, 3001, channels)
    if columns and channels == 1:
        samples = samples.reshape(-1, 1)
    expected = read_raw(run_cli(tmp_path, samples, args), channels, columns)
    result = call(samples)
    assert result.dtype == np.int16 and result.ndim == samples.ndim
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("channels,columns", LAYOUTS)
@pytest.mark.parametrize("levels,cuts", [(1, True), (3, True), (2, False)])
def test_bands_equal_the_program(tmp_path, rng, levels, cuts, channels, columns):
    samples = random_samples(rng, 2500, channels)
    if columns and channels == 1:
        samples = samples.reshape(-1, 1)
    args = ["bands", "--levels", str(levels), "--out-dir", str(tmp_path / "layers")] + ([] if cuts else ["--no-cuts"])
    run_cli(tmp_path, samples, args, output=None)
    names = [f"cut{n}.raw" for n in range(levels) if cuts] + [f"output{levels - 1}.raw"]
    layers = pcmsuite.bands(samples, levels, cuts=cuts)
    assert len(layers) == len(names)
    for layer, name in zip(layers, names):
        np.testing.assert_array_equal(layer, read_raw(tmp_path / "layers" / name, channels, columns), err_msg=name)


def fed_in_random_blocks(rng, stream, samples):
    """The stream's output for the samples cut into blocks of random sizes (empty ones too)."""
    parts, at = [], 0
    while at < len(samples):
        size = int(rng.choice([0, 1, 2, 3, 17, 256, 1000, 4099]))
        parts.append(stream.process(samples[at : at + size]))
        at += size
    parts.append(stream.flush())
    return parts


def measured(samples):
    meter = pcmsuite.Meter()
    for at in range(0, len(samples), 777):
        meter.add(samples[at : at + 777])
    return meter


STREAMS = [
    (lambda c, x: pcmsuite.Smoother(10, c), lambda x: pcmsuite.smooth(x, 10)),
    (lambda c, x: pcmsuite.Smoother(501, c, start=30, end=4000), lambda x: pcmsuite.smooth(x, 501, start=30, end=4000)),
    (lambda c, x: pcmsuite.Detailer(64, c, start=1000), lambda x: pcmsuite.detail(x, 64, start=1000)),
    (lambda c, x: pcmsuite.Gainer(measured(x).magnitude_mean, c), lambda x: pcmsuite.gain(x)),
    (
        lambda c, x: pcmsuite.Gainer(measured(x).magnitude_mean, c, block=90, max_gain_db=6.0),
        lambda x: pcmsuite.gain(x, block=90, max_gain_db=6.0),
    ),
    (lambda c, x: pcmsuite.Stretcher(measured(x).plain_mean, c), lambda x: pcmsuite.stretch(x)),
]


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("make,call", STREAMS)
def test_streams_in_random_blocks_equal_one_call(rng, make, call, channels):
    for trial in range(4):
        samples = random_samples(rng, int(rng.integers(0, 9000)), channels)
        if channels == 1 and trial % 2:
            samples = samples.reshape(-1, 1)
        parts = fed_in_random_blocks(rng, make(channels, samples), samples)
        assert all(part.ndim == samples.ndim for part in parts)
        np.testing.assert_array_equal(np.concatenate(parts), call(samples))


@pytest.mark.parametrize("channels", [1, 2])
def test_band_stream_in_random_blocks_equals_one_call(rng, channels):
    samples = random_samples(rng, 6000, channels)
    parts = fed_in_random_blocks(rng, pcmsuite.Bander(3, channels), samples)
    whole = pcmsuite.bands(samples, 3)
    for layer in range(len(whole)):
        np.testing.assert_array_equal(np.concatenate([p[layer] for p in parts]), whole[layer])


def test_meter_sums_as_the_commands(rng):
    samples = random_samples(rng, 5000, 2)
    meter = measured(samples)
    flat = samples.astype(np.int64).ravel()
    assert meter.plain_mean == int(np.trunc(flat.sum() / flat.size))
    assert meter.magnitude_mean == int(np.abs(flat).sum() // np.count_nonzero(flat))


STEREO = np.zeros((100, 2), dtype=np.int16)
BAD_ARRAYS = [
    (STEREO.astype(np.uint8), TypeError, "int16, int32, float32 or float64"),
    (STEREO.astype(np.float16), TypeError, "int16, int32, float32 or float64"),
    (STEREO.astype(">i2"), TypeError, "byte order"),
    (STEREO.tolist(), TypeError, "NumPy array"),
    (b"\0\0\0\0", TypeError, "NumPy array"),
    (np.zeros((4, 2, 2), dtype=np.int16), ValueError, "one dimension .* not 3"),
    (np.array(3, dtype=np.int16), ValueError, "one dimension .* not 0"),
    (np.int16(3), TypeError, "NumPy array of int16, int32, float32 or float64, not numpy.int16"),
    (np.zeros((10, 0), dtype=np.int16), ValueError, "channels"),
    (STEREO[:, 0], ValueError, "C-contiguous"),
    (STEREO[::2], ValueError, "C-contiguous"),
    (STEREO.T, ValueError, r"C-contiguous|looks like \(channels, frames\)"),  # the Meter takes any layout
    (np.zeros(100, dtype=np.int16)[::-1], ValueError, "C-contiguous"),
]
CALLS = [
    lambda x: pcmsuite.smooth(x, 4),
    lambda x: pcmsuite.detail(x, 4),
    lambda x: pcmsuite.gain(x),
    lambda x: pcmsuite.stretch(x),
    lambda x: pcmsuite.bands(x, 2),
    lambda x: pcmsuite.Smoother(4, 2).process(x),
    lambda x: pcmsuite.Bander(2, 2).process(x),
    lambda x: pcmsuite.Meter().add(x),
]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("array,error,words", BAD_ARRAYS)
def test_arrays_that_cannot_be_read_as_they_are_raise(call, array, error, words):
    with pytest.raises(error, match=words) as raised:
        call(array)
    assert "\n" not in str(raised.value)


BAD_OPTIONS = [
    (lambda: pcmsuite.smooth(STEREO, 0), "width"),
    (lambda: pcmsuite.detail(STEREO, 4, start=-1), "start"),
    (lambda: pcmsuite.gain(STEREO, amplitude=0.5, block=100), "not both"),
    (lambda: pcmsuite.gain(STEREO, block=0), "block"),
    (lambda: pcmsuite.gain(STEREO, max_gain_db=float("nan")), "finite"),
    (lambda: pcmsuite.bands(STEREO, 0), "levels"),
    (lambda: pcmsuite.Smoother(4, 0), "channels"),
    (lambda: pcmsuite.Smoother(4, 2).process(np.zeros(10, dtype=np.int16)), "channel"),
    (lambda: pcmsuite.Smoother(4, 1).process(STEREO), "channel"),
]


@pytest.mark.parametrize("call,words", BAD_OPTIONS)
def test_bad_options_raise(call, words):
    with pytest.raises(ValueError, match=words):
        call()


def test_a_flushed_stream_takes_no_more():
    stream = pcmsuite.Smoother(4, 2)
    stream.process(STEREO)
    stream.flush()
    with pytest.raises(RuntimeError, match="ended"):
        stream.process(STEREO)


def test_odd_widths_are_raised_as_the_commands_raise(rng):
    samples = random_samples(rng, 500, 2)
    np.testing.assert_array_equal(pcmsuite.smooth(samples, 7), pcmsuite.smooth(samples, 8))
    np.testing.assert_array_equal(pcmsuite.gain(samples, block=45), pcmsuite.gain(samples, block=46))


def test_every_function_and_class_has_a_docstring():
    for name in ["smooth", "detail", "gain", "stretch", "bands", "Meter", "Smoother", "Detailer", "Gainer",
                 "Stretcher", "Bander"]:
        doc = getattr(pcmsuite, name).__doc__
        assert doc and name in doc, name
    assert pcmsuite.__doc__


def test_another_thread_runs_while_a_call_works(rng):
    """While one thread is inside a long call, a second thread counts: the count grows during the
    call only when the call has let go of the interpreter lock (with the lock held, the second
    thread could run only in the few switch intervals between the count's reads and the call)."""
    samples = random_samples(rng, 4_000_000, 1)
    counter, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    counting = threading.Thread(target=count)
    counting.start()
    try:
        during = 0
        for _ in range(3):
            before = counter[0]
            pcmsuite.bands(samples, 3)
            during += counter[0] - before
    finally:
        stop.set()
        counting.join()
        sys.setswitchinterval(old)
    # Each call takes tens of milliseconds, in which a free thread counts about a million; a thread
    # waiting for the lock counts only in the switch intervals around the calls (some ten thousand).
    assert during > 250_000, during


# One verdict per value: the module raises ValueError with the words the command prints in its
# error line for the same value (keywords turned into the command's options by the registry).
VERDICTS = [
    ("smooth", {"width": 0}),
    ("smooth", {"width": 2**63 - 1}),
    ("smooth", {"width": 2**70}),
    ("smooth", {"width": 1099511627777}),
    ("detail", {"width": 4, "start": -1}),
    ("detail", {"width": 4, "end": 2**41}),
    ("gain", {"amplitude": 1.5}),
    ("gain", {"amplitude": -0.1}),
    ("gain", {"amplitude": 0.5, "block": 100}),
    ("gain", {"block": 0}),
    ("gain", {"block": 2**30}),
    ("gain", {"max_gain_db": float("nan")}),
    ("gain", {"max_gain_db": float("inf")}),
    ("bands", {"levels": 0}),
    ("bands", {"levels": 10001}),
    ("stretch", {"factor": 9}),
    ("stretch", {"factor": 0.1}),
]


def command_line_of(effect, values):
    options = pcmsuite.EFFECTS[effect]["options"]
    args = [effect]
    for keyword, value in values.items():
        args += [options[keyword], "none" if value is None else str(value)]
    return args


@pytest.mark.parametrize("effect,values", VERDICTS, ids=[f"{e} {v}" for e, v in VERDICTS])
def test_the_command_and_the_module_give_one_verdict(tmp_path, effect, values):
    with pytest.raises(ValueError) as raised:
        getattr(pcmsuite, effect)(STEREO, **values)
    verdict = str(raised.value)
    source = tmp_path / "in.raw"
    source.write_bytes(STEREO.astype("<i2").tobytes())
    args = command_line_of(effect, values) + ["--channels", "2", str(source)]
    if effect != "bands":
        args.append(str(tmp_path / "out.raw"))
    done = subprocess.run([pcmsuite_program(), *args], capture_output=True, text=True)
    assert done.returncode == 2, done.stderr
    assert done.stderr == f"pcmsuite: {effect}: {verdict} (see pcmsuite {effect} --help)\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.raw"]


def test_every_effect_has_a_function_a_stream_class_and_its_keywords():
    assert set(pcmsuite.EFFECTS) == {"smooth", "detail", "gain", "bands", "stretch"}
    for name, entry in pcmsuite.EFFECTS.items():
        function, stream = getattr(pcmsuite, name), getattr(pcmsuite, entry["class"])
        assert issubclass(stream, pcmsuite.Stream)
        for keyword in entry["options"]:
            assert keyword + "=" in function.__doc__.split("\n")[0] or keyword in function.__doc__.split("\n")[0], (name, keyword)
            assert keyword in stream.__doc__.split("\n")[0], (name, keyword)


def test_stretch_takes_a_factor_as_the_command(tmp_path, rng):
    samples = random_samples(rng, 3001, 2)
    expected = read_raw(run_cli(tmp_path, samples, ["stretch", "--factor", "1.5"]), 2, True)
    np.testing.assert_array_equal(pcmsuite.stretch(samples, factor=1.5), expected)
    meter = pcmsuite.Meter()
    meter.add(samples)
    stream = pcmsuite.Stretcher(meter.plain_mean, 2, factor=1.5)
    np.testing.assert_array_equal(np.concatenate([stream.process(samples), stream.flush()]), expected)


def test_a_stream_is_fed_from_one_thread():
    stream = pcmsuite.Smoother(4, 2)
    stream.process(STEREO)
    failure = []

    def feed():
        try:
            stream.process(STEREO)
        except RuntimeError as error:
            failure.append(str(error))

    other = threading.Thread(target=feed)
    other.start()
    other.join()
    assert failure and "one thread" in failure[0]
    stream.flush()  # the stream goes on in its own thread, whole


def test_a_masked_array_is_refused():
    masked = np.ma.masked_array(STEREO, mask=np.zeros_like(STEREO, dtype=bool))
    with pytest.raises(TypeError, match="masked"):
        pcmsuite.smooth(masked, 4)


def test_an_empty_meter_has_no_mean():
    with pytest.raises(ValueError, match="no samples"):
        pcmsuite.Meter().magnitude_mean


def test_an_array_of_another_type_is_told_how_to_keep_its_audio():
    with pytest.raises(TypeError, match=r"astype\(numpy\.float32\).*\* 32767\)\.astype\(numpy\.int16\)"):
        pcmsuite.smooth(np.zeros(100, dtype=np.float16), 4)


def test_a_long_call_stops_at_ctrl_c(rng):
    """SIGINT during a long call raises the handler's exception, and the module works on after it."""
    samples = random_samples(rng, 4_000_000, 2)

    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop()

    old = signal.signal(signal.SIGINT, handler)
    timer = threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT))
    try:
        timer.start()
        with pytest.raises(Stop):
            for _ in range(50):  # far longer than the timer, however fast the machine
                pcmsuite.bands(samples, 4)
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, old)
    assert len(pcmsuite.bands(STEREO, 2)) == 3


# Chains: the module's Chain equals the command's chain, fed in blocks or run in one call.
CHAINS = [
    (lambda c: [pcmsuite.Smoother(10, c), pcmsuite.Gainer(channels=c, max_gain_db=12), pcmsuite.Stretcher(channels=c, factor=1.5)],
     ["smooth", "--width", "10", ":", "gain", "--max-gain", "12", ":", "stretch", "--factor", "1.5"]),
    (lambda c: [pcmsuite.Gainer(channels=c), pcmsuite.Detailer(40, c)], ["gain", ":", "detail", "--width", "40"]),
    (lambda c: [pcmsuite.Stretcher(channels=c), pcmsuite.Smoother(6, c, start=100)],
     ["stretch", ":", "smooth", "--width", "6", "--start", "100"]),
]


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("make,args", CHAINS, ids=[" ".join(a) for _, a in CHAINS])
def test_a_chain_equals_the_commands_chain(tmp_path, rng, make, args, channels):
    samples = random_samples(rng, 4001, channels)
    if channels == 1:
        samples = samples.reshape(-1)
    expected = read_raw(run_cli(tmp_path, samples, args), channels, channels > 1)
    np.testing.assert_array_equal(pcmsuite.Chain(make(channels)).run(samples), expected)
    chain = pcmsuite.Chain(make(channels))
    blocks = [chain.process(samples[at:at + 613]) for at in range(0, len(samples), 613)]
    np.testing.assert_array_equal(np.concatenate(blocks + [chain.flush()]), expected)


def test_a_chain_ending_in_bands_gives_the_layers(rng):
    samples = random_samples(rng, 3000, 2)
    layers = pcmsuite.Chain([pcmsuite.Gainer(channels=2), pcmsuite.Bander(2, 2)]).run(samples)
    for got, expected in zip(layers, pcmsuite.bands(pcmsuite.gain(samples), 2)):
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("make,words", [
    (lambda: pcmsuite.Chain([pcmsuite.Bander(2), pcmsuite.Smoother(4)]), "only end a chain"),
    (lambda: pcmsuite.Chain([pcmsuite.Smoother(4, 1), pcmsuite.Smoother(4, 2)]), "one channel count"),
    (lambda: pcmsuite.Chain([]), "no effect"),
])
def test_a_wrong_chain_is_refused(make, words):
    with pytest.raises(ValueError, match=words):
        make()


def test_a_fed_stream_cannot_join_a_chain():
    stream = pcmsuite.Smoother(4, 2)
    stream.process(STEREO)
    with pytest.raises(ValueError, match="fed"):
        pcmsuite.Chain([stream])
    with pytest.raises(TypeError, match="streams"):
        pcmsuite.Chain([pcmsuite.Meter()])


def test_a_whole_stream_effect_without_its_figure_measures_its_input(rng):
    samples = random_samples(rng, 5000, 2)
    gainer = pcmsuite.Gainer(channels=2)
    parts = [gainer.process(samples[:1000]), gainer.process(samples[1000:]), gainer.flush()]
    assert len(parts[0]) == 0 and len(parts[1]) == 0
    np.testing.assert_array_equal(np.concatenate(parts), pcmsuite.gain(samples))


# Channels first: an array (channels, frames) is refused with the way out, unless the caller says
# channels_first=True; then the result equals the call on the array (frames, channels), transposed.
FIRST_CALLS = [
    lambda x, **k: pcmsuite.smooth(x, 6, **k),
    lambda x, **k: pcmsuite.detail(x, 6, **k),
    lambda x, **k: pcmsuite.gain(x, **k),
    lambda x, **k: pcmsuite.stretch(x, factor=1.5, **k),
    lambda x, **k: pcmsuite.bands(x, 2, **k),
    lambda x, **k: pcmsuite.Smoother(6, 2).process(x, **k),
    lambda x, **k: pcmsuite.Bander(2, 2).process(x, **k),
    lambda x, **k: pcmsuite.Chain([pcmsuite.Smoother(6, 2), pcmsuite.Gainer(channels=2)]).run(x, **k),
]


def as_list(result):
    return result if isinstance(result, list) else [result]


@pytest.mark.parametrize("call", FIRST_CALLS)
def test_a_channels_first_array_is_refused_unless_said(rng, call):
    samples = random_samples(rng, 3001, 2)
    with pytest.raises(ValueError, match=r"\(2, 3001\).*\.T\b.*channels_first=True"):
        call(np.ascontiguousarray(samples.T))
    for first in (samples.T, np.ascontiguousarray(samples.T)):
        given = as_list(call(first, channels_first=True))
        for got, expected in zip(given, as_list(call(samples)), strict=True):
            assert got.shape == expected.T.shape
            np.testing.assert_array_equal(got, expected.T)
    with pytest.raises(TypeError, match="channels_first"):
        call(samples, channels_first=1)


def test_a_channels_first_stream_gives_its_flush_channels_first(rng):
    samples = random_samples(rng, 4001, 2)
    stream = pcmsuite.Smoother(40, 2)
    parts = [stream.process(samples[at:at + 500].T, channels_first=True) for at in range(0, len(samples), 500)]
    parts.append(stream.flush())
    assert all(part.shape[0] == 2 for part in parts)
    np.testing.assert_array_equal(np.concatenate(parts, axis=1), pcmsuite.smooth(samples, 40).T)
    # No frames (0, 2) and few frames of many channels (2, 16) are not taken for channels first.
    assert pcmsuite.smooth(np.zeros((0, 2), dtype=np.int16), 4).shape == (0, 2)
    assert pcmsuite.smooth(np.zeros((2, 16), dtype=np.int16), 4).shape == (2, 16)


# Every precision: an array of int16, int32, float32 or float64 gives back its own type, equal to
# what the command writes for a WAV of that type (which keeps the input's sample format).
DTYPES = [np.int16, np.int32, np.float32, np.float64]
PRECISE = [
    (lambda x: pcmsuite.smooth(x, 10), ["smooth", "--width", "10"]),
    (lambda x: pcmsuite.detail(x, 40, start=100), ["detail", "--width", "40", "--start", "100"]),
    (lambda x: pcmsuite.gain(x, max_gain_db=12), ["gain", "--max-gain", "12"]),
    (lambda x: pcmsuite.stretch(x, factor=1.5), ["stretch", "--factor", "1.5"]),
    (lambda x: pcmsuite.Chain([pcmsuite.Smoother(6, x.shape[1] if x.ndim == 2 else 1),
                               pcmsuite.Gainer(channels=x.shape[1] if x.ndim == 2 else 1)]).run(x),
     ["smooth", "--width", "6", ":", "gain"]),
]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("call,args", PRECISE, ids=[" ".join(a) for _, a in PRECISE])
def test_every_sample_type_gives_back_its_type_as_the_command(tmp_path, rng, dtype, channels, call, args):
    samples = typed_samples(rng, 3001, channels, dtype)
    if channels == 1:
        samples = samples.reshape(-1)
    result = call(samples)
    assert result.dtype == dtype and result.ndim == samples.ndim
    write_wav(tmp_path / "in.wav", samples)
    done = subprocess.run([pcmsuite_program(), *args, str(tmp_path / "in.wav"), str(tmp_path / "out.wav")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    expected, bits = read_wav(tmp_path / "out.wav")
    assert bits == np.dtype(dtype).itemsize * 8
    np.testing.assert_array_equal(result.reshape(len(result), -1), expected)


@pytest.mark.parametrize("dtype", DTYPES[1:], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("make,call", [
    (lambda: pcmsuite.Smoother(30, 2), lambda x: pcmsuite.smooth(x, 30)),
    (lambda: pcmsuite.Detailer(8, 2, end=2000), lambda x: pcmsuite.detail(x, 8, end=2000)),
    (lambda: pcmsuite.Bander(3, 2), lambda x: pcmsuite.bands(x, 3)),
])
def test_streams_at_every_precision_in_random_blocks_equal_one_call(rng, dtype, make, call):
    samples = typed_samples(rng, 5000, 2, dtype)
    whole, stream, parts, at = call(samples), make(), [], 0
    while at < len(samples):
        step = int(rng.integers(1, 700))
        parts.append(stream.process(samples[at:at + step]))
        at += step
    parts.append(stream.flush())
    if isinstance(whole, list):
        for n, layer in enumerate(whole):
            np.testing.assert_array_equal(np.concatenate([p[n] for p in parts]), layer)
    else:
        np.testing.assert_array_equal(np.concatenate(parts), whole)


def test_smooth_and_detail_add_up_to_the_input_at_every_precision(rng):
    for dtype in DTYPES:
        samples = typed_samples(rng, 4000, 2, dtype)
        if np.dtype(dtype).kind == "i":
            samples //= 2  # detail clips what passes full scale
        total = pcmsuite.smooth(samples, 20).astype(np.float64) + pcmsuite.detail(samples, 20)
        if np.dtype(dtype).kind == "i":
            np.testing.assert_array_equal(total, samples.astype(np.float64))
        else:
            assert np.max(np.abs(total - samples)) <= 4 * np.finfo(dtype).eps


def test_floats_beyond_full_scale_are_kept():
    loud = np.full(400, 1.5, dtype=np.float32)
    assert np.all(pcmsuite.smooth(loud, 10)[1:] == np.float32(1.5))  # the first sample's window behind is empty
    assert np.all(pcmsuite.gain(loud)[1:] == np.float32(1.5))  # 16 bits would clamp it at full scale


def test_a_stream_keeps_its_first_blocks_type():
    stream = pcmsuite.Smoother(4)
    stream.process(np.zeros(10, dtype=np.float32))
    with pytest.raises(TypeError, match="float32 blocks; this one is int16"):
        stream.process(np.zeros(10, dtype=np.int16))


def test_a_start_alone_runs_the_range_to_the_end(rng):
    samples = random_samples(rng, 3000, 1)
    smoothed = pcmsuite.smooth(samples, 10, start=100)
    np.testing.assert_array_equal(smoothed[:100], samples[:100])
    assert np.count_nonzero(smoothed[100:] != samples[100:]) > 1000  # a third of the samples are silence
