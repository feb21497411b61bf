#!/usr/bin/env python3
"""Starts the program, selects a source and an output over WebSocket, lets it play, and prints
what one stretch of play cost and delivered: CPU share, frames displayed per second, late and
dropped frames, and the longest silence in the captured audio.

Runs in the caller's network namespace; the program listens on 127.0.0.1:9999 there.
"""

import argparse
import base64
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

PORT = 9999
AUDIO_FRAME_BYTES = 16 * 4
AUDIO_RATE = 48000


class WebSocket:
    """Just enough of a client: masked text messages out, unfragmented replies in."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n".encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("handshake: connection closed")
            response += chunk
        if not response.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(f"handshake refused: {response.splitlines()[0]!r}")
        self.pending = response.split(b"\r\n\r\n", 1)[1]

    def _read(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed")
            self.pending += chunk
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def request(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)
        _, second = self._read(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        return self._read(length).decode()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def file_size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def frame_results(log_path, first_line, end_line):
    counts = {"displayed": 0, "late": 0, "dropped": 0, "flushed": 0}
    with open(log_path) as log:
        for number, line in enumerate(log):
            if not first_line <= number < end_line:
                continue
            words = line.split()
            result = words[words.index("result") + 1]
            counts[result] = counts.get(result, 0) + 1
    return counts


def line_count(path):
    try:
        with open(path) as log:
            return sum(1 for line in log if line.endswith("\n"))
    except FileNotFoundError:
        return 0


def longest_silence_ms(audio_path, start, end):
    """Longest run of all-zero sample frames between two byte offsets, in milliseconds."""
    start -= start % AUDIO_FRAME_BYTES
    end -= end % AUDIO_FRAME_BYTES
    with open(audio_path, "rb") as audio:
        audio.seek(start)
        data = audio.read(end - start)
    zero = bytes(AUDIO_FRAME_BYTES)
    view = memoryview(data)
    longest = run = 0
    for offset in range(0, len(data), AUDIO_FRAME_BYTES):
        if view[offset:offset + AUDIO_FRAME_BYTES] == zero:
            run += 1
            longest = max(longest, run)
        else:
            run = 0
    return longest * 1000 / AUDIO_RATE


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.05)


def play(args, capture):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("NDI_SIM_", "DECKLINK_SIM_"))}
    env.update(NDI_SIM_SOURCES=args.source, DECKLINK_SIM_DEVICES="DeckLink Virtual",
               DECKLINK_SIM_CAPTURE=capture)
    with open(os.path.join(capture, "stderr.txt"), "w") as stderr:
        program = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=stderr)
    try:
        if program.stdout.readline() != b"Ready\n":
            raise RuntimeError("the program did not announce Ready")
        client = WebSocket(PORT)
        source_name = args.source.split("|", 1)[0]
        for command in (f"setsource\t{source_name}", f"setsink\t{args.mode}\tDeckLink Virtual"):
            reply = client.request(command)
            if reply != "ok":
                raise RuntimeError(f"{command!r} answered {reply!r}")
        log = os.path.join(capture, "0", "frames.log")
        audio = os.path.join(capture, "0", "audio.raw")
        wait_for(lambda: line_count(log) > 0, 30, "no frame played")
        time.sleep(args.settle)

        perf = None
        if args.perf:
            # DWARF call graphs: the release build keeps no frame pointers, and a copy's
            # cost belongs to whoever called it.
            perf = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf,16384",
                                     "-F", "499", "-p", str(program.pid), "-o", args.perf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines_before = line_count(log)
        audio_before = file_size(audio)
        cpu_before = cpu_seconds(program.pid)
        wall_before = time.monotonic()
        time.sleep(args.seconds)
        cpu_after = cpu_seconds(program.pid)
        wall_after = time.monotonic()
        audio_after = file_size(audio)
        lines_after = line_count(log)
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait()
    finally:
        program.kill()
        program.wait()

    wall = wall_after - wall_before
    counts = frame_results(log, lines_before, lines_after)
    displayed_per_second = counts["displayed"] / wall
    print(f"{args.label}: cpu {(cpu_after - cpu_before) / wall:.2f} of one core, "
          f"displayed {displayed_per_second:.1f}/s ({100 * displayed_per_second / args.rate:.1f}%), "
          f"late {counts['late']}, dropped {counts['dropped']}, "
          f"longest silence {longest_silence_ms(audio, audio_before, audio_after):.1f} ms "
          f"(over {wall:.1f} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program")
    parser.add_argument("--label", default="run")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=2,
                        help="seconds of play before the measured stretch")
    parser.add_argument("--source", default="Load 2160p60|3840x2160@60")
    parser.add_argument("--mode", default="2160p60")
    parser.add_argument("--rate", type=float, default=60, help="frames per second of the mode")
    parser.add_argument("--perf", help="record the measured stretch with perf into this file")
    args = parser.parse_args()

    capture = tempfile.mkdtemp(prefix="whole-program-load-")
    try:
        play(args, capture)
    finally:
        shutil.rmtree(capture, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
