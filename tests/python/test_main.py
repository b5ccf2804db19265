"""gorblet.main: the command line in this process."""

import os
import shutil

import pytest

import gorblet
from conftest import TALK, run_program


@pytest.mark.parametrize(
    "args, status",
    [(["--version"], 0), (["--no-such-option", "x.wav"], 2), (["missing.wav", "-o", "x.wav"], 1)],
)
def test_the_status_is_the_programs(args, status, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert gorblet.main(args) == status


def test_it_writes_the_programs_file(exe, tmp_path):
    args = ["--seed", "9", "-l", "5", "-t", "3", "--rate", "16000"]
    assert gorblet.main([*args, "-o", tmp_path / "in_process.wav", TALK]) == 0
    status, err = run_program(exe, [*args, "-o", tmp_path / "program.wav", TALK])
    assert status == 0, err
    assert (tmp_path / "in_process.wav").read_bytes() == (tmp_path / "program.wav").read_bytes()


def test_one_string_is_no_command_line():
    with pytest.raises(TypeError):
        gorblet.main("--version")


@pytest.mark.parametrize("option", ["-o", "--edit-list", "--report"])
def test_a_name_with_a_nul_byte_is_refused_and_cut_short_nowhere(option, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a.wav").write_bytes(b"keep")
    args = ["-q", "--seed", "1", "-l", "1", option, "a.wav\x00x"]
    if option != "-o":
        args += ["-o", "out.wav"]
    assert gorblet.main([*args, str(TALK)]) == 1
    assert (tmp_path / "a.wav").read_bytes() == b"keep"
    assert not (tmp_path / "out.wav").exists()


def test_names_that_are_not_utf8_are_taken_as_the_command_line_takes_them(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    talk, out, missing = (os.fsdecode(n) for n in (b"talk-\xe9.wav", b"out-\xe9.wav", b"no-\xe9"))
    shutil.copy(TALK, talk)
    assert gorblet.main(["-q", "--seed", "1", "-l", "1", "-o", out, talk]) == 0
    assert os.path.getsize(os.fsencode(out)) > 44
    assert gorblet.Material(talk).names == [talk]
    with pytest.raises(OSError, match="^cannot open " + missing):
        gorblet.Material(missing)
