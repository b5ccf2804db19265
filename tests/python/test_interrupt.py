"""Ctrl-C stops a long call: KeyboardInterrupt, and no file left behind."""

import os
import signal
import threading

import pytest

import gorblet
from conftest import TALK

LONG = ["-q", "--seed", "1", "-l", "3000", "-t", "8"]


def long_babble(tmp_path):
    # Enough talkers that even a release build is still mixing when the
    # signal comes.
    gorblet.Material(TALK, rate=16000).babble(3000, talkers=32, seed=1)


def long_main(tmp_path):
    gorblet.main([*LONG, "-o", str(tmp_path / "out.wav"), str(TALK)])


def long_batch(tmp_path):
    (tmp_path / "rows.csv").write_text("output\nout.wav\n")
    gorblet.main([*LONG, "--batch", str(tmp_path / "rows.csv"), str(TALK)])


def long_batch_side_by_side(tmp_path):
    # The second row runs on a thread that hears no signal of its own.
    (tmp_path / "rows.csv").write_text("output\nout.wav\nout2.wav\n")
    gorblet.main([*LONG, "-j", "2", "--batch", str(tmp_path / "rows.csv"), str(TALK)])


@pytest.mark.parametrize("call", [long_babble, long_main, long_batch, long_batch_side_by_side])
def test_ctrl_c_raises_keyboard_interrupt_and_leaves_no_file(call, tmp_path):
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(tmp_path)
    finally:
        # A signal that comes after the call has ended must fail this test,
        # as pytest.raises then does, not end the whole session of tests.
        try:
            timer.join()
        except KeyboardInterrupt:
            pass
    assert sorted(p.name for p in tmp_path.iterdir()) in ([], ["rows.csv"])
